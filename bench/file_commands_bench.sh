#!/usr/bin/env bash
# Speed and peak memory of "file.hash", "file.count_files", "file.binary.split" and
# "file.binary.join" against the coreutils tools on the same data, in the same run.
# Usage: bench/file_commands_bench.sh [SIZE_MIB (default 1024)] [FILES (default 100000)]
# Needs about three times SIZE_MIB of free space in $TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
ipc="$PWD/build/quillmarsh-ipc"
source scripts/lib/isolated_env.sh
export QUILLMARSH_LOG=off

python3 - "$ipc" "$work" "${1:-1024}" "${2:-100000}" <<'PY'
import json, os, subprocess, sys, time

ipc, work, size_mib, files = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
os.chdir(work)

def measure(argv, shell=False, fresh=()):
    """Wall seconds and peak resident memory (MiB, as GNU time reports it; a shell line counts
    its largest process) of one run, the best of three. Before each run the paths in `fresh` are
    removed and dirty pages are written out, so no run pays for another's writes."""
    if shell:
        argv = ["sh", "-c", argv]
    best = None
    for _ in range(3):
        for path in fresh:
            subprocess.run(["rm", "-rf", path], check=True)
        os.sync()
        start = time.perf_counter()
        run = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", "time.out"] + argv,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        seconds = time.perf_counter() - start
        if run.returncode != 0:
            sys.exit(f"failed: {argv}: {run.stderr}")
        result = (seconds, int(open("time.out").read().split()[-1]) / 1024)
        best = result if best is None or result[0] < best[0] else best
    return best

def call(command, params):
    return [ipc, "action_call", command, json.dumps(params)]

rows = []
def compare(name, ours, reference, ref_name):
    (t, mem), (rt, rmem) = ours, reference
    rows.append((name, t, mem, ref_name, rt, rmem, t / rt))

print(f"making a {size_mib} MiB file and a tree of {files} files ...", flush=True)
with open("big.bin", "wb") as f:
    block = os.urandom(1 << 20)
    for i in range(size_mib):
        f.write(block[i % 251:] + block[:i % 251])
for d in range(files // 1000 + (files % 1000 > 0)):
    os.makedirs(f"tree/d{d}", exist_ok=True)
    for i in range(min(1000, files - d * 1000)):
        open(f"tree/d{d}/f{i}.{('txt', 'png', 'jpg')[i % 3]}", "wb").write(b"x" * (i % 100))

for kind, tool in (("md5", "md5sum"), ("sha1", "sha1sum"), ("sha256", "sha256sum"), ("sha512", "sha512sum")):
    compare(f"file.hash {kind}", measure(call("file.hash", {"input_file": "big.bin", "hash_type": kind})),
            measure([tool, "big.bin"]), tool)

count = measure(call("file.count_files", {"input_paths": [os.path.join(work, "tree")]}))
compare("file.count_files", count, measure(["du", "-s", "tree"]), "du -s")
compare("file.count_files", count, measure("find tree | wc -l", shell=True), "find | wc -l")

compare("file.binary.split", measure(call("file.binary.split", {"input_file": "big.bin", "output_dir": "parts"}), fresh=["parts"]),
        measure("mkdir -p ref && split -b 1048576 -a 4 big.bin ref/big.bin.", shell=True, fresh=["ref"]), "split -b 1M")
compare("file.binary.join", measure(call("file.binary.join", {"input_file": "parts/big.bin.001", "output_file": "joined.bin"}), fresh=["joined.bin"]),
        measure("cat ref/big.bin.* > cat.bin", shell=True, fresh=["cat.bin"]), "cat")
if subprocess.run(["cmp", "-s", "big.bin", "joined.bin"]).returncode != 0:
    sys.exit("joined file differs from the input")

print(f"\n{'command':20} {'ours s':>8} {'ours MiB':>9}  {'reference':14} {'ref s':>8} {'ref MiB':>8} {'ratio':>6}")
for name, t, mem, ref, rt, rmem, ratio in rows:
    print(f"{name:20} {t:8.3f} {mem:9.1f}  {ref:14} {rt:8.3f} {rmem:8.1f} {ratio:6.2f}")
print("\nratio = our time / reference time (below 1: faster); MiB = peak resident memory of the process")
PY
