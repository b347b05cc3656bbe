#!/usr/bin/env bash
# The Viewer in the real window under Xvfb: a file dragged from another application shows its
# name, size and dates, and the SHA-256 the page computes on request is the one sha256sum gives.
# The page is read and pressed through the accessibility tree; the screenshot is
# build/test-artifacts/viewer-window.png.
set -uo pipefail
cd "$(dirname "$0")/../.."

# The accessibility bus lives on the session bus, so the run gets one of its own.
SESSION_BUS=1 source scripts/x11/window_suite.sh

file="$work/home/report 1.txt"
head -c 3000 /dev/urandom | base64 >"$file"
expected=$(sha256sum "$file" | cut -d' ' -f1)
size=$(stat -c %s "$file")

start_app QUILLMARSH_LOG=info,project::shell=debug

a11y() { /usr/bin/python3 scripts/x11/a11y.py "$@" 2>>"$work/a11y.err"; }

check "the Viewer's landing shows" a11y wait button-file-landing
check "the page listens for drops" wait_for_log "plugin command plugin:event|listen"
/usr/bin/python3 scripts/x11/drag_files.py 400 300 "file://$work/home/report%201.txt" >"$work/drag.log" 2>&1

# The header's chip is a button named by the file name it shows.
check "the dropped file's name shows" a11y wait "report 1.txt"
basic=$(a11y text "Basic Information")
check "its size shows in units and bytes" grep -qF "( $size bytes )" <<<"$basic"
check "its modification date shows" grep -qE 'Modified: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} [+-][0-9]{2}:[0-9]{2}' <<<"$basic"

check "the SHA-256 button can be pressed" a11y press digest-sha256 Calculate
digest=
for _ in $(seq 1 100); do
  digest=$(a11y text digest-sha256 | grep -Eo '[0-9a-f]{64}' | sort -u)
  [[ -n $digest ]] && break
  sleep 0.2
done
check "the SHA-256 shown is the one sha256sum gives" test "$digest" = "$expected"
check "the other digests wait for their button" test -z "$(a11y text digest-md5 | grep -Eo '[0-9a-f]{32}')"

sleep 0.5  # let the snippet finish its entrance
import -window root -crop 800x600+0+0 "$artifacts/viewer-window.png"

close_app

if ((failed)); then
  echo "--- basic: $basic"
  echo "--- digest: $digest (expected $expected)"
  echo "--- accessibility and drag errors"
  tail -n 20 "$work/a11y.err" "$work/drag.log"
  echo "--- application standard error"
  tail -40 "$work/app.err"
fi
finish_suite
