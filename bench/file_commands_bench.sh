#!/usr/bin/env bash
# Speed and peak memory of "file.hash", "file.count_files", "file.binary.split" and
# "file.binary.join" against the coreutils tools on the same data, the two run in turns
# (bench/lib/paired.py): median times and each command's own peak memory.
# Usage: bench/file_commands_bench.sh [SIZE_MIB (default 1024)] [FILES (default 100000)]
# Needs about three times SIZE_MIB of free space in $TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
ipc="$PWD/build/quillmarsh-ipc"
source scripts/lib/isolated_env.sh
export QUILLMARSH_LOG=off

PYTHONPATH="$PWD/bench/lib" python3 - "$ipc" "$work" "${1:-1024}" "${2:-100000}" <<'PY'
import json, os, subprocess, sys
from paired import paired

ipc, work, size_mib, files = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
os.chdir(work)

def call(command, params):
    return [ipc, "action_call", command, json.dumps(params)]

rows = []
def compare(name, ours, reference, ref_name, fresh_ours=(), fresh_reference=()):
    (t, mem, _), (rt, rmem, _) = paired(ours, reference, fresh_ours=fresh_ours, fresh_reference=fresh_reference)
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
    compare(f"file.hash {kind}", call("file.hash", {"input_file": "big.bin", "hash_type": kind}), [tool, "big.bin"], tool)

count = call("file.count_files", {"input_paths": [os.path.join(work, "tree")]})
compare("file.count_files", count, ["du", "-s", "tree"], "du -s")
compare("file.count_files", count, "find tree | wc -l", "find | wc -l")

compare("file.binary.split", call("file.binary.split", {"input_file": "big.bin", "output_dir": "parts"}),
        "mkdir -p ref && split -b 1048576 -a 4 big.bin ref/big.bin.", "split -b 1M",
        fresh_ours=["parts"], fresh_reference=["ref"])
compare("file.binary.join", call("file.binary.join", {"input_file": "parts/big.bin.001", "output_file": "joined.bin"}),
        "cat ref/big.bin.* > cat.bin", "cat", fresh_ours=["joined.bin"], fresh_reference=["cat.bin"])
if subprocess.run(["cmp", "-s", "big.bin", "joined.bin"]).returncode != 0:
    sys.exit("joined file differs from the input")

print(f"\n{'command':20} {'ours s':>8} {'ours MiB':>9}  {'reference':14} {'ref s':>8} {'ref MiB':>8} {'ratio':>6}")
for name, t, mem, ref, rt, rmem, ratio in rows:
    print(f"{name:20} {t:8.3f} {mem:9.1f}  {ref:14} {rt:8.3f} {rmem:8.1f} {ratio:6.2f}")
print("\nmedians of 5 paired rounds; ratio = our time / reference time (below 1: faster);")
print("MiB = peak resident memory of the command's own process (/usr/bin/time -v)")
PY
