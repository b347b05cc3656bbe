#!/usr/bin/env bash
# The real window under Xvfb: title and size, a page that talks to the core through the IPC bridge,
# files dropped on the window, a screenshot (build/test-artifacts/shell-window.png), and the
# clean-up when the window is closed.
set -uo pipefail
cd "$(dirname "$0")/../.."

source scripts/x11/window_suite.sh
start_app QUILLMARSH_LOG=info,project::shell=debug NO_AT_BRIDGE=1

# The application's top-level window (GTK also maps a tiny leader window with the same name).
window=
for _ in $(seq 1 150); do
  window=$(xwininfo -root -tree 2>/dev/null | awk '/"Quillmarsh"/ && / 800x600\+/ {print $1; exit}')
  [[ -n $window ]] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.2
done
check "an 800x600 window appears" test -n "$window"

title_is_quillmarsh() {
  xprop -id "$window" _NET_WM_NAME WM_NAME | grep -q '= "Quillmarsh"'
}
size_is_800x600() {
  local info
  info=$(xwininfo -id "$window")
  grep -q 'Width: 800' <<<"$info" && grep -q 'Height: 600' <<<"$info"
}
check "the window title is Quillmarsh" title_is_quillmarsh
check "the window is 800 x 600" size_is_800x600

# Whatever the page is, it reaches the core through the bridge at start.
check "the page calls the core through the bridge" wait_for_log "CALL ACTION: action: "
check "the start-up records come first" log_has "App version: 0.7.3"

# A loaded machine can take several seconds to paint the first frame.
page_is_painted() {
  local colours
  for _ in $(seq 1 30); do
    import -window root "$artifacts/shell-window.png"
    colours=$(convert "$artifacts/shell-window.png" -crop 800x600+0+0 -format '%k' info: 2>/dev/null || echo 0)
    ((${colours:-0} > 2)) && return 0
    sleep 0.5
  done
  return 1
}
check "the screenshot shows a rendered page" page_is_painted

# A drop from another application reaches the page as "drag-drop" with full paths.
mkdir -p "$work/drop/a dir"
: >"$work/drop/a dir/é 1.txt"
: >"$work/drop/b.txt"
/usr/bin/python3 scripts/x11/drag_files.py 400 300 "file://$work/drop/a%20dir/%C3%A9%201.txt" "file://$work/drop/b.txt" \
  >"$work/drag.log" 2>&1
check "dropped files reach the page with their full paths" \
  wait_for_log "drag-drop: {\"paths\":[\"$work/drop/a dir/é 1.txt\",\"$work/drop/b.txt\"],\"position\":{\"x\":400,\"y\":300}}"

/usr/bin/python3 scripts/x11/close_window.py "$window"
code=
for _ in $(seq 1 100); do
  if ! kill -0 "$app" 2>/dev/null; then
    wait "$app"
    code=$?
    app=
    break
  fi
  sleep 0.2
done
check "closing the window ends the application with code 0" test "${code:-none}" = 0
check "closing logs the clean-up" log_has "Closing app, kill all child processes..."
check "closing kills the web view's child processes" log_has "Killed child process: "

if ((failed)); then
  echo "--- application standard error"
  tail -40 "$work/app.err"
fi
finish_suite
