#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
status=0
ctest --test-dir build --output-on-failure -j "$(nproc)" || status=1
for suite in scripts/test.d/*.sh; do
  [[ -e $suite ]] || continue
  echo "== $suite"
  bash "$suite" || status=1
done
exit $status
