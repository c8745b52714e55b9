#!/usr/bin/env bash
# Builds the fuzz targets in fuzz/ with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for the given number of seconds, starting from its
# committed seed corpus (fuzz/corpus/<name>/). New inputs go to build-fuzz/corpus/<name>/; a
# crash leaves its input in build-fuzz/ and ends the script with an error.
#   scripts/fuzz.sh <seconds> [target...]      (targets: the names before _fuzz.cpp)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${1:-}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
  echo "Aufruf: scripts/fuzz.sh <Sekunden> [Ziel...]" >&2
  exit 2
fi
shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for file in fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$file" _fuzz.cpp)")
  done
fi

# clang with libFuzzer's runtime, and the libraries the product code needs.
need=()
for p in clang libclang-rt-14-dev pkg-config qt6-base-dev libgmime-3.0-dev libsodium-dev \
         libargon2-dev libzip-dev libssl-dev nlohmann-json3-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "== Debian-Pakete installieren: ${need[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${need[@]}"
fi

out="$root/build-fuzz"
mkdir -p "$out/obj"
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
cflags=(-std=c++20 -g -O1 -fPIC $sanitize -DQT_NO_KEYWORDS -DQT_NO_CAST_FROM_BYTEARRAY
        -I"$root/app" $(pkg-config --cflags Qt6Core gmime-3.0 libsodium libargon2 libzip libcrypto))
libs=($(pkg-config --libs Qt6Core gmime-3.0 libsodium libargon2 libzip libcrypto))

# The product code the targets reach, built with coverage for the fuzzer.
sources=(
  app/features/attachments/data/durable_file.cpp
  app/features/attachments/domain/format_file_size.cpp
  app/features/backup/data/backup_archive.cpp
  app/features/backup/data/backup_io.cpp
  app/features/backup/domain/backup_errors.cpp
  app/features/backup/domain/backup_manifest.cpp
  app/features/backup/domain/json_fields.cpp
  app/features/backup/domain/key_slot.cpp
  app/features/devices/link/frame_reader.cpp
  app/features/devices/link/handshake.cpp
  app/features/devices/link/link_exception.cpp
  app/features/devices/link/value_codec.cpp
  app/features/mail/data/imap_response.cpp
  app/features/mail/data/mime_message.cpp
  app/features/mail/data/mail_parser.cpp
  app/features/mail/domain/html_text.cpp
)
objects=()
for source in "${sources[@]}"; do
  object="$out/obj/$(echo "$source" | tr '/' '_' | sed 's/\.cpp$/.o/')"
  if [ ! -f "$object" ] || [ "$source" -nt "$object" ] || \
     [ -n "$(find "$(dirname "$source")" -name '*.h' -newer "$object" -print -quit)" ]; then
    echo "== $source"
    clang++ "${cflags[@]}" -fsanitize=fuzzer-no-link -c "$source" -o "$object"
  fi
  objects+=("$object")
done

status=0
for name in "${targets[@]}"; do
  target="fuzz/${name}_fuzz.cpp"
  if [ ! -f "$target" ]; then
    echo "Unbekanntes Ziel: $name" >&2
    exit 2
  fi
  echo "== $name bauen"
  clang++ "${cflags[@]}" -fsanitize=fuzzer "$target" "${objects[@]}" "${libs[@]}" \
    -o "$out/${name}_fuzz"
  mkdir -p "$out/corpus/$name"
  echo "== $name: $seconds s"
  if ! (cd "$out" && ASAN_OPTIONS=detect_leaks=1 "./${name}_fuzz" -max_total_time="$seconds" \
          -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
          "corpus/$name" "$root/fuzz/corpus/$name"); then
    echo "!! $name: Befund, Eingabe liegt in $out" >&2
    status=1
  fi
done
exit $status
