#!/usr/bin/env bash
# The file and text commands end to end through build/quillmarsh-ipc: each call's reply or
# rejection against the expected one, and a split and join round trip of a 2,500,000-byte file.
set -euo pipefail
cd "$(dirname "$0")/../.."
ipc="$PWD/build/quillmarsh-ipc"
source scripts/lib/isolated_env.sh
export TZ=UTC QUILLMARSH_LOG=off

python3 - "$ipc" "$work" <<'PY'
import json, os, random, subprocess, sys

ipc, work = sys.argv[1], sys.argv[2]
os.chdir(work)
random.seed(5)
data = bytes(random.getrandbits(8) for _ in range(2_500_000))
open("big.zip", "wb").write(data)
open("abc.txt", "w").write("abc")
os.makedirs("tree/sub", exist_ok=True)
for name in ("tree/a.tmp", "tree/sub/b.tmp", "tree/keep.txt"):
    open(name, "w").write("12")

ok = lambda content, paths=(), message="": {"ok": {"content": content, "message": message, "output_paths": list(paths), "status": "ok"}}
err = lambda text: {"err": text}
P = lambda rel: os.path.join(work, rel)

cases = [
    ("text.replace", {"text": "ab", "map": {"b": "c", "a": "b"}}, ok("cc")),
    ("text.replace", {"text": "ab", "map": {"a": "x", "b": 5}}, err("map value must be a string")),
    ("text.replace_words", {"text": "cat catalog cat.", "map": {"cat": "dog"}}, ok("dog catalog dog.")),
    ("text.regex.extract", {"text": "a 12-34 b", "pattern": r"(\d+)-(\d+)", "captures": [0, 2, 1]}, ok(["12-34", "34", "12"])),
    ("text.regex.extract", {"text": "ac", "pattern": "a(b)?c", "captures": [1]}, err("capture index out of range")),
    ("text.regex.find_all", {"text": "a1b22c333", "pattern": r"\d+"}, ok(["1", "22", "333"])),
    ("text.regex.find_all", {"pattern": "a"}, err("`text` is required")),
    ("text.regex.match", {"text": "x", "patterns": ["x", "("]}, ok(True)),
    ("text.regex.match", {"text": "x", "patterns": []}, err("Missing `patterns` or `pattern` parameter")),
    ("text.split", {"text": "a,,b", "separator": ","}, ok(["a", "", "b"])),
    ("text.datetime.split", {"datetime": "2024-03-05T10:20:30+08:00"},
     ok({"timezone": "+08:00", "{day}": "05", "{hour}": "10", "{minute}": "20", "{month}": "03", "{second}": "30", "{year}": "2024"})),
    ("text.datetime.split", {"datetime": "2024:03:05 10:20:30"}, err("Invalid date format")),
    ("file.binary.split", {"input_file": P("big.zip"), "output_dir": P("parts")},
     ok(None, [P("parts/big.zip.001"), P("parts/big.zip.002"), P("parts/big.zip.003")])),
    ("file.binary.split", {"input_file": P("big.zip"), "chunk_size": 1.5, "output_dir": P("parts")}, err("chunk_size must be an integer")),
    ("file.binary.join", {"input_file": P("parts/big.zip.001"), "output_file": P("joined.zip")}, ok(None, [P("joined.zip")])),
    ("file.binary.join", {"input_file": P("big.zip")}, err("Not found .001 file")),
    ("file.hash", {"input_file": P("abc.txt")}, ok("900150983cd24fb0d6963f7d28e17f72")),
    ("file.hash", {"input_file": P("missing"), "hash_type": "SHA256"}, err("Invalid hash type: 'SHA256'")),
    ("file.read", {"input_file": P("abc.txt"), "format": "bytes"}, ok([97, 98, 99])),
    ("file.read", {"input_file": P("tree")}, err(f"File not found: '{P('tree')}'")),
    ("file.write", {"output_file": P("w/x.bin"), "format": "bytes", "content": [256, -1, 65, "a"]}, ok(True, [P("w/x.bin")])),
    ("file.write", {"output_file": P("w/y.bin"), "format": "base64", "content": "YR=="}, err("Invalid last symbol 82, offset 1.")),
    ("file.get_name", {"input_file": "/tmp/x.tar.gz"}, ok("x.tar.gz")),
    ("file.get_name", {"input_file": "/"}, err("Invalid file name")),
    ("file.get_extension", {"input_file": "/tmp/README"}, ok("")),
    ("file.copy", {"input_file": P("abc.txt"), "output_file": P("abc.txt")}, err("File exists (os error 17)")),
    ("file.copy", {"input_file": P("abc.txt"), "output_file": P("copy/abc.txt")}, ok(True, [P("copy/abc.txt")])),
    ("file.rename", {"input_file": P("copy/abc.txt"), "output_file": P("moved/abc.txt")}, ok(True, [P("moved/abc.txt")])),
    ("path.rename", {"input_file": P("nope"), "output_file": P("x")}, err("No such file or directory (os error 2)")),
    ("file.write_to_unused_path", {"command": "file.copy", "params": {"input_file": P("abc.txt"), "output_file": P("moved/abc.txt")}}, ok(True, [P("moved/abc-1.txt")])),
    ("file.write_to_unused_path", {"command": "file.write", "params": {"output_file": P("moved/abc.txt"), "content": "new"}}, ok(True, [P("moved/abc-2.txt")])),
    ("file.write_to_unused_path", {"command": "shell.touch", "params": {"output_file": P("moved/t")}}, err("Not a command that writes an output: shell.touch")),
    ("file.move_to_unused_path", {"input_file": P("moved/abc-2.txt"), "output_file": P("moved/abc.txt")}, ok(P("moved/abc-3.txt"), [P("moved/abc-3.txt")])),
    ("dir.create_unused", {"dir": P("moved")}, ok(P("moved-1"), [P("moved-1")])),
    ("files.clear", {"input_paths": [P("tree")], "includes": {"name_patterns": [r"\.tmp$"]}}, ok(2, message="2")),
    ("files.clear", {"input_paths": [P("tree")], "includes": {"name_patterns": [5]}}, err("Invalid include name patterns:Number(5)")),
    ("file.count_files", {"input_paths": [P("abc.txt")]},
     ok({P("abc.txt"): {"dir_quantity": 0, "file_quantity": 1, "file_quantity_of_types": {"txt": 1}, "file_size_of_types": {"txt": 3}, "file_size_sum": 3, "file_type_quantity": 1},
         "total": {"dir_quantity": 0, "file_quantity": 1, "file_quantity_of_types": {"txt": 1}, "file_size_of_types": {"txt": 3}, "file_size_sum": 3, "file_type_quantity": 1}})),
    ("file.count_files", {}, err("`input_paths` is required")),
    ("file.info.basic", {"input_file": P("missing")}, err("File not found")),
    ("file.info.metadata", {"input_file": P("missing")}, err("Path not exist.")),
]

lines = "".join(json.dumps(["action_call", c, json.dumps(p)]) + "\n" for c, p, _ in cases)
run = subprocess.run([ipc, "batch"], input=lines, capture_output=True, text=True)
replies = run.stdout.splitlines()
passed = failed = 0

def check(name, good, detail=""):
    global passed, failed
    if good:
        passed += 1
    else:
        failed += 1
        print(f"FAIL {name} {detail}")

for (command, params, expected), line in zip(cases, replies + [None] * len(cases)):
    got = json.loads(line) if line else {"err": "<no reply>"}
    if "ok" in got:
        got["ok"] = json.loads(got["ok"])
    check(command, got == expected, f"{json.dumps(params)}\n  expected {expected}\n  got      {got}")

check("split and join round trip", open("joined.zip", "rb").read() == data)
check("split part sizes", [os.path.getsize(f"parts/big.zip.{n:03}") for n in (1, 2, 3)] == [1048576, 1048576, 402848])
check("bytes written", open("w/x.bin", "rb").read() == b"\0\0A\0")
check("outputs beside taken names", sorted(os.listdir("moved")) == ["abc-1.txt", "abc-3.txt", "abc.txt"] and open("moved/abc-3.txt").read() == "new")
check("cleared files", not os.path.exists("tree/sub/b.tmp") and os.path.exists("tree/keep.txt"))
print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
PY
