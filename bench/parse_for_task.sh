#!/usr/bin/env bash
# "path.parse_for_task" on a selection holding one folder of 100,000 files, against
# `find DIR -type f | wc -l` over the same folder in the same run. Prints wall times (best of
# three) and the harness's peak memory. Usage: bench/parse_for_task.sh [build folder]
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
python3 - "$ipc" "$tree/$shape" <<'PY'
import json, resource, subprocess, sys, time
ipc, tree = sys.argv[1], sys.argv[2]

def best_of(cmd, shell=False):
    best, out = None, None
    for _ in range(3):
        start = time.perf_counter()
        out = subprocess.run(cmd, shell=shell, check=True, capture_output=True, text=True).stdout
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best, out

params = json.dumps({"input_paths": [tree]})
qm_time, qm_out = best_of([ipc, "action_call", "path.parse_for_task", params])
peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss  # before find runs
find_time, find_out = best_of(f"find '{tree}' -type f | wc -l", shell=True)
answer = json.loads(json.loads(qm_out) if qm_out.startswith('"') else qm_out)
exts = sorted(answer["content"]["file_exts"])
print(f"files: {find_out.strip()} (find)  extensions: {len(exts)} {exts[:3]}...")
print(f"find -type f | wc -l   {find_time * 1000:8.1f} ms")
print(f"path.parse_for_task    {qm_time * 1000:8.1f} ms  ({qm_time / find_time:.2f}x find)")
print(f"peak memory (largest child: the harness) {peak_kib / 1024:.1f} MiB")
PY
done
