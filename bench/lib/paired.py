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
    return tuple(in_turns([ours, reference], rounds, [fresh_ours, fresh_reference]))


def in_turns(commands, rounds=5, fresh=None):
    """Any number of commands run in turns, as paired() runs two; `fresh` holds one list of paths
    per command. Answers one (median s, peak MiB, last output) per command."""
    commands = [["sh", "-c", c] if isinstance(c, str) else c for c in commands]
    fresh = fresh or [()] * len(commands)
    runs = [[] for _ in commands]
    for round_ in range(rounds):
        # Each round starts one command later: none always runs on a warm cache another made.
        for i in range(len(commands)):
            side = (round_ + i) % len(commands)
            runs[side].append(measure(commands[side], fresh[side]))

    def summary(side):
        return statistics.median(r[0] for r in side), max(r[1] for r in side), side[-1][2]

    return [summary(side) for side in runs]
