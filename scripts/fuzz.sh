#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time (FUZZ_SECONDS, default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQUILLMARSH_FUZZ=ON -DQUILLMARSH_BUILD_TESTS=OFF \
  -DQUILLMARSH_BUILD_APP=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
cmake --build build-fuzz --target fuzz_ipc_entry fuzz_zip_reader fuzz_unzip -j "$(nproc)"
mkdir -p fuzz/corpus-run fuzz/corpus-run-zip fuzz/corpus-run-unzip
build-fuzz/fuzz_ipc_entry fuzz/corpus-run fuzz/seeds -max_total_time="$seconds" -max_len=4096 -timeout=10
build-fuzz/fuzz_zip_reader fuzz/corpus-run-zip fuzz/seeds-zip -max_total_time="$seconds" -max_len=16384 -timeout=10
# Archives as a whole, extracted: the leading selector byte of the reader's seeds reads as a
# one-byte prefix, which the reader allows.
build-fuzz/fuzz_unzip fuzz/corpus-run-unzip fuzz/seeds-zip -max_total_time="$seconds" -max_len=16384 -timeout=10
