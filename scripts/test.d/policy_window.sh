#!/usr/bin/env bash
# The content policies in the real window under Xvfb. build/quillmarsh-policy-probe is the window
# serving tests/fixtures/policy_probe instead of the front end: a page whose inline script and style
# the page's policy must refuse, and a sandboxed frame that must run its inline script under its own
# policy, not the page's, and be refused a request. The page writes what happened into its text.
set -uo pipefail
cd "$(dirname "$0")/../.."

APP_BINARY=build/quillmarsh-policy-probe SESSION_BUS=1 source scripts/x11/window_suite.sh

start_app QUILLMARSH_LOG=info

a11y() { /usr/bin/python3 scripts/x11/a11y.py "$@" 2>>"$work/a11y.err"; }

check "the probe page shows" a11y wait "Policy probe"
report=
for _ in $(seq 1 100); do
  report=$(a11y text "Policy probe")
  [[ $report == *done* ]] && break
  sleep 0.2
done
check "the probe finished" grep -q "done" <<<"$report"
check "the page's own script runs" grep -qF "page script: ran" <<<"$report"
check "an inline script in the page is refused" grep -qF "inline script: refused" <<<"$report"
check "an inline style in the page is refused" grep -qF "inline style: refused" <<<"$report"
check "the refusals are the page policy's" grep -qE "page refused: script-src[a-z-]* style-src" <<<"$report"
check "the frame's inline script runs under its own policy" grep -qF "frame script: ran" <<<"$report"
check "the frame's request is refused" grep -qE "frame refused: (connect-src|default-src)" <<<"$report"

close_app

if ((failed)); then
  echo "--- report: $report"
  echo "--- accessibility errors"
  tail -n 20 "$work/a11y.err"
  echo "--- application standard error"
  tail -40 "$work/app.err"
fi
finish_suite
