#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time (FUZZ_SECONDS, default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQUILLMARSH_FUZZ=ON -DQUILLMARSH_BUILD_TESTS=OFF \
  -DQUILLMARSH_BUILD_APP=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
cmake --build build-fuzz --target fuzz_ipc_entry fuzz_zip_reader fuzz_exif_reader fuzz_font_names -j "$(nproc)"
mkdir -p fuzz/corpus-run fuzz/corpus-run-zip fuzz/corpus-run-exif fuzz/corpus-run-fonts
# Seeds for the EXIF reader and the font parse step are the test fixtures, made afresh.
rm -rf build-fuzz/seeds-exif build-fuzz/seeds-fonts
bash tests/fixtures/exif/make_images.sh build-fuzz/seeds-exif
/usr/bin/python3 tests/fixtures/fonts/make_fonts.py build-fuzz/seeds-fonts
rm -rf build-fuzz/seeds-fonts/sub
build-fuzz/fuzz_ipc_entry fuzz/corpus-run fuzz/seeds -max_total_time="$seconds" -max_len=4096 -timeout=10
build-fuzz/fuzz_zip_reader fuzz/corpus-run-zip fuzz/seeds-zip -max_total_time="$seconds" -max_len=16384 -timeout=10
build-fuzz/fuzz_exif_reader fuzz/corpus-run-exif build-fuzz/seeds-exif -max_total_time="$seconds" -max_len=16384 -timeout=10
build-fuzz/fuzz_font_names fuzz/corpus-run-fonts build-fuzz/seeds-fonts -max_total_time="$seconds" -max_len=8192 -timeout=10
