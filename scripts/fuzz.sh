#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time (FUZZ_SECONDS, default 60).
# Undefined behaviour stops a run as a crash does.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQUILLMARSH_FUZZ=ON -DQUILLMARSH_BUILD_TESTS=OFF \
  -DQUILLMARSH_BUILD_APP=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" >/dev/null
cmake --build build-fuzz -j "$(nproc)"
mkdir -p fuzz/corpus-run fuzz/corpus-run-zip fuzz/corpus-run-unzip
build-fuzz/fuzz_ipc_entry fuzz/corpus-run fuzz/seeds -max_total_time="$seconds" -max_len=4096 -timeout=10
build-fuzz/fuzz_zip_reader fuzz/corpus-run-zip fuzz/seeds-zip -max_total_time="$seconds" -max_len=16384 -timeout=10
# Archives as a whole, extracted: the leading selector byte of the reader's seeds reads as a
# one-byte prefix, which the reader allows.
build-fuzz/fuzz_unzip fuzz/corpus-run-unzip fuzz/seeds-zip -max_total_time="$seconds" -max_len=16384 -timeout=10
# The image seeds are the test fixtures, made afresh, sorted by format. The decoder target runs
# once per format (QUILLMARSH_FUZZ_FORMAT), each for the same time; -timeout bounds every input,
# so a decoder that loops shows up as a failure.
seeds_image=$(mktemp -d)
trap 'rm -rf "$seeds_image"' EXIT
python3 tests/fixtures/image/make_images.py "$seeds_image/all" >/dev/null
formats="jpeg tiff webp bmp dds gif hdr ico exr png pnm qoi tga farbfeld"
mkdir -p "$seeds_image/png-optimize" fuzz/corpus-run-png
for format in $formats; do mkdir -p "$seeds_image/$format" "fuzz/corpus-run-image-$format"; done
for f in "$seeds_image"/all/*; do
  ext=${f##*.}
  ext=${ext,,}
  if [ -d "$seeds_image/$ext" ]; then cp "$f" "$seeds_image/$ext/"; fi
  case "$ext" in png) cp "$f" "$seeds_image/png-optimize/" ;; esac
done
for format in $formats; do
  QUILLMARSH_FUZZ_FORMAT=$format build-fuzz/fuzz_image_decoders "fuzz/corpus-run-image-$format" "$seeds_image/$format" \
    -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=4096
done
build-fuzz/fuzz_png_optimize fuzz/corpus-run-png "$seeds_image/png-optimize" -max_total_time="$seconds" -max_len=65536 \
  -timeout=20 -rss_limit_mb=4096
# Seeds for the EXIF reader and the font parse step are the test fixtures, made afresh.
mkdir -p fuzz/corpus-run-exif fuzz/corpus-run-fonts
rm -rf build-fuzz/seeds-exif build-fuzz/seeds-fonts
bash tests/fixtures/exif/make_images.sh build-fuzz/seeds-exif
/usr/bin/python3 tests/fixtures/fonts/make_fonts.py build-fuzz/seeds-fonts
rm -rf build-fuzz/seeds-fonts/sub
build-fuzz/fuzz_exif_reader fuzz/corpus-run-exif build-fuzz/seeds-exif -max_total_time="$seconds" -max_len=16384 -timeout=10
build-fuzz/fuzz_font_names fuzz/corpus-run-fonts build-fuzz/seeds-fonts -max_total_time="$seconds" -max_len=8192 -timeout=10
