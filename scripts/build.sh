#!/usr/bin/env bash
# Configures and builds everything into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -f web/package.json ]]; then
  # Vite rewrites every file of web/dist, which makes CMake embed the table again and relink three
  # programs; skip it while the front end's inputs (and its VITE_ build settings) are unchanged.
  stamp=build/.web-inputs
  inputs=$( (cd web && find . \( -path ./node_modules -o -path ./dist -o -path ./e2e \) -prune \
      -o -type f -print0 | sort -z | xargs -0 sha256sum
    env | grep '^VITE_' | sort || true) | sha256sum)
  if [[ ! -f web/dist/index.html || ! -f $stamp || $(cat "$stamp") != "$inputs" ]]; then
    (cd web && npm run --silent build)
    mkdir -p build && echo "$inputs" >"$stamp"
  fi
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build build -j "$(nproc)"
