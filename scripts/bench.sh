#!/usr/bin/env bash
# Builds and runs every benchmark; extra arguments go to each benchmark program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen
# The program names its time zone at start (see host/main.cpp); the benchmarks run the same way.
export TZ="${TZ:-:/etc/localtime}"
for b in "$root"/build/bench/*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
