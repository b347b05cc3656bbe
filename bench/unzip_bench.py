#!/usr/bin/env python3
"""Times "zip.unzip_file" against `unzip -o -q` and `bsdtar -xf` on the same archives.

    python3 bench/unzip_bench.py [--build build] [--files 20000] [--big-mib 500] [--runs 3] [--quick]

Two archives are made in a temporary folder: many small deflated files, and one large deflated
entry. Each tool extracts each archive --runs times into a fresh folder; the best wall time
counts. --quick shrinks both archives for a smoke run. Not part of the test suite.
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile


def make_small_files(path, count):
    rnd = random.Random(1)
    words = [("".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9)))) for _ in range(2000)]
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as z:
        for i in range(count):
            text = " ".join(rnd.choice(words) for _ in range(rnd.randint(20, 300)))
            z.writestr("folder%03d/file%05d.txt" % (i % 200, i), text)


def make_big_entry(path, mib):
    rnd = random.Random(2)
    words = [("".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9)))).encode()
             for _ in range(5000)]
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as z:
        with z.open("big.txt", "w", force_zip64=True) as out:
            for _ in range(mib):
                chunk = bytearray()
                while len(chunk) < 1 << 20:
                    chunk += b" ".join(rnd.choices(words, k=64)) + b"\n"
                out.write(bytes(chunk[: 1 << 20]))


def best_time(command, target, runs):
    best = None
    for _ in range(runs):
        shutil.rmtree(target, ignore_errors=True)
        start = time.perf_counter()
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit("failed: %s\n%s" % (" ".join(command), done.stderr.decode(errors="replace")))
        best = elapsed if best is None else min(best, elapsed)
    shutil.rmtree(target, ignore_errors=True)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--big-mib", type=int, default=500)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--quick", action="store_true", help="2,000 files and 50 MiB, one run each")
    args = parser.parse_args()
    if args.quick:
        args.files, args.big_mib, args.runs = 2000, 50, 1
    ipc = os.path.abspath(os.path.join(args.build, "quillmarsh-ipc"))
    for tool in (ipc, shutil.which("unzip"), shutil.which("bsdtar")):
        if not tool or not os.access(tool, os.X_OK):
            sys.exit("missing tool: %s (build the project; install unzip and libarchive-tools)" % tool)

    with tempfile.TemporaryDirectory(prefix="unzip-bench-") as work:
        env_root = os.path.join(work, "env")
        os.makedirs(env_root)
        # The harness logs and keeps settings in the data folder: keep it away from the user's.
        os.environ.update(HOME=env_root, XDG_DATA_HOME=os.path.join(env_root, "data"), QUILLMARSH_LOG="warn")
        archives = [("%d small files" % args.files, os.path.join(work, "small.zip"), make_small_files, args.files),
                    ("one %d MiB deflate entry" % args.big_mib, os.path.join(work, "big.zip"), make_big_entry,
                     args.big_mib)]
        print("making archives in %s ..." % work, flush=True)
        for _, path, make, size in archives:
            make(path, size)
        target = os.path.join(work, "out")
        print("%-28s %10s %10s %10s %12s %12s" % ("archive", "ours s", "unzip s", "bsdtar s", "ours/unzip",
                                                 "ours/bsdtar"))
        for label, path, _, _ in archives:
            params = json.dumps({"input_file": path, "output_dir": target})
            ours = best_time([ipc, "action_call", "zip.unzip_file", params], target, args.runs)
            unzip = best_time(["unzip", "-o", "-q", path, "-d", target], target, args.runs)
            bsdtar = best_time(["sh", "-c", 'mkdir -p "$2" && bsdtar -xf "$1" -C "$2"', "sh", path, target], target,
                               args.runs)
            print("%-28s %10.3f %10.3f %10.3f %12.2f %12.2f" % (label, ours, unzip, bsdtar, ours / unzip,
                                                               ours / bsdtar), flush=True)


if __name__ == "__main__":
    main()
