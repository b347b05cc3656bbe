#!/usr/bin/env bash
# Background removal on a 12 MP photo-like JPEG with a cheap stand-in model (its output is the
# red plane): the pipeline's own stages (resize to 1024 x 1024, tensor, mask, resize back, apply)
# apart from the inference, beside the same image's decode and PNG write alone, and beside
# ImageMagick decoding it and writing a PNG. The modes run in turns; medians and peak memory.
# Usage: bench/rmbg_bench.sh [RUNS (default 5)]
set -euo pipefail
cd "$(dirname "$0")/.."
bench="$PWD/build/quillmarsh-rmbg-bench"
models="$PWD/tests/fixtures/rmbg/make_models.py"
source scripts/lib/isolated_env.sh
export QUILLMARSH_LOG=off

python3 - "$bench" "$models" "$work" "${1:-5}" <<'PY'
import os, statistics, subprocess, sys

bench, models, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
os.chdir(work)

print("making the photo and the model ...", flush=True)
subprocess.run(["convert", "-seed", "7", "-size", "4000x3000", "plasma:tan-skyblue", "-blur", "0x1.5",
                "-attenuate", "0.25", "+noise", "Gaussian", "-quality", "90", "photo.jpeg"], check=True)
subprocess.run(["/usr/bin/python3", models, "models"], check=True)

def timed(argv):
    """The program's own figures (name value pairs on its one line) and its peak memory in MiB."""
    run = subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", "time.out"] + argv,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        sys.exit(f"failed: {argv}: {run.stderr}")
    wall, peak = open("time.out").read().split()[-2:]
    words = run.stdout.split()
    figures = {words[i]: float(words[i + 1]) for i in range(0, len(words), 2)}
    figures["process"] = float(wall) * 1000
    return figures, int(peak) / 1024

pipeline, convert, magick = [], [], []
peak = {"pipeline": 0, "convert": 0, "magick": 0}
for _ in range(runs):  # in turns
    f, m = timed([bench, "pipeline", "photo.jpeg", "models/red.onnx", "out/pipeline.png"])
    pipeline.append(f); peak["pipeline"] = max(peak["pipeline"], m)
    f, m = timed([bench, "convert", "photo.jpeg", "out/convert.png"])
    convert.append(f); peak["convert"] = max(peak["convert"], m)
    f, m = timed(["convert", "photo.jpeg", "out/magick.png"])
    magick.append(f); peak["magick"] = max(peak["magick"], m)

med = lambda rows, key: statistics.median(r[key] for r in rows)
rgba_mib = 4000 * 3000 * 4 / 2**20
print()
print(f"4000 x 3000 JPEG, {runs} runs each in turns, medians in ms")
print("background removal, stage by stage:")
for key in ["load", "session", "resize_in", "tensor", "inference", "mask", "resize_back", "apply", "write"]:
    print(f"  {key:<12}{med(pipeline, key):>9.1f}")
print(f"  {'own':<12}{med(pipeline, 'own'):>9.1f}   (resize_in + tensor + mask + resize_back + apply; goal <= 150)")
print(f"  {'process':<12}{med(pipeline, 'process'):>9.1f}   peak {peak['pipeline']:.0f} MiB"
      f" = {peak['pipeline'] / rgba_mib:.1f} x the RGBA image ({rgba_mib:.0f} MiB; goal <= 6 x)")
print("decode + PNG write alone (ours):")
print(f"  load {med(convert, 'load'):.1f}  write {med(convert, 'write'):.1f}  process {med(convert, 'process'):.1f}"
      f"   peak {peak['convert']:.0f} MiB")
print(f"ImageMagick convert photo.jpeg out.png: process {med(magick, 'process'):.1f}   peak {peak['magick']:.0f} MiB")
PY
