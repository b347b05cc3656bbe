#!/usr/bin/env bash
# The Settings page in the real window under Xvfb: reached through the navigation, it shows the
# version the shell reports ("plugin:app|version"). The screenshot is
# build/test-artifacts/settings-window.png.
set -uo pipefail
cd "$(dirname "$0")/../.."

SESSION_BUS=1 source scripts/x11/window_suite.sh

version=$(sed -nE 's/^project\(quillmarsh VERSION ([0-9.]+).*/\1/Ip' CMakeLists.txt | head -1)
start_app QUILLMARSH_LOG=info,project::shell=debug

a11y() { /usr/bin/python3 scripts/x11/a11y.py "$@" 2>>"$work/a11y.err"; }

check "the navigation shows" a11y wait "Left Navigation"
check "the Settings button can be pressed" a11y press "Left Navigation" "Navigate to Settings"
check "the version row shows" a11y wait "Current Version"
shown=$(a11y text "Current Version")
check "it shows the running version v$version" test "$shown" = "v$version"
check "the page asked the shell for it" wait_for_log "plugin command plugin:app|version"

# The accessibility tree can be ahead of the painted frame: shoot until light text shows.
painted_shot() {
  local shot="$artifacts/settings-window.png" light
  for _ in $(seq 1 40); do
    import -window root -crop 800x600+0+0 "$shot"
    light=$(convert "$shot" -colorspace Gray -threshold 80% -format '%[fx:mean>0.01]' info: 2>/dev/null)
    [[ $light == 1 ]] && return 0
    sleep 0.5
  done
  return 1
}
check "the screenshot shows the page" painted_shot

close_app

if ((failed)); then
  echo "--- shown: $shown (expected v$version)"
  echo "--- accessibility errors"
  tail -n 20 "$work/a11y.err"
  echo "--- application standard error"
  tail -40 "$work/app.err"
fi
finish_suite
