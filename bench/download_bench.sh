#!/usr/bin/env bash
# "http.download_file" of a large body from the local fake release server (HTTPS, and plain HTTP)
# against `curl -o` from the same server: the two run in turns, medians of the wall times and the
# peak resident memory of each command; a small body is fetched too, to show memory does not grow
# with the body. Usage: bench/download_bench.sh [SIZE_MIB (default 1024)] [RUNS (default 5)]
# Needs about twice SIZE_MIB of free space in $TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
ipc="$PWD/build/quillmarsh-ipc"
server_script="$PWD/tests/fixtures/release_server.py"
source scripts/lib/isolated_env.sh
export QUILLMARSH_LOG=off

python3 - "$ipc" "$server_script" "$work" "${1:-1024}" "${2:-5}" <<'PY'
import json, os, statistics, subprocess, sys, time

ipc, script, work, size_mib, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
os.chdir(work)

def start_server(plain):
    state = os.path.join(work, "plain" if plain else "tls")
    proc = subprocess.Popen(["python3", script, state] + (["--plain"] if plain else []), stdout=subprocess.PIPE, text=True)
    url = proc.stdout.readline().strip()
    with open(os.path.join(state, "routes.json"), "w") as f:
        json.dump({"/big.bin": {"body_size": size_mib << 20}, "/small.bin": {"body_size": 16 << 20}}, f)
    return proc, url, os.path.join(state, "ca.pem")

def run_once(argv, env, out):
    if os.path.exists(out):
        os.remove(out)
    os.sync()
    start = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", "time.out"] + argv, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    if r.returncode != 0:
        sys.exit(f"failed: {argv}: {r.stderr}")
    return seconds, int(open("time.out").read().split()[-1]) / 1024

def commands(url, ca, path, out):
    env = dict(os.environ, QUILLMARSH_CA_FILE=ca)
    ours = [ipc, "action_call", "http.download_file", json.dumps({"url": url + path, "output_file": out + ".ours"})]
    curl = ["curl", "-sS", "--fail", "--cacert", ca, "-o", out + ".curl", url + path]
    return (ours, env, out + ".ours"), (curl, env, out + ".curl")

rows = []
for plain in (False, True):
    proc, url, ca = start_server(plain)
    try:
        label = "http" if plain else "https"
        (ours, env, ours_out), (curl, _, curl_out) = commands(url, ca, "/big.bin", os.path.join(work, "big"))
        times, mems, ref_times, ref_mems = [], [], [], []
        for i in range(runs):
            # In turns, so that a change in the machine's load falls on both alike.
            t, m = run_once(ours, env, ours_out); times.append(t); mems.append(m)
            t, m = run_once(curl, env, curl_out); ref_times.append(t); ref_mems.append(m)
        if subprocess.run(["cmp", "-s", ours_out, curl_out]).returncode != 0:
            sys.exit("our file differs from curl's")
        if os.path.getsize(ours_out) != size_mib << 20:
            sys.exit("short file")
        (small, env, small_out), _ = commands(url, ca, "/small.bin", os.path.join(work, "small"))
        _, small_mem = run_once(small, env, small_out)
        rows.append((f"{label} {size_mib} MiB", statistics.median(times), max(mems), statistics.median(ref_times), max(ref_mems), small_mem))
        for f in (ours_out, curl_out, small_out):
            os.remove(f)
    finally:
        proc.kill()

print(f"\n{'download':16} {'ours s':>8} {'ours MiB':>9} {'curl -o s':>10} {'curl MiB':>9} {'ratio':>6} {'ours MiB (16 MiB body)':>24}")
for name, t, mem, rt, rmem, small_mem in rows:
    print(f"{name:16} {t:8.3f} {mem:9.1f} {rt:10.3f} {rmem:9.1f} {t / rt:6.2f} {small_mem:24.1f}")
print(f"\nmedians of {runs} runs each, in turns; ratio = our time / curl's; MiB = peak resident memory of the command")
PY
