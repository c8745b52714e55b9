#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks, fetches the two pinned npm packages and builds
# the whole project into build/. Safe to run again: each step is skipped when already done.
#   scripts/setup.sh [--werror] [--no-build] [--sanitize] [--ci]
# --werror makes warnings errors (a new build folder has them as warnings).
# --sanitize builds into build-sanitize/ with AddressSanitizer and UndefinedBehaviorSanitizer.
# --ci (or CI=1 in the environment) builds as CI does: each target's files merged into a few
# units, precompiled headers, and only the debug info the build's tests need (none; line tables
# with --sanitize).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

werror=()
build=1
sanitize=0
ci=0
if [ "${CI:-}" = 1 ]; then ci=1; fi
for arg in "$@"; do
  case "$arg" in
    --werror) werror=(-DTERVIX_WERROR=ON) ;;
    --no-build) build=0 ;;
    --sanitize) sanitize=1 ;;
    --ci) ci=1 ;;
    *) echo "setup.sh: unbekannte Option $arg" >&2; exit 2 ;;
  esac
done

# Debian packages: build tools, libraries, and the real services the tests start.
packages=(
  build-essential cmake ninja-build pkg-config git mold clang-16 libclang-rt-16-dev
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev
  libsodium-dev libargon2-dev libssl-dev nlohmann-json3-dev libzip-dev zlib1g-dev libgmime-3.0-dev
  libqrencode-dev libicu-dev libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-deu tesseract-ocr-eng
  libsecret-1-dev libfontconfig-dev libxcb1-dev libbenchmark-dev libgtest-dev libgmock-dev googletest
  fonts-noto-core fonts-noto-extra fonts-material-design-icons-iconfont dbus dbus-x11 gnome-keyring libsecret-tools xdg-utils
  cups cups-bsd cups-client printer-driver-cups-pdf poppler-utils dovecot-imapd zip
  clang-format xvfb xauth python3-dbusmock
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# npm may come from elsewhere than Debian on a prepared machine; only add Debian's when absent.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "== Debian-Pakete installieren: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Pinned npm packages: only their files are used, no install script ever runs. The lock file
# carries integrity hashes and no download addresses.
npm_dir="$root/.deps/npm"
stamp="$npm_dir/.lock-installed"
lock_sum="$(sha256sum third_party/package-lock.json third_party/package.json | sha256sum | cut -d' ' -f1)"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_sum" ]; then
  echo "== npm-Pakete installieren"
  mkdir -p "$npm_dir"
  cp third_party/package.json third_party/package-lock.json third_party/.npmrc "$npm_dir/"
  (cd "$npm_dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  echo "$lock_sum" > "$stamp"
fi

[ "$build" -eq 1 ] || exit 0

echo "== Bauen"
# CI's clone starts with no compiler cache to hit: ccache would only add its own work.
ci_flags=(-DTERVIX_UNITY=ON -DTERVIX_PCH=ON -DTERVIX_CCACHE=OFF)
if [ "$sanitize" -eq 1 ]; then
  dir=build-sanitize
  extra=(-DTERVIX_SANITIZE=ON -DTERVIX_BUILD_BENCH=OFF)
  if [ "$ci" -eq 1 ]; then extra+=("${ci_flags[@]}" -DTERVIX_DEBUG_INFO=lines); fi
else
  dir=build
  extra=()
  if [ "$ci" -eq 1 ]; then extra+=("${ci_flags[@]}" -DTERVIX_DEBUG_INFO=none); fi
fi
# Without --werror a build folder keeps what it was configured with: scripts/run.sh or bench.sh
# after scripts/test.sh must not change the flags and so rebuild everything.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${werror[@]}" "${extra[@]}" >/dev/null
# CMAKE_BUILD_PARALLEL_LEVEL limits the jobs on a shared machine.
cmake --build "$dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
[ "$sanitize" -eq 1 ] || ln -sf build/compile_commands.json compile_commands.json
