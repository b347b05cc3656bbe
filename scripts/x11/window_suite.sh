# Shared by the suites that drive the real window under Xvfb; sourced, not run, from the
# repository's root. It runs the suite again inside Xvfb (and a D-Bus session of its own when
# SESSION_BUS=1, for the accessibility bus), then gives:
# check NAME COMMAND...; $root, $work (a fresh HOME and data folders), $artifacts;
# start_app [VAR=VALUE...] (sets $app), close_app; log_has and wait_for_log TEXT on its log file; the
# closing line from finish_suite. APP_BINARY, set before sourcing, names another build of the window.

app_binary=${APP_BINARY:-build/quillmarsh}
if [[ ${1:-} != --inside ]]; then
  if [[ ! -x $app_binary ]]; then
    echo "$app_binary is missing: build first"
    echo "0 passed, 1 failed"
    exit 1
  fi
  session=()
  [[ ${SESSION_BUS:-} == 1 ]] && session=(dbus-run-session --)
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "${session[@]}" bash "$0" --inside
fi

root=$PWD
passed=0
failed=0
check() {  # check NAME COMMAND...
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $name"
  else
    failed=$((failed + 1))
    echo "FAILED: $name"
  fi
}

work=$(mktemp -d)
app=
cleanup() {
  [[ -n $app ]] && kill "$app" 2>/dev/null
  [[ -n ${KEEP_WORK:-} ]] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/data" "$work/cache" "$work/config" "$work/run"
chmod 700 "$work/run"
artifacts=$root/build/test-artifacts
mkdir -p "$artifacts"

# The application with its folders in $work; extra VAR=VALUE words set more of its environment.
start_app() {
  env HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" \
    XDG_RUNTIME_DIR="$work/run" QUILLMARSH_LOG=info "$@" \
    "$app_binary" >"$work/app.out" 2>"$work/app.err" &
  app=$!
}

# The application's log file, which records what the page asked of the core.
log_file() { ls "$work/data/Quillmarsh/logs/"app_r*.log 2>/dev/null | head -1; }
log_has() { local f; f=$(log_file); [[ -n $f ]] && grep -qF -- "$1" "$f"; }
wait_for_log() {
  for _ in $(seq 1 150); do
    log_has "$1" && return 0
    sleep 0.2
  done
  return 1
}

# Closes the window as a user would and waits for the application to end.
close_app() {
  /usr/bin/python3 scripts/x11/close_window.py "$(xwininfo -root -tree | awk '/"Quillmarsh"/ && / 800x600\+/ {print $1; exit}')"
  for _ in $(seq 1 100); do
    kill -0 "$app" 2>/dev/null || { app=; break; }
    sleep 0.2
  done
}

finish_suite() {
  echo "$passed passed, $failed failed"
  ((failed == 0))
}
