#!/usr/bin/env bash
# Front-end suites: Vitest for the pure functions, then the end-to-end road in headless
# Chromium: the task runner against a fake core, then the main road against
# build/quillmarsh-testhost.
set -uo pipefail
cd "$(dirname "$0")/../../web"

passed=0
failed=0
count() { # adds the "N passed, N failed" of a suite's output to the totals
  local line
  line=$(grep -Eo '[0-9]+ passed, [0-9]+ failed' <<<"$1" | tail -1)
  if [[ -z $line ]]; then
    failed=$((failed + 1))
    return
  fi
  passed=$((passed + $(cut -d' ' -f1 <<<"$line")))
  failed=$((failed + $(cut -d' ' -f3 <<<"$line")))
}

unit_out=$(npx vitest run 2>&1)
unit_passed=$(grep -E '^ +Tests ' <<<"$unit_out" | grep -Eo '[0-9]+ passed' | grep -Eo '[0-9]+' || echo 0)
unit_failed=$(grep -E '^ +Tests ' <<<"$unit_out" | grep -Eo '[0-9]+ failed' | grep -Eo '[0-9]+' || echo 0)
# A run that never reached its summary (a crash, a failed import) counts as one failure.
grep -qE '^ +Tests ' <<<"$unit_out" || unit_failed=1
unit="${unit_passed:-0} passed, ${unit_failed:-0} failed"
echo "vitest: $unit"
[[ $unit_failed == 0 ]] || tail -60 <<<"$unit_out"
count "$unit"

e2e=$(node e2e/run.mjs 2>&1)
echo "$e2e"
count "$e2e"

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
