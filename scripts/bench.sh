#!/usr/bin/env bash
# Builds and runs every benchmark; extra arguments go to each benchmark program. At the end a
# table gives each measured ratio (min / median over the rounds of one run) against its aim.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen
# The program names its time zone at start (see host/main.cpp); the benchmarks run the same way.
export TZ="${TZ:-:/etc/localtime}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
for b in "$root"/build/bench/*; do
  # Only the programs: the folder also holds CMake's own folders, which test as executable too.
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_out="$out/$(basename "$b").json" --benchmark_out_format=json "$@"
done
/usr/bin/python3 "$root/scripts/bench_table.py" "$out"/*.json
