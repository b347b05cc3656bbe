# Sourced by test suites and benchmarks: a fresh folder $work, removed on exit, holding the HOME
# and XDG_DATA_HOME of the run, so no run touches the user's own folders.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/data"
export HOME="$work/home" XDG_DATA_HOME="$work/data"
