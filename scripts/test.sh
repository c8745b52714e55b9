#!/usr/bin/env bash
# Sets up, builds (warnings are errors), checks the format of the sources and runs every test
# inside a private D-Bus session with its own keyring and printer queues.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh" --werror
bash "$root/scripts/check-format.sh"
exec dbus-run-session -- bash "$root/scripts/test-session.sh" "$@"
