#!/usr/bin/env bash
# Size, time and peak memory of "file.image.png_optimize" beside `optipng -o2` and `zopflipng`
# on a set of realistic PNGs (0.3 to 12 MP), and decoding a 4000 x 3000 JPEG beside `djpeg` and
# the same picture as Radiance HDR beside ImageMagick's `convert`.
# Usage: bench/png_optimize_bench.sh [RUNS (default 3)]
set -euo pipefail
cd "$(dirname "$0")/.."
ipc="$PWD/build/quillmarsh-ipc"
decode="$PWD/build/quillmarsh-image-decode"
source scripts/lib/isolated_env.sh
export QUILLMARSH_LOG=off

PYTHONPATH="$PWD/bench/lib" python3 - "$ipc" "$decode" "$work" "${1:-3}" <<'PY'
import json, os, statistics, subprocess, sys
from paired import measure

ipc, decode, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
os.chdir(work)
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

def sh(*argv):
    subprocess.run(argv, check=True)

print("making the PNGs ...", flush=True)
text = []
for i in range(55):
    text += ["-draw", f"text 44,{120 + i * 17} 'Row {i}: settings, files and the tasks that ran on them ({i * 37} KB)'"]
sh("convert", "-size", "1920x1080", "xc:#f3f3f3", "-fill", "#2b579a", "-draw", "rectangle 0,0 1919,56",
   "-fill", "white", "-draw", "rectangle 24,80 1180,1050", "-fill", "#e6e6e6", "-draw", "rectangle 1210,80 1895,1050",
   "-fill", "#0b6a0b", "-draw", "roundrectangle 1240,110 1460,150 8,8", "-font", FONT, "-pointsize", "13",
   "-fill", "#202020", *text, "PNG24:screenshot.png")
sh("convert", "-seed", "7", "-size", "4000x3000", "plasma:tan-skyblue", "-blur", "0x1.5",
   "-attenuate", "0.25", "+noise", "Gaussian", "PNG24:photo.png")
sh("convert", "-size", "1600x1200", "xc:white", "-strokewidth", "3", "-stroke", "#333", "-fill", "#ffd966",
   "-draw", "roundrectangle 100,100 600,400 20,20", "-fill", "#9fc5e8", "-draw", "roundrectangle 900,100 1400,400 20,20",
   "-fill", "#b6d7a8", "-draw", "circle 800,850 800,650", "-draw", "line 600,250 900,250",
   "-draw", "line 350,400 700,700", "-draw", "line 1150,400 900,700", "-stroke", "none", "-fill", "#333",
   "-font", FONT, "-pointsize", "36", "-draw", "text 250,260 'Input'", "-draw", "text 1060,260 'Output'",
   "-draw", "text 720,860 'Task'", "PNG24:diagram.png")
sh("convert", "-seed", "3", "-size", "800x600", "plasma:", "-colors", "48", "PNG8:palette_art.png")
sh("convert", "-size", "1200x900", "gradient:#102030-#f0e0d0", "-depth", "16", "-attenuate", "0.08",
   "+noise", "Gaussian", "PNG48:deep16.png")
sh("convert", "-seed", "5", "-size", "640x480", "plasma:", "(", "-size", "640x480", "radial-gradient:white-black", ")",
   "-alpha", "off", "-compose", "CopyOpacity", "-composite", "PNG32:alpha.png")
files = ["screenshot.png", "photo.png", "diagram.png", "palette_art.png", "deep16.png", "alpha.png"]

def timed(argv):
    """Wall seconds and peak resident memory (MiB) of one run."""
    return measure(argv)[:2]

def ours(src, dst):
    return [ipc, "file_function_command_invoke", "file.image.png_optimize",
            json.dumps({"input_file": src, "output_file": dst})]

os.makedirs("ours", exist_ok=True)
os.makedirs("optipng", exist_ok=True)
os.makedirs("zopflipng", exist_ok=True)
rows = []
for name in files:
    print(f"  {name} ...", flush=True)
    t_ours, t_opt, m_ours, m_opt = [], [], 0, 0
    for _ in range(runs):  # the two in turns
        t, m = timed(ours(name, f"ours/{name}"))
        t_ours.append(t); m_ours = max(m_ours, m)
        t, m = timed(["optipng", "-o2", "-quiet", "-clobber", "-force", "-out", f"optipng/{name}", name])
        t_opt.append(t); m_opt = max(m_opt, m)
    t_zop, m_zop = timed(["zopflipng", "-y", name, f"zopflipng/{name}"])
    rows.append((name, os.path.getsize(name), os.path.getsize(f"ours/{name}"), statistics.median(t_ours), m_ours,
                 os.path.getsize(f"optipng/{name}"), statistics.median(t_opt), m_opt,
                 os.path.getsize(f"zopflipng/{name}"), t_zop, m_zop))

print()
print(f"{'file':<16}{'input':>11} | {'ours':>10}{'s':>8}{'MiB':>7} | {'optipng -o2':>12}{'s':>8}{'MiB':>7} |"
      f" {'zopflipng':>10}{'s':>8}{'MiB':>7}")
for r in rows:
    print(f"{r[0]:<16}{r[1]:>11} | {r[2]:>10}{r[3]:>8.2f}{r[4]:>7.0f} | {r[5]:>12}{r[6]:>8.2f}{r[7]:>7.0f} |"
          f" {r[8]:>10}{r[9]:>8.2f}{r[10]:>7.0f}")
total = [sum(r[i] for r in rows) for i in range(1, 11)]
print(f"{'total':<16}{total[0]:>11} | {total[1]:>10}{total[2]:>8.2f}{max(r[4] for r in rows):>7.0f} |"
      f" {total[4]:>12}{total[5]:>8.2f}{max(r[7] for r in rows):>7.0f} |"
      f" {total[7]:>10}{total[8]:>8.2f}{max(r[10] for r in rows):>7.0f}")
print("(sizes in bytes; times are medians of", runs, "runs in turns, zopflipng one run; MiB is peak memory)")

def decode_beside(path, label, reference):
    """load_image on a file beside the format's reference decoder: hyperfine medians, peak memory."""
    ours = [decode, path]
    sh("hyperfine", "-N", "--warmup", "2", "--runs", "15", "--export-json", "decode.json",
       " ".join(ours), " ".join(reference))
    for result, argv, name in zip(json.load(open("decode.json"))["results"], [ours, reference], ["load_image", label]):
        print(f"{name:<12} median {result['median'] * 1000:8.1f} ms   peak {timed(argv)[1]:6.0f} MiB")

print("\ndecoding a 4000 x 3000 JPEG ...", flush=True)
sh("convert", "photo.png", "-quality", "90", "photo.jpeg")
decode_beside("photo.jpeg", "djpeg", ["djpeg", "-outfile", "/dev/null", "photo.jpeg"])

# ImageMagick writes per-component run-length scan lines, as most HDR writers do.
print("\ndecoding a 4000 x 3000 Radiance HDR ...", flush=True)
sh("convert", "photo.png", "photo.hdr")
decode_beside("photo.hdr", "convert", ["convert", "photo.hdr", "null:"])
PY
