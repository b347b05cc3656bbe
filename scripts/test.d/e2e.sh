#!/usr/bin/env bash
# Browser tests (web/e2e/*.test.js): headless Chromium against build/quillmarsh-testhost.
set -uo pipefail
cd "$(dirname "$0")/../.."
if [[ ! -x build/quillmarsh-testhost || ! -d web/node_modules/playwright-core ]]; then
  echo "build/quillmarsh-testhost or web/node_modules is missing: run scripts/setup.sh and scripts/build.sh"
  echo "0 passed, 1 failed"
  exit 1
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
(cd web && node --test --test-reporter=tap e2e/*.test.js) | tee "$out"
status=${PIPESTATUS[0]}
passed=$(awk '/^# pass /{print $3}' "$out")
failed=$(awk '/^# fail /{print $3}' "$out")
echo "${passed:-0} passed, ${failed:-1} failed"
exit "$status"
