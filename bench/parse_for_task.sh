#!/usr/bin/env bash
# "path.parse_for_task" on a selection holding one folder of 100,000 files, against
# `find DIR -type f | wc -l` over the same folder, the two run in turns (bench/lib/paired.py).
# Prints median wall times and the command's own peak memory. Usage: bench/parse_for_task.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
ipc="$build/quillmarsh-ipc"
[[ -x $ipc ]] || { echo "build $ipc first" >&2; exit 1; }

work=$(mktemp -d /tmp/qm-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
export HOME="$work/home" XDG_DATA_HOME="$work/data" QUILLMARSH_LOG=warn
mkdir -p "$HOME" "$XDG_DATA_HOME"

# Two shapes of 100,000 files with 20 extensions (so the walk never reaches its 100-extension
# stop): 100 folders of 1,000 files, and one flat folder.
python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(100):
    folder = os.path.join(root, "nested", f"d{d:03}")
    os.makedirs(folder)
    for f in range(1000):
        open(os.path.join(folder, f"f{f:04}.e{f % 20}"), "w").close()
flat = os.path.join(root, "flat")
os.makedirs(flat)
for f in range(100000):
    open(os.path.join(flat, f"f{f:06}.e{f % 20}"), "w").close()
PY

for shape in nested flat; do
echo "== $shape"
PYTHONPATH="$PWD/bench/lib" python3 - "$ipc" "$tree/$shape" <<'PY'
import json, sys
from paired import paired
ipc, tree = sys.argv[1], sys.argv[2]

params = json.dumps({"input_paths": [tree]})
(qm_time, qm_mib, qm_out), (find_time, find_mib, find_out) = paired(
    [ipc, "action_call", "path.parse_for_task", params], f"find '{tree}' -type f | wc -l")
answer = json.loads(json.loads(qm_out) if qm_out.startswith('"') else qm_out)
exts = sorted(answer["content"]["file_exts"])
print(f"files: {find_out.strip()} (find)  extensions: {len(exts)} {exts[:3]}...")
print(f"find -type f | wc -l   {find_time * 1000:8.1f} ms  {find_mib:6.1f} MiB")
print(f"path.parse_for_task    {qm_time * 1000:8.1f} ms  {qm_mib:6.1f} MiB  ({qm_time / find_time:.2f}x find)")
print("medians of 5 paired rounds; MiB = peak resident memory of the command's own process")
PY
done
