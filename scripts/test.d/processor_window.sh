#!/usr/bin/env bash
# The Processor in the real window under Xvfb: a file dropped on the page, the fields of forms
# named by their labels alone for a screen reader, the shipped "Write digests" function chosen
# from the bar and run, its worker script running in the task frame under the frame's own content
# policy, and the digest list it writes checked against sha256sum.
# The screenshot of the finished task is build/test-artifacts/processor-window.png.
set -uo pipefail
cd "$(dirname "$0")/../.."

SESSION_BUS=1 source scripts/x11/window_suite.sh

start_app QUILLMARSH_LOG=info,project::shell=debug

a11y() { /usr/bin/python3 scripts/x11/a11y.py "$@" 2>>"$work/a11y.err"; }

file="$work/home/note 1.txt"
head -c 2000 /dev/urandom | base64 >"$file"
expected="$(cd "$work/home" && sha256sum "note 1.txt")"
list="$work/home/note 1.digests.txt"

check "the navigation shows" a11y wait "Left Navigation"
check "the Processor can be opened" a11y press "Left Navigation" "Navigate to Processor page"
check "the shipped functions load" wait_for_log "Loaded 16 file functions"
/usr/bin/python3 scripts/x11/drag_files.py 400 300 "file://$work/home/note%201.txt" >"$work/drag.log" 2>&1
check "the dropped file offers the digest function" a11y wait "Write digests"

# WebKit named a field by its value and label, or by its value alone, where the page gave the
# input an aria-label of its own beside the label.
fields_named() {  # fields_named TITLE NAME... : the form's fields, in order, by these names
  local want got
  want=$(printf '%s\n' "${@:2}")
  a11y press "BarQuambs" "$1" || return 1
  got=$(a11y fields "Quamb Form" | cut -f1)
  a11y press "Quamb Form" "Cancel" && a11y gone "Quamb Form" || return 1
  [[ $got == "$want" ]] || { echo "fields of $1: ${got//$'\n'/, }" >&2; return 1; }
}
check "the first form after the start names its fields by their labels" fields_named "Split into pieces" "Piece size" "Save to"
check "another form names its fields by their labels" fields_named "Write digests" "Digest" "Save to"
check "the first form opened again names them so too" fields_named "Split into pieces" "Piece size" "Save to"
check "its form opens from the bar" a11y press "BarQuambs" "Write digests"
# The chip in the bar has the dialog's name too: the form inside the dialog holds the button.
check "the run can be started" a11y press "Quamb Form" "Run"
written() {
  for _ in $(seq 1 150); do
    [[ -s $list ]] && return 0
    sleep 0.2
  done
  return 1
}
check "the task writes its digest list" written
check "the list holds the digest sha256sum gives" test "$(cat "$list" 2>/dev/null)" = "$expected"

sleep 1  # let the result dialog finish its entrance
import -window root -crop 800x600+0+0 "$artifacts/processor-window.png"

close_app

if ((failed)); then
  echo "--- list: $(cat "$list" 2>/dev/null) (expected $expected)"
  ls -la "$work/home"
  echo "--- accessibility and drag errors"
  tail -n 20 "$work/a11y.err" "$work/drag.log"
  echo "--- application standard error"
  tail -40 "$work/app.err"
fi
finish_suite
