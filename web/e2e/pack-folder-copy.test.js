// "Copy to a folder" with a folder selected, run through the pack's own scripts against the real
// core: the copy is made hidden and takes the folder's name only once its files are copied, so a
// copy that failed or was stopped leaves nothing under the name.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startTestHost, waitUntil } from './harness.js';
import { draft_filling, worker_runner } from './pack-worker.js';

let host;

before(async () => {
  host = await startTestHost();
});

after(async () => {
  await host?.stop();
});

const run_worker = worker_runner(() => host);
const copy = (input, output_dir) => run_worker('copy_to_folder', { input_paths: [input], output_dir });

// Outside the host's folder, which goes when a test stops the host.
function scratch(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'quillmarsh-copy-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Files no copy can read, made without special rights.
const FIFO = Symbol('fifo');
const SOCKET = Symbol('socket');
const DANGLING = Symbol('dangling link');

// Makes `entries` (relative path -> content, a Buffer or text, or one of the kinds above) below `root`.
function make_tree(root, entries) {
  mkdirSync(root, { recursive: true });
  for (const [rel, content] of Object.entries(entries)) {
    const p = path.join(root, rel);
    mkdirSync(path.dirname(p), { recursive: true });
    if (content === FIFO) execFileSync('mkfifo', [p]);
    else if (content === SOCKET) execFileSync('python3', ['-c', 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])', p]);
    else if (content === DANGLING) symlinkSync(path.join(root, 'nowhere'), p);
    else writeFileSync(p, content);
  }
}

// Relative path -> bytes of every regular file below `root`.
function files_below(root) {
  const out = {};
  for (const rel of readdirSync(root, { recursive: true })) {
    const p = path.join(root, rel);
    if (statSync(p, { throwIfNoEntry: false })?.isFile()) out[rel] = readFileSync(p);
  }
  return out;
}

const regular = (entries) => Object.fromEntries(Object.entries(entries).filter(([, c]) => typeof c !== 'symbol'));
const hidden_in = (dir) => (existsSync(dir) ? readdirSync(dir).filter((n) => n.startsWith('.')) : []);
const errors_of = (result) => result.path_results.filter((r) => r.status === 'error');

// A path below `base` whose full length is `length`, in folders short enough for any file system.
function long_rel(base, length) {
  const parts = [];
  let left = length - base.length - '/f'.length;
  while (left > 0) {
    const part = left > 250 ? 200 : left - 1;
    parts.push('d'.repeat(part));
    left -= part + 1;
  }
  return path.join(...parts, 'f');
}

test('a folder copy in which every file fails leaves no folder, and its messages never name the hidden copy', async (t) => {
  const dir = scratch(t);
  const cases = [
    { name: 'a pipe alone', entries: { pipe: FIFO }, errors: 1, missing: 0 },
    {
      name: 'a pipe, a socket below, a link to nothing and a file whose copy path is too long',
      entries: { pipe: FIFO, 'sub/sock': SOCKET, gone: DANGLING },
      // Its path fits as the source and under the wanted name, but not under the hidden copy's
      // longer name: the core names the hidden folder in its message.
      too_long: true,
      errors: 3,
      missing: 1,
    },
    { name: 'a pipe, into a save-to folder not made yet', entries: { pipe: FIFO }, errors: 1, missing: 0, new_target: true },
  ];
  for (const [i, c] of cases.entries()) {
    const source = path.join(dir, `in${i}`, 'Album');
    make_tree(source, c.entries);
    if (c.too_long) {
      const rel = long_rel(source, 4085);
      make_tree(source, { [rel]: 'too deep' });
    }
    const target = path.join(dir, `out${i}`, ...(c.new_target ? ['new', 'deeper'] : []));
    if (!c.new_target) mkdirSync(target);
    const result = await copy(source, target);
    const { file_ok, file_error, path_not_exist } = result.counter;
    assert.deepEqual({ file_ok, file_error, path_not_exist }, { file_ok: 0, file_error: c.errors, path_not_exist: c.missing }, `${c.name}: ${JSON.stringify(result)}`);
    assert.deepEqual(result.path_results.flatMap((r) => r.dest_paths), [], c.name);
    if (c.new_target) assert.ok(!existsSync(path.join(dir, `out${i}`)), `${c.name}: a folder was made`);
    else assert.deepEqual(readdirSync(target), [], `${c.name}: something was left in the save-to folder`);
    assert.deepEqual(hidden_in(dir), [], `${c.name}: a hidden copy stayed beside the save-to folder`);
    for (const e of errors_of(result)) {
      assert.ok(!e.message.includes('.qm-'), `${c.name}: ${e.src_path}: ${e.message}`);
      assert.ok(e.src_path.startsWith(source + '/'), `${c.name}: ${e.src_path}`);
    }
    if (c.too_long) {
      const e = errors_of(result).find((r) => r.src_path.endsWith('/f'));
      assert.ok(e?.message.includes(path.join(target, 'Album') + '/'), `${c.name}: the message names not the wanted folder: ${e?.message}`);
    }
  }
});

test('a folder copy with a failing file takes its name with the good files at their places', async (t) => {
  const dir = scratch(t);
  const source = path.join(dir, 'in', 'Album');
  const entries = {
    'a.txt': 'the first',
    'b.bin': randomBytes(100 * 1024),
    'pipe': FIFO,
    'sub/c.txt': 'below',
    'sub/deeper/d.bin': randomBytes(5000),
    'sub/empty.txt': '',
  };
  make_tree(source, entries);
  const want = files_below(source);
  assert.deepEqual(Object.keys(want).sort(), Object.keys(regular(entries)).sort());
  const target = path.join(dir, 'out');
  mkdirSync(target);
  const runs = [
    { name: 'Album', listed: ['Album'] },
    { name: 'Album-1', listed: ['Album', 'Album-1'] },
  ];
  for (const r of runs) {
    const result = await copy(source, target);
    const final = path.join(target, r.name);
    assert.deepEqual([result.counter.file_ok, result.counter.file_error], [Object.keys(want).length, 1], JSON.stringify(result));
    assert.deepEqual(readdirSync(target).sort(), r.listed, 'the save-to folder holds other names');
    assert.deepEqual(files_below(final), want, `${r.name} differs from the source`);
    const [e] = errors_of(result);
    assert.equal(e.src_path, path.join(source, 'pipe'));
    assert.ok(!e.message.includes('.qm-'), e.message);
    for (const ok of result.path_results.filter((p) => p.status === 'ok')) {
      assert.deepEqual(ok.dest_paths, [path.join(final, path.relative(source, ok.src_path))], JSON.stringify(ok));
    }
    assert.deepEqual(hidden_in(dir), [], 'a hidden copy stayed beside the save-to folder');
  }
});

test('an empty folder is copied as an empty folder', async (t) => {
  const dir = scratch(t);
  const source = path.join(dir, 'in', 'Album');
  mkdirSync(source, { recursive: true });
  const cases = [
    { name: 'into a folder that is there', target: path.join(dir, 'out'), make: true },
    { name: 'into a folder not made yet', target: path.join(dir, 'new', 'deeper'), make: false },
  ];
  for (const c of cases) {
    if (c.make) mkdirSync(c.target);
    const result = await copy(source, c.target);
    assert.deepEqual([result.counter.file_ok, result.counter.file_error], [0, 0], `${c.name}: ${JSON.stringify(result)}`);
    assert.deepEqual(readdirSync(c.target), ['Album'], c.name);
    assert.deepEqual(readdirSync(path.join(c.target, 'Album')), [], c.name);
    assert.deepEqual(hidden_in(dir), [], `${c.name}: a hidden copy stayed`);
  }
});

test('a folder copy stopped half-way leaves nothing under the wanted name', async (t) => {
  const dir = scratch(t);
  // Big enough that the copy is still running when the program is stopped.
  const source = path.join(dir, 'in', 'Album');
  const count = 60;
  make_tree(source, Object.fromEntries(Array.from({ length: count }, (_, i) => [`part${String(i).padStart(3, '0')}.bin`, randomBytes(3 << 20)])));
  const target = path.join(dir, 'out');
  mkdirSync(target);

  const whole = (folder) => {
    const names = readdirSync(folder);
    return names.length === count && names.every((n) => statSync(path.join(folder, n)).size === 3 << 20);
  };

  // Stops the program while the copy is under way: SIGTERM (a logout), which the program meets by
  // removing the hidden copy, or SIGKILL, which nothing meets. A stop that came only after the copy
  // was whole (a busy machine may let the whole copy pass between two looks) may leave the whole
  // folder: then once more, a few times at most. Answers what the stop left hidden.
  const stop_half_way = async (kill) => {
    const attempts = 5;
    for (let attempt = 0; attempt < attempts; attempt++) {
      // A hidden copy of this attempt with something in it.
      const under_way = draft_filling(target);
      let ended = false;
      const running = copy(source, target)
        .catch((e) => e)
        .finally(() => (ended = true));
      if ((await waitUntil(() => (under_way() ? 'under way' : ended && 'ended'), 'the copy to start')) === 'ended') {
        const done = await running;
        assert.equal(done?.counter?.file_ok, count, `the copy ended without starting: ${done instanceof Error ? done.message : JSON.stringify(done)}`);
      }
      await host.stop({ kill });
      await running;
      host = await startTestHost();
      const named = readdirSync(target).filter((n) => !n.startsWith('.'));
      for (const n of named) assert.ok(whole(path.join(target, n)), `a half folder stayed under ${n}`);
      for (const n of named) rmSync(path.join(target, n), { recursive: true });
      if (named.length === 0) return hidden_in(target);
    }
    assert.fail(`in ${attempts} attempts no stop came before the copy ended`);
  };

  assert.deepEqual(await stop_half_way(false), [], 'SIGTERM left the hidden copy');
  assert.deepEqual(hidden_in(dir), []);

  const left = await stop_half_way(true);
  assert.ok(left.length > 0 && left.every((n) => n.startsWith('.qm-')), `SIGKILL left ${left.join(', ')}`);

  // The next copy into the folder takes the name, whole, and removes what the killed one left.
  const again = await copy(source, target);
  assert.deepEqual([again.counter.file_ok, again.counter.file_error], [count, 0], JSON.stringify(again.counter));
  assert.deepEqual(readdirSync(target), ['Album']);
  assert.deepEqual(files_below(path.join(target, 'Album')), files_below(source));
  assert.deepEqual(hidden_in(dir), []);
});
