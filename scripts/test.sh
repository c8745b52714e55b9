#!/usr/bin/env bash
# Sets up, builds (warnings are errors) and runs every test inside a private D-Bus session with
# its own keyring and printer queues.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh" --werror
exec dbus-run-session -- bash "$root/scripts/test-session.sh" "$@"
