#!/usr/bin/env python3
"""Times "zip.unzip_file" against `unzip -o -q` and `bsdtar -xf` on the same archives.

    python3 bench/unzip_bench.py [--build build] [--files 20000] [--big-mib 1024] [--entries 400000]
                                 [--runs 5] [--dir DIR] [--quick]

Archives, made in a temporary folder (below --dir, default the system's): many small deflated
files, one large deflated entry of text, one of zeros, and many empty stored entries for the
memory each entry costs. In each of --runs rounds, hyperfine runs the three tools one after the
other (in a rotating order) into a fresh folder, so that every tool meets the same machine load;
the figures are the medians over the rounds, and the ratios are the medians of the per-round
ratios. Peak memory is each command's own maximum resident set size from /usr/bin/time -v (for
ours, the harness process that runs the command), never this script's. --quick shrinks
everything for a smoke run. Not part of the test suite.
"""
import argparse
import json
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import zipfile


def make_small_files(path, count):
    rnd = random.Random(1)
    words = [("".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9)))) for _ in range(2000)]
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as z:
        for i in range(count):
            text = " ".join(rnd.choice(words) for _ in range(rnd.randint(20, 300)))
            z.writestr("folder%03d/file%05d.txt" % (i % 200, i), text)


def make_big_text(path, mib):
    rnd = random.Random(2)
    words = [("".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9)))).encode()
             for _ in range(5000)]
    # A few distinct megabytes, repeated: deflate's 32 KiB window never sees the repeats.
    chunks = []
    for _ in range(8):
        chunk = bytearray()
        while len(chunk) < 1 << 20:
            chunk += b" ".join(rnd.choices(words, k=64)) + b"\n"
        chunks.append(bytes(chunk[: 1 << 20]))
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as z:
        with z.open("big.txt", "w", force_zip64=True) as out:
            for i in range(mib):
                out.write(chunks[i % len(chunks)])


def make_big_zeros(path, mib):
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as z:
        with z.open("zeros.bin", "w", force_zip64=True) as out:
            for _ in range(mib):
                out.write(bytes(1 << 20))


def make_entries(path, count):
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_STORED) as z:
        for i in range(count):
            z.writestr("folder%03d/file%06d.txt" % (i % 200, i), b"")


class Tools:
    def __init__(self, ipc, target):
        self.ipc = ipc
        self.target = target

    def commands(self, archive):
        """Each tool's command line for extracting archive into the target folder."""
        params = json.dumps({"input_file": archive, "output_dir": self.target})
        return {
            "ours": [self.ipc, "action_call", "zip.unzip_file", params],
            "unzip": ["unzip", "-o", "-q", archive, "-d", self.target],
            "bsdtar": ["bsdtar", "-xf", archive, "-C", self.target],
        }


def shell_line(argv):
    return " ".join("'" + a.replace("'", "'\\''") + "'" for a in argv)


def timed_round(tools, archive, work, turn):
    """One hyperfine run of each tool in turn, the order rotating with the round so that no
    tool always follows the same one; answers {tool: seconds}."""
    commands = list(tools.commands(archive).items())
    commands = commands[turn % len(commands):] + commands[:turn % len(commands)]
    report = os.path.join(work, "round.json")
    # sync: each run starts with no write-back left over from the one before.
    prepare = "rm -rf %s && mkdir -p %s && sync" % (shell_line([tools.target]), shell_line([tools.target]))
    argv = ["hyperfine", "--runs", "1", "--style", "none", "--prepare", prepare, "--export-json", report]
    for name, command in commands:
        argv += ["--command-name", name, shell_line(command)]
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(report) as f:
        results = json.load(f)["results"]
    return {r["command"]: r["median"] for r in results}


def peak_kib(command, target):
    """The command's own maximum resident set size, in KiB."""
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(target)
    done = subprocess.run(["/usr/bin/time", "-v"] + command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    text = done.stderr.decode(errors="replace")
    if done.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(command), text))
    shutil.rmtree(target, ignore_errors=True)
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))


def check_tools(ipc):
    for tool in (ipc, shutil.which("unzip"), shutil.which("bsdtar"), shutil.which("hyperfine"), "/usr/bin/time"):
        if not tool or not os.access(tool, os.X_OK):
            sys.exit("missing tool: %s (build the project; install unzip, libarchive-tools, hyperfine and time)" % tool)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--big-mib", type=int, default=1024)
    parser.add_argument("--entries", type=int, default=400000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--dir", default=None, help="where the archives and the extractions go")
    parser.add_argument("--quick", action="store_true", help="2,000 files, 50 MiB, 20,000 entries, 3 rounds")
    args = parser.parse_args()
    if args.quick:
        args.files, args.big_mib, args.entries, args.runs = 2000, 50, 20000, 3
    ipc = os.path.abspath(os.path.join(args.build, "quillmarsh-ipc"))
    check_tools(ipc)

    with tempfile.TemporaryDirectory(prefix="unzip-bench-", dir=args.dir) as work:
        env_root = os.path.join(work, "env")
        os.makedirs(env_root)
        # The harness logs and keeps settings in the data folder: keep it away from the user's.
        os.environ.update(HOME=env_root, XDG_DATA_HOME=os.path.join(env_root, "data"), QUILLMARSH_LOG="warn")
        tools = Tools(ipc, os.path.join(work, "out"))
        timed = [("%d small files" % args.files, "small.zip", make_small_files, args.files),
                 ("one %d MiB text entry" % args.big_mib, "text.zip", make_big_text, args.big_mib),
                 ("one %d MiB zeros entry" % args.big_mib, "zeros.zip", make_big_zeros, args.big_mib)]
        print("making archives in %s ..." % work, flush=True)
        for _, name, make, size in timed:
            make(os.path.join(work, name), size)
        make_entries(os.path.join(work, "one.zip"), 1)
        make_entries(os.path.join(work, "many.zip"), args.entries)

        print("\nwall time, median of %d rounds (each round runs the three in turn)" % args.runs)
        print("%-26s %9s %9s %9s %11s %11s %10s %10s %10s" % (
            "archive", "ours s", "unzip s", "bsdtar s", "ours/unzip", "ours/bsdtar", "ours MiB", "unzip MiB",
            "bsdtar MiB"))
        for label, name, _, _ in timed:
            archive = os.path.join(work, name)
            rounds = [timed_round(tools, archive, work, turn) for turn in range(args.runs)]
            med = {tool: statistics.median(r[tool] for r in rounds) for tool in ("ours", "unzip", "bsdtar")}
            vs_unzip = statistics.median(r["ours"] / r["unzip"] for r in rounds)
            vs_bsdtar = statistics.median(r["ours"] / r["bsdtar"] for r in rounds)
            peaks = {tool: peak_kib(command, tools.target) / 1024 for tool, command in tools.commands(archive).items()}
            print("%-26s %9.3f %9.3f %9.3f %11.2f %11.2f %10.1f %10.1f %10.1f" % (
                label, med["ours"], med["unzip"], med["bsdtar"], vs_unzip, vs_bsdtar, peaks["ours"], peaks["unzip"],
                peaks["bsdtar"]), flush=True)

        print("\npeak memory per entry: %d empty stored entries against one" % args.entries)
        one = tools.commands(os.path.join(work, "one.zip"))
        many = tools.commands(os.path.join(work, "many.zip"))
        for tool in ("ours", "unzip", "bsdtar"):
            base, full = peak_kib(one[tool], tools.target), peak_kib(many[tool], tools.target)
            print("%-8s %8d KiB -> %8d KiB  %6.0f bytes per entry" % (
                tool, base, full, (full - base) * 1024 / args.entries), flush=True)


if __name__ == "__main__":
    main()
