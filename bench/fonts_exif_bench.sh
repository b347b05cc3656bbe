#!/usr/bin/env bash
# Speed and peak memory of "file.exif.get" over a folder of dated JPEG, HEIF and PNG files
# beside `exiv2 -K Exif.Photo.DateTimeOriginal -Pv` on the same files, and of
# "font.list_system_fonts" over a folder of fonts beside `fc-scan` on the same folder.
# The two sides run in turns; medians of RUNS runs (default 15).
# Usage: bench/fonts_exif_bench.sh [IMAGES (default 200)] [FONTS (default 300)] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
ipc="$PWD/build/quillmarsh-ipc"
source scripts/lib/isolated_env.sh
export QUILLMARSH_LOG=off

images=${1:-200}
fonts=${2:-300}
echo "making $images images and $fonts fonts ..."
bash tests/fixtures/exif/make_images.sh "$work/images" --many "$images"
/usr/bin/python3 tests/fixtures/fonts/make_fonts.py "$XDG_DATA_HOME/fonts" --many "$fonts"

python3 - "$ipc" "$work" "$XDG_DATA_HOME/fonts" "${3:-15}" <<'PY'
import json, os, statistics, subprocess, sys, time

ipc, work, font_dir, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
os.chdir(work)
images = sorted(os.path.join(work, "images", n) for n in os.listdir("images"))

# Every image in one harness process, one call per line, as the front end's worker calls them.
with open("calls.txt", "w") as f:
    for path in images:
        f.write(json.dumps(["file_function_command_invoke", "file.exif.get",
                            json.dumps({"input_file": path, "tags": ["DateTimeOriginal"]})]) + "\n")

def once(argv, stdin_path=None, ok_codes=(0,)):
    """Wall seconds and peak resident memory (MiB) of one run."""
    stdin = open(stdin_path) if stdin_path else subprocess.DEVNULL
    start = time.perf_counter()
    run = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", "time.out"] + argv,
                         stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    if run.returncode not in ok_codes:
        sys.exit(f"failed ({run.returncode}): {argv[:3]}")
    return seconds, int(open("time.out").read().split()[-1]) / 1024, run.stdout

def in_turns(*sides):
    """Runs the sides alternately; medians of time and memory for each side."""
    rows = [[] for _ in sides]
    for _ in range(runs):
        for side, out in zip(sides, rows):
            out.append(side())
    return [(statistics.median(r[0] for r in out), statistics.median(r[1] for r in out)) for out in rows]

# Output checks: every image answers its date; exiv2 answers what it can read.
_, _, out = once([ipc, "batch"], "calls.txt")
answers = [json.loads(line) for line in out.decode().splitlines()]
dated = sum(1 for a in answers if "ok" in a and "2021-07-04" in a["ok"])
_, _, ref_out = once(["exiv2", "-K", "Exif.Photo.DateTimeOriginal", "-Pv"] + images, ok_codes=(0, 1, 253))
ref_dated = sum(1 for line in ref_out.decode().splitlines() if "2021:07:04" in line)
_, _, font_out = once([ipc, "file_function_command_invoke", "font.list_system_fonts", "{}"])
listed = len(json.loads(font_out)["content"]["fonts"])

open("none.txt", "w").close()
# The harness's own start (logger, settings, packages) is paid once per process on our side only.
start, *exif = in_turns(lambda: once([ipc, "batch"], "none.txt"),
                        lambda: once([ipc, "batch"], "calls.txt"),
                        lambda: once(["exiv2", "-K", "Exif.Photo.DateTimeOriginal", "-Pv"] + images, ok_codes=(0, 1, 253)))
font = in_turns(lambda: once([ipc, "file_function_command_invoke", "font.list_system_fonts", "{}"]),
                lambda: once(["fc-scan", "--format", "%{family}\\n", font_dir]))

n, f = len(images), len(os.listdir(font_dir))
print(f"\nfile.exif.get: {n} images, {dated} dates read (exiv2 read {ref_dated}: it does not find the Exif item of these HEIF files)")
print(f"font.list_system_fonts: {f} fonts, {listed} listed\n")
print(f"{'case':40} {'ours ms':>9} {'ours MiB':>9} {'reference':>18} {'ref ms':>9} {'ref MiB':>8} {'ratio':>6}")
(t, m), (rt, rm) = exif
(st, _), ((ft, fm), (frt, frm)) = start, font
for name, t_ours, m_ours, ref, t_ref, m_ref, per in (
        ("file.exif.get, per file", t, m, "exiv2 -K ... -Pv", rt, rm, n),
        ("file.exif.get, per file, less start", t - st, m, "exiv2 -K ... -Pv", rt, rm, n),
        ("font.list_system_fonts, folder", ft, fm, "fc-scan", frt, frm, 1),
        ("font.list_system_fonts, less start", ft - st, fm, "fc-scan", frt, frm, 1)):
    print(f"{name:40} {1000 * t_ours / per:9.3f} {m_ours:9.1f} {ref:>18} {1000 * t_ref / per:9.3f} {m_ref:8.1f} {t_ours / t_ref:6.2f}")
print(f"\nharness start alone: {1000 * st:.1f} ms; medians of {runs} runs in turns; per file = one process"
      " over the whole folder / files; ratio = our time / reference time (goal <= 1.0);"
      " MiB = peak resident memory of the process")
PY
