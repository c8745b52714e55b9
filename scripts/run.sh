#!/usr/bin/env bash
# Sets up, builds and starts the program. Arguments are handed to tervix.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
exec "$root/build/bin/tervix" "$@"
