#!/usr/bin/env bash
# Front-end suites: Vitest for the pure functions, the hook lint, then the browser suites
# (web/e2e/*.test.js) in headless Chromium: the task runner against a fake core, the shell and
# the main road against build/quillmarsh-testhost.
set -uo pipefail
cd "$(dirname "$0")/../../web"

if [[ ! -d node_modules/vitest ]]; then
  echo "web/node_modules is missing: run scripts/setup.sh"
  echo "0 passed, 1 failed"
  exit 1
fi

# Colours are forced on under CI; strip them so the summary line can be read.
unit_out=$(NO_COLOR=1 FORCE_COLOR=0 npx vitest run 2>&1 | sed -E 's/\x1b\[[0-9;]*m//g')
summary=$(grep -E '^ +Tests ' <<<"$unit_out")
unit_passed=$(grep -Eo '[0-9]+ passed' <<<"$summary" | grep -Eo '[0-9]+' || true)
unit_failed=$(grep -Eo '[0-9]+ failed' <<<"$summary" | grep -Eo '[0-9]+' || true)
# A run that never reached its summary (a crash, a failed import) counts as one failure.
[[ -n $summary ]] || unit_failed=1
echo "vitest: ${unit_passed:-0} passed, ${unit_failed:-0} failed"
[[ ${unit_failed:-0} == 0 ]] || tail -60 <<<"$unit_out"

# The hook rules over the front end's sources: one check.
lint_passed=0
lint_failed=1
if lint_out=$(npm run --silent lint 2>&1); then
  lint_passed=1
  lint_failed=0
fi
echo "lint: $lint_passed passed, $lint_failed failed"
[[ $lint_failed == 0 ]] || tail -60 <<<"$lint_out"

e2e_passed=0
e2e_failed=1
if [[ -x ../build/quillmarsh-testhost ]]; then
  out=$(mktemp)
  trap 'rm -f "$out"' EXIT
  # Each file starts its own hosts and browser, so four run side by side.
  node --test --test-concurrency=4 --test-reporter=tap e2e/*.test.js >"$out" 2>&1
  grep -E '^(not ok|ok|# (pass|fail))' "$out"
  grep -q '^not ok' "$out" && cat "$out" | tail -120
  e2e_passed=$(awk '/^# pass /{print $3}' "$out")
  e2e_failed=$(awk '/^# fail /{print $3}' "$out")
else
  echo "build/quillmarsh-testhost is missing: run scripts/build.sh"
fi

passed=$((${unit_passed:-0} + lint_passed + ${e2e_passed:-0}))
failed=$((${unit_failed:-0} + lint_failed + ${e2e_failed:-1}))
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
