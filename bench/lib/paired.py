"""Paired timing for the bench scripts: the command and its reference run in turns, round after
round, so that a change of machine load hits both alike; each side reports its median wall time
and the peak resident memory of its own process, as GNU time (-v) reads it."""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def measure(argv, fresh=()):
    """One run of argv (after removing the `fresh` paths and a sync): wall seconds, peak resident
    MiB of its own process and its standard output."""
    for path in fresh:
        subprocess.run(["rm", "-rf", path], check=True)
    os.sync()
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        start = time.perf_counter()
        run = subprocess.run(["/usr/bin/time", "-v", "-o", report.name] + argv,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        seconds = time.perf_counter() - start
        if run.returncode != 0:
            sys.exit(f"failed: {argv}: {run.stderr}")
        kib = next(int(line.split(":")[1]) for line in report.read().splitlines()
                   if "Maximum resident set size" in line)
    return seconds, kib / 1024, run.stdout


def paired(ours, reference, rounds=5, fresh_ours=(), fresh_reference=()):
    """argv lists (a text runs through sh -c); answers ((median s, peak MiB, last output),
    (the same for the reference))."""
    ours = ["sh", "-c", ours] if isinstance(ours, str) else ours
    reference = ["sh", "-c", reference] if isinstance(reference, str) else reference
    a, b = [], []
    for round_ in range(rounds):
        # The order flips every round: neither side always runs on a warm cache the other made.
        first, second = (a, b) if round_ % 2 == 0 else (b, a)
        for side in (first, second):
            argv, fresh = (ours, fresh_ours) if side is a else (reference, fresh_reference)
            side.append(measure(argv, fresh))

    def summary(runs):
        return statistics.median(r[0] for r in runs), max(r[1] for r in runs), runs[-1][2]

    return summary(a), summary(b)
