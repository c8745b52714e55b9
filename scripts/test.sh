#!/usr/bin/env bash
# Sets up, builds (warnings are errors), checks the format of the sources and the contexts of their
# futures' continuations, and runs every test inside a private D-Bus session with its own keyring
# and printer queues.
#   scripts/test.sh [--sanitize] [ctest args]
# --sanitize runs the suite on the build with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-sanitize/): a report fails the test that caused it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "${1:-}" = "--sanitize" ]; then
  shift
  bash "$root/scripts/setup.sh" --werror --sanitize
  export TERVIX_BUILD_DIR="$root/build-sanitize"
  # Leaks of the libraries' caches at exit are not our faults; every other report is.
  export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
else
  bash "$root/scripts/setup.sh" --werror
fi
bash "$root/scripts/check-format.sh"
python3 "$root/scripts/check-continuations.py"
exec dbus-run-session -- bash "$root/scripts/test-session.sh" "$@"
