#!/usr/bin/env bash
# An output written through "file.write_to_unused_path" (the writer fills a draft, which takes a
# free name once whole) beside the same writer run plainly, and `cp --reflink=never` / `cat` for
# reference: a copy of SIZE_MIB with "file.copy", and a join of 16 parts of SIZE_MIB/16 with
# "file.binary.join". The three run in turns (bench/lib/paired.py), each on a fresh output folder
# after a sync; medians, each command's own peak memory and claim/plain (the aim: at most 1.1).
#
# Then whether each command writes its output back to the disk before it ends, one more run each
# after a sync: under strace (close, fsync, fdatasync, sync_file_range, syncfs), for the flushing
# calls it makes and its longest close(); and the growth of "Dirty:" in /proc/meminfo across the
# run, which decides: ext4 also starts writing a file back in its last close() when it was cut to
# nothing while open, which makes no flush call and barely lengthens the close, so neither strace
# figure shows that flush, while Dirty shows any. Here a new file stays dirty for
# vm.dirty_expire_centisecs (600 s) while all dirty data stays under the background threshold
# (a tenth of the memory, over 2 GiB on these 24 GiB machines), so an output left to the kernel
# adds about its whole size to Dirty and one written back adds next to nothing; other writers on
# the shared machine add some noise, hence the line at half the output.
# Usage: bench/claim_bench.sh [SIZE_MIB (default 1024)] [ROUNDS (default 5)]
# Needs about five times SIZE_MIB of free space in $TMPDIR; strace (scripts/packages.d/bench.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
ipc="$PWD/build/quillmarsh-ipc"
source scripts/lib/isolated_env.sh
export QUILLMARSH_LOG=off

PYTHONPATH="$PWD/bench/lib" python3 - "$ipc" "$work" "${1:-1024}" "${2:-5}" <<'PY'
import json, os, re, subprocess, sys, tempfile
from paired import in_turns

ipc, work, size_mib, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
os.chdir(work)
PARTS = 16
part_mib = max(1, size_mib // PARTS)

def call(command, params):
    return [ipc, "action_call", command, json.dumps(params)]

def claim(command, params):
    return call("file.write_to_unused_path", {"command": command, "params": params})

print(f"making a {size_mib} MiB file and {PARTS} parts of {part_mib} MiB ...", flush=True)
block = os.urandom(1 << 20)
def fill(f, first, count):
    for i in range(first, first + count):
        f.write(block[i % 251:] + block[:i % 251])
with open("big.bin", "wb") as f:
    fill(f, 0, size_mib)
os.makedirs("parts")
for p in range(PARTS):
    with open(f"parts/big.bin.{p + 1:03}", "wb") as f:
        fill(f, p * part_mib, part_mib)
with open("joined.ref", "wb") as f:
    fill(f, 0, PARTS * part_mib)

def reply_paths(text):
    reply = json.loads(text)
    reply = json.loads(reply) if isinstance(reply, str) else reply
    return reply.get("output_paths", [])

# One row: the claim, the plain writer and the reference, each writing into a folder of its own
# that is removed before each run (so the claim never meets its name taken and never numbers).
def row(name, command, params, reference, expected):
    outs = {side: os.path.join(work, f"out_{side}") for side in ("claim", "plain", "ref")}
    target = lambda side: os.path.join(outs[side], "out.bin")
    runs = [claim(command, {**params, "output_file": target("claim")}),
            call(command, {**params, "output_file": target("plain")}),
            reference.format(out=target("ref"), outdir=outs["ref"])]
    fresh = [[outs["claim"]], [outs["plain"]], [outs["ref"]]]
    results = in_turns(runs, rounds, fresh)
    for side, (_, _, out) in zip(("claim", "plain"), results):
        if reply_paths(out) != [target(side)]:
            sys.exit(f"{name} {side}: unexpected output paths in {out!r}")
    for side in outs:
        if subprocess.run(["cmp", "-s", expected, target(side)]).returncode != 0:
            sys.exit(f"{name} {side}: the output differs from {expected}")
    return runs, fresh, results, outs

def dirty_mib():
    for line in open("/proc/meminfo"):
        if line.startswith("Dirty:"):
            return int(line.split()[1]) / 1024
    return 0.0

CALL = re.compile(r"(?:^\d+\s+)?(?:(\w+)\(|<\.\.\. (\w+) resumed>).*<(\d+\.\d+)>\s*$")
FLUSHES = ("fsync", "fdatasync", "sync_file_range", "syncfs")

# One traced run after a sync: flushing calls (count, seconds), longest close() and Dirty growth.
def flush_check(argv, fresh):
    argv = ["sh", "-c", argv] if isinstance(argv, str) else argv
    for path in fresh:
        subprocess.run(["rm", "-rf", path], check=True)
    os.sync()
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as trace:
        before = dirty_mib()
        run = subprocess.run(["strace", "-f", "-T", "-o", trace.name,
                              "-e", "trace=close," + ",".join(FLUSHES)] + argv,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        grown = dirty_mib() - before
        if run.returncode != 0:
            sys.exit(f"failed under strace: {argv}: {run.stderr}")
        flushes, flush_s, longest_close = 0, 0.0, 0.0
        for line in trace:
            m = CALL.search(line)
            if not m:
                continue
            syscall, seconds = m.group(1) or m.group(2), float(m.group(3))
            if syscall == "close":
                longest_close = max(longest_close, seconds)
            elif syscall in FLUSHES:
                flushes, flush_s = flushes + 1, flush_s + seconds
    return flushes, flush_s, longest_close, grown

rows, flush_rows = [], []
for name, command, params, reference, ref_name, expected, out_mib in (
        (f"copy {size_mib} MiB", "file.copy", {"input_file": os.path.join(work, "big.bin")},
         "mkdir -p {outdir} && cp --reflink=never big.bin {out}", "cp", "big.bin", size_mib),
        (f"join {PARTS} x {part_mib} MiB", "file.binary.join", {"input_file": os.path.join(work, "parts/big.bin.001")},
         "mkdir -p {outdir} && cat parts/big.bin.* > {out}", "cat", "joined.ref", PARTS * part_mib)):
    print(f"{name}: {rounds} rounds ...", flush=True)
    runs, fresh, results, outs = row(name, command, params, reference, expected)
    (t, mem, _), (pt, pmem, _), (rt, rmem, _) = results
    rows.append((name, t, mem, pt, pmem, ref_name, rt, rmem, t / pt))
    for side, argv, fr in zip(("claim", "plain", ref_name), runs, fresh):
        flush_rows.append((name, side, *flush_check(argv, fr), out_mib))
    for out in outs.values():
        subprocess.run(["rm", "-rf", out], check=True)

print(f"\n{'output':18} {'claim s':>8} {'claim MiB':>9} {'plain s':>8} {'plain MiB':>9} {'claim/plain':>11}  "
      f"{'ref':4} {'ref s':>7} {'ref MiB':>7}")
for name, t, mem, pt, pmem, ref, rt, rmem, ratio in rows:
    print(f"{name:18} {t:8.3f} {mem:9.1f} {pt:8.3f} {pmem:9.1f} {ratio:11.2f}  {ref:4} {rt:7.3f} {rmem:7.1f}")
print(f"\nmedians of {rounds} rounds in turns; claim = \"file.write_to_unused_path\" around the writer,")
print("plain = the writer alone, ref = cp --reflink=never / cat; the aim is claim/plain <= 1.10;")
print("MiB = peak resident memory of the command's own process (/usr/bin/time -v)")

print(f"\n{'output':18} {'side':6} {'flush calls':>11} {'flush s':>8} {'longest close s':>15} {'Dirty grown MiB':>15}  flushed")
for name, side, flushes, flush_s, longest_close, grown, out_mib in flush_rows:
    print(f"{name:18} {side:6} {flushes:11d} {flush_s:8.3f} {longest_close:15.3f} {grown:15.1f}  "
          f"{'yes' if grown < out_mib / 2 else 'no'}")
print("\none run each under strace after a sync: flush calls = fsync/fdatasync/sync_file_range/syncfs;")
print("flushed = Dirty in /proc/meminfo grew by less than half the output (strace slows the runs)")
PY
