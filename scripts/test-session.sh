#!/usr/bin/env bash
# Runs inside dbus-run-session: starts the real services the tests talk to, then ctest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

work="$(mktemp -d /tmp/tervix-test.XXXXXX)"
cleanup() {
  [ -n "${keyring_pid:-}" ] && kill "$keyring_pid" 2>/dev/null || true
  for f in "$root"/scripts/services/*.stop; do [ -f "$f" ] && bash "$f" "$work" || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Every test sees its own empty home folders, never the user's.
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime"
# Temporary files too: what a killed test child leaves behind goes with the session.
export TMPDIR="$work/tmp"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"

# The Secret Service: a real gnome-keyring-daemon with an unlocked login keyring.
eval "$(printf 'tervix-test' | gnome-keyring-daemon --unlock --components=secrets --daemonize)"
keyring_pid="${GNOME_KEYRING_PID:-}"
export TERVIX_TEST_SECRET_SERVICE=1

# Further services (printer queues and the like) each have a start script of their own.
for f in "$root"/scripts/services/*.start; do
  [ -f "$f" ] && bash "$f" "$work"
done
# A start script may leave the addresses of its service for the tests in services.env.
if [ -f "$work/services.env" ]; then set -a; . "$work/services.env"; set +a; fi

cd "${TERVIX_BUILD_DIR:-$root/build}"
ctest --output-on-failure -j "$(nproc)" --timeout 300 "$@"
