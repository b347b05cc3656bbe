#!/usr/bin/env bash
# Speed, peak memory and output size of "file.svg_to_png" beside rsvg-convert, and of
# "file.image_to_svg" beside potrace -s (black and white) or on its own (colour), on data made
# here; and what the render helper costs on its own (its start on an empty drawing, beside a small
# C program, with hyperfine). Each pair runs in turns; the table shows medians.
# Usage: bench/svg_bench.sh [RUNS (default 7)]
set -euo pipefail
cd "$(dirname "$0")/.."
ipc="$PWD/build/quillmarsh-ipc"
source scripts/lib/isolated_env.sh
export QUILLMARSH_LOG=off

PYTHONPATH="$PWD/bench/lib" python3 - "$ipc" "$work" "${1:-7}" "$PWD/build/quillmarsh-svg-render" <<'PY'
import json, math, os, random, statistics, subprocess, sys
from paired import measure

ipc, work, runs, helper = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
os.chdir(work)
random.seed(7)

def in_turns(*commands):
    """Median seconds and peak MiB of each command, the commands run one after another per round."""
    samples = [[] for _ in commands]
    for _ in range(runs):
        for i, argv in enumerate(commands):
            samples[i].append(measure(argv)[:2])
    return [(statistics.median(s for s, _ in runs_), max(m for _, m in runs_)) for runs_ in samples]

def call(command, params):
    return [ipc, "action_call", command, json.dumps(params)]

def size(path):
    return os.path.getsize(path)

# --- data ---------------------------------------------------------------------------------
def write(name, text):
    open(name, "w").write(text)
    return name

ns = 'xmlns="http://www.w3.org/2000/svg"'
icons = [
    write("icon-home.svg", f'<svg {ns} viewBox="0 0 24 24"><path d="M3 10.5 12 3l9 7.5V21a1 1 0 0 1-1 1h-5v-7H9v7H4a1 1 0 0 1-1-1z" fill="#335"/></svg>'),
    write("icon-gear.svg", f'<svg {ns} viewBox="0 0 24 24"><defs><linearGradient id="g"><stop offset="0" stop-color="#f80"/><stop offset="1" stop-color="#c20"/></linearGradient></defs>'
          + "".join(f'<rect x="11" y="1" width="2" height="5" fill="url(#g)" transform="rotate({a} 12 12)"/>' for a in range(0, 360, 45))
          + '<circle cx="12" cy="12" r="7" fill="url(#g)"/><circle cx="12" cy="12" r="3" fill="#fff"/></svg>'),
    write("icon-badge.svg", f'<svg {ns} viewBox="0 0 24 24"><circle cx="12" cy="12" r="11" fill="#2a7" stroke="#053" stroke-width="1.5"/>'
          '<path d="M6.5 12.5l3.5 3.5 7.5-8" fill="none" stroke="#fff" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round"/></svg>'),
]
paths = []
for _ in range(10000):
    x, y = random.uniform(0, 1000), random.uniform(0, 1000)
    points = [(x, y)]
    for _ in range(random.randint(3, 9)):
        x += random.uniform(-25, 25); y += random.uniform(-25, 25)
        points.append((x, y))
    d = "M" + " L".join(f"{px:.1f} {py:.1f}" for px, py in points)
    if random.random() < 0.5:
        paths.append(f'<path d="{d}Z" fill="#{random.randrange(1 << 24):06x}" fill-opacity="0.6"/>')
    else:
        paths.append(f'<path d="{d}" fill="none" stroke="#{random.randrange(1 << 24):06x}" stroke-width="{random.uniform(0.5, 3):.1f}"/>')
map_svg = write("map-10000-paths.svg", f'<svg {ns} viewBox="0 0 1000 1000"><rect width="1000" height="1000" fill="#eef"/>' + "".join(paths) + "</svg>")

subprocess.run(["convert", "-size", "1024x768", "-seed", "7", "plasma:fractal", "-blur", "0x1", "photo.png"], check=True)
# A line drawing: large shapes with holes and a field of small round and slanted ones.
dots = []
for i in range(400):
    x, y = 40 + (i % 40) * 24, 660 + (i // 40) * 10
    dots += ["-draw", f"circle {x},{y} {x + 2 + i % 4},{y}"] if i % 2 else ["-draw", f"polygon {x},{y} {x + 9},{y - 4} {x + 12},{y + 3}"]
subprocess.run(["convert", "-size", "1024x768", "xc:white", "-fill", "black",
                "-draw", "circle 300,330 300,70", "-draw", "rectangle 620,90 940,570",
                "-fill", "white", "-draw", "circle 300,330 300,210", "-draw", "polygon 700,150 900,350 700,550",
                "-fill", "black", "-draw", "ellipse 300,330 60,30 0,360"] + dots + ["bitmap.png"], check=True)
subprocess.run(["convert", "bitmap.png", "-threshold", "50%", "bitmap.pbm"], check=True)
for icon in icons:
    subprocess.run(["rsvg-convert", "-w", "256", "-h", "256", icon, "-o", icon[:-4] + "-256.png"], check=True)

# --- runs ---------------------------------------------------------------------------------
rows = []
for svg in icons + [map_svg]:
    for side in (256, 2048):
        ours, ref = in_turns(call("file.svg_to_png", {"input_file": svg, "output_file": "ours.png", "width": side, "height": side}),
                             ["rsvg-convert", "-w", str(side), "-h", str(side), svg, "-o", "ref.png"])
        rows.append((f"svg_to_png {svg[:-4]} {side}", ours, size("ours.png"), "rsvg-convert", ref, size("ref.png")))

# About 884 KB of small styled shapes in groups, drawn at its own size: the style pass over the
# whole drawing shows here.
shapes = []
while sum(map(len, shapes)) < 884 * 1024:
    group = [f'<g transform="translate({random.uniform(0, 900):.1f} {random.uniform(0, 900):.1f})">']
    for _ in range(10):
        x, y, c = random.uniform(0, 90), random.uniform(0, 90), random.choice("ab")
        group.append(f'<rect class="{c}" x="{x:.1f}" y="{y:.1f}" width="{random.uniform(2, 10):.1f}" height="{random.uniform(2, 10):.1f}" style="fill:#{random.randrange(1 << 24):06x}"/>'
                     if random.random() < 0.5 else
                     f'<path class="{c}" d="M{x:.1f} {y:.1f} l{random.uniform(-9, 9):.1f} {random.uniform(-9, 9):.1f} l{random.uniform(-9, 9):.1f} {random.uniform(-9, 9):.1f}z"/>')
    shapes.append("".join(group) + "</g>")
styled = write("styled-884kb.svg", f'<svg {ns} viewBox="0 0 1000 1000" width="1000" height="1000"><style>.a{{fill:#48c}} .b{{stroke:#c42;stroke-width:1.5}}</style>'
               + "".join(shapes) + "</svg>")
ours, ref = in_turns(call("file.svg_to_png", {"input_file": styled, "output_file": "ours.png"}), ["rsvg-convert", styled, "-o", "ref.png"])
rows.append(("svg_to_png styled-884kb own size", ours, size("ours.png"), "rsvg-convert", ref, size("ref.png")))

# Drawings whose filter results reserve GiB of surfaces and write a few MiB of them.
def filter_results(results, side):
    floods = "".join(f'<feFlood x="{i * 7 % side}" y="{i * 13 % side}" width="8" height="8" flood-color="#{i * 2654435761 % 0xffffff:06x}" result="r{i}"/>'
                     for i in range(results))
    merge = "".join(f'<feMergeNode in="r{i}"/>' for i in range(results - 8, results))
    return write(f"filters-{results}x{side}.svg", f'<svg {ns} width="{side}" height="{side}"><filter id="f" filterUnits="userSpaceOnUse" x="0" y="0" '
                 f'width="{side}" height="{side}">{floods}<feMerge>{merge}</feMerge></filter><rect width="{side}" height="{side}" fill="none" filter="url(#f)"/></svg>')
for results, side in ((80, 4096), (200, 2048), (1000, 1024)):
    svg = filter_results(results, side)
    ours, ref = in_turns(call("file.svg_to_png", {"input_file": svg, "output_file": "ours.png"}), ["rsvg-convert", svg, "-o", "ref.png"])
    rows.append((f"svg_to_png {svg[:-4]}", ours, size("ours.png"), "rsvg-convert", ref, size("ref.png")))

# The helper's own start on an empty drawing, beside a C program that does nothing and one that
# draws the same drawing with librsvg and cairo alone (what any program that draws with them
# pays); hyperfine subtracts the shell that redirects.
write("empty.svg", f'<svg {ns} width="1" height="1"/>')
subprocess.run(["cc", "-O2", "-x", "c", "-", "-o", "nothing"], input=b"int main(void) { return 0; }\n", check=True)
draw_c = rb"""#include <librsvg/rsvg.h>
#include <unistd.h>
static cairo_status_t out(void *c, const unsigned char *d, unsigned n) { return write(1, d, n) == (ssize_t)n ? 0 : CAIRO_STATUS_WRITE_ERROR; }
int main(void) {
  static char buf[1 << 16]; ssize_t n = read(0, buf, sizeof buf); GError *e = 0;
  RsvgHandle *h = rsvg_handle_new_from_data((guint8 *)buf, n, &e); if (!h) return 1;
  cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1); cairo_t *cr = cairo_create(s);
  RsvgRectangle vp = {0, 0, 1, 1}; rsvg_handle_render_document(h, cr, &vp, &e);
  return cairo_surface_write_to_png_stream(s, out, 0) != 0;
}
"""
subprocess.run(["sh", "-c", "cc -O2 -x c - -o draw-c $(pkg-config --cflags --libs librsvg-2.0 cairo)"], input=draw_c, check=True)
starts = [f'"{helper}" 1 1 < empty.svg > empty.png', "./nothing < empty.svg > empty.png", "./draw-c < empty.svg > empty.png"]
subprocess.run(["hyperfine", "-w", "5", "-r", str(max(runs, 50)), "--export-json", "starts.json", *starts], check=True, capture_output=True)
medians = [r["median"] for r in json.load(open("starts.json"))["results"]]
rows.append(("render helper start, empty 1x1 drawing", (medians[0], 0.0), 0, "C, nothing", (medians[1], 0.0), 0))
rows.append(("  the same", (medians[0], 0.0), 0, "C, librsvg", (medians[2], 0.0), 0))

ours, ref = in_turns(call("file.image_to_svg", {"input_file": "bitmap.png", "output_file": "ours.svg"}),
                     ["potrace", "-s", "bitmap.pbm", "-o", "ref.svg"])
rows.append(("image_to_svg binary 1024x768", ours, size("ours.svg"), "potrace -s", ref, size("ref.svg")))

for name in ["photo.png"] + [icon[:-4] + "-256.png" for icon in icons]:
    (ours,) = in_turns(call("file.image_to_svg", {"input_file": name, "output_file": "ours.svg", "color_colorful": True}))
    rows.append((f"image_to_svg colour {name[:-4]}", ours, size("ours.svg"), "", None, None))

print(f"\n{'command':40} {'ours s':>7} {'MiB':>6} {'bytes':>9}  {'reference':13} {'ref s':>7} {'MiB':>6} {'bytes':>9} {'ratio':>6}")
for name, (t, mem), out, ref_name, ref, ref_out in rows:
    line = f"{name:40} {t:7.3f} {mem:6.1f} {out:9d}"
    if ref:
        line += f"  {ref_name:13} {ref[0]:7.3f} {ref[1]:6.1f} {ref_out:9d} {t / ref[0]:6.2f}"
    print(line)
print(f"\nmedians of {runs} runs in turns, each a whole process (ours: quillmarsh-ipc); MiB = peak resident memory;"
      "\nratio = our time / reference time; bytes = size of the file written")
PY
