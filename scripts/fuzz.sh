#!/usr/bin/env bash
# Builds the fuzz targets in fuzz/ from the project's CMake with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer into build-fuzz/ (TERVIX_FUZZ=ON: only the
# layers the targets use, the same targets as the program's), then
#   scripts/fuzz.sh <seconds> [target...]   fuzzes each target (the names before _fuzz.cpp) for
#                                           that long, starting from its committed corpus
#                                           fuzz/corpus/<target>/
#   scripts/fuzz.sh --runs [ctest args]     runs each target its fixed number of inputs
#                                           (TERVIX_FUZZ_RUNS) from its corpus, as CI does
#   scripts/fuzz.sh --build                 only builds
# New inputs go to build-fuzz/fuzz/corpus/<target>/, never into the committed corpus; a finding
# leaves its input in build-fuzz/fuzz/findings/ and ends the script with an error.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

mode="${1:-}"
if [ "$mode" = --runs ] || [ "$mode" = --build ]; then
  shift
elif [[ "$mode" =~ ^[0-9]+$ ]]; then
  shift
else
  echo "Aufruf: scripts/fuzz.sh <Sekunden> [Ziel...] | --runs [ctest-Argumente] | --build" >&2
  exit 2
fi

# clang 16 with libFuzzer's runtime comes with the project's packages (scripts/setup.sh); clang 14,
# Debian's default, cannot capture a structured binding in a lambda.
bash "$root/scripts/setup.sh" --no-build
out="$root/build-fuzz"
ci=()
# CI's build is thrown away: merged units and line tables only, as in its other builds.
if [ "${CI:-}" = 1 ]; then ci=(-DTERVIX_UNITY=ON -DTERVIX_CCACHE=OFF); fi
# Warnings stay warnings here: warnings as errors are the GCC builds' (clang warns of a few
# things GCC does not, such as an unused private field).
CC=clang-16 CXX=clang++-16 cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTERVIX_FUZZ=ON -DTERVIX_WERROR=OFF -DTERVIX_DEBUG_INFO=lines "${ci[@]}" >/dev/null
cmake --build "$out" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

case "$mode" in
  --build) exit 0 ;;
  --runs) exec ctest --test-dir "$out" --output-on-failure -j "$(nproc)" "$@" ;;
esac

seconds="$mode"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for file in fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$file" _fuzz.cpp)")
  done
fi
status=0
for name in "${targets[@]}"; do
  if [ ! -x "$out/fuzz/fuzz_$name" ]; then
    echo "Unbekanntes Ziel: $name" >&2
    exit 2
  fi
  mkdir -p "$out/fuzz/corpus/$name" "$out/fuzz/findings"
  echo "== $name: $seconds s"
  if ! ASAN_OPTIONS=detect_leaks=1 "$out/fuzz/fuzz_$name" -max_total_time="$seconds" \
         -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
         -artifact_prefix="$out/fuzz/findings/$name-" \
         "$out/fuzz/corpus/$name" "$root/fuzz/corpus/$name"; then
    echo "!! $name: Befund, Eingabe liegt in $out/fuzz/findings" >&2
    status=1
  fi
done
exit $status
