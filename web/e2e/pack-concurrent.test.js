// Shipped functions run several at once into one folder, as the window runs every task the user
// starts: the pack's own scripts, their core commands answered by the test host, all four runs
// in flight together so that each one's steps fall between the others'.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startTestHost, waitUntil } from './harness.js';
import { draft_filling, worker_runner } from './pack-worker.js';

let host;
let home;

before(async () => {
  host = await startTestHost();
  home = path.join(host.home, 'home');
});

after(async () => {
  await host?.stop();
});

const run_worker = worker_runner(() => host);

const outputs_of = (result) => result.path_results.flatMap((r) => r.dest_paths);
const run = (cmd, args) => execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'] });

test('four runs writing the same names into one folder at once keep four outputs', async () => {
  const dir = path.join(home, 'inputs');
  mkdirSync(dir);
  const svg = path.join(dir, 'pic.svg');
  writeFileSync(svg, '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="5" fill="red"/></svg>');
  const png = path.join(dir, 'logo.png');
  run('convert', ['-size', '40x30', 'xc:white', '-fill', 'black', '-draw', 'rectangle 10,5 29,24', '-define', 'png:compression-level=0', png]);
  const text = path.join(dir, 'notes.txt');
  writeFileSync(text, 'the notes');
  const big = Buffer.alloc(2500);
  for (let i = 0; i < big.length; i++) big[i] = (i * 31) & 0xff;
  writeFileSync(path.join(dir, 'big.bin'), big);

  const cases = [
    { folder: 'svg_to_png', input: svg, params: { width: 24, height: 24 }, names: ['pic.png', 'pic-1.png', 'pic-2.png', 'pic-3.png'] },
    { folder: 'image_to_svg', input: png, params: {}, names: ['logo.svg', 'logo-1.svg', 'logo-2.svg', 'logo-3.svg'] },
    { folder: 'png_optimize', input: png, params: {}, names: ['logo.png', 'logo-1.png', 'logo-2.png', 'logo-3.png'] },
    { folder: 'copy_to_folder', input: text, params: {}, names: ['notes.txt', 'notes-1.txt', 'notes-2.txt', 'notes-3.txt'] },
    { folder: 'split_file', input: path.join(dir, 'big.bin'), params: { chunk_size: 1000 }, names: ['big.bin.001', 'big-1.bin.001', 'big-2.bin.001', 'big-3.bin.001'] },
  ];
  for (const c of cases) {
    // What one run alone writes, to hold the four against.
    const alone = path.join(home, c.folder + '-alone');
    const [want] = outputs_of(await run_worker(c.folder, { input_paths: [c.input], output_dir: alone, ...c.params }));
    const target = path.join(home, c.folder);
    const results = await Promise.all([1, 2, 3, 4].map(() => run_worker(c.folder, { input_paths: [c.input], output_dir: target, ...c.params })));
    for (const r of results) assert.deepEqual([r.status, r.counter.file_ok, r.counter.file_error], ['ok', 1, 0], JSON.stringify(r));
    const written = results.flatMap(outputs_of);
    const pieces = c.folder === 'split_file' ? 3 : 1;
    assert.equal(new Set(written).size, 4 * pieces, `${c.folder}: ${written.join(', ')}`);
    assert.deepEqual(readdirSync(target).sort(), written.map((f) => path.basename(f)).sort(), `${c.folder} left other files`);
    for (const name of c.names) assert.ok(written.includes(path.join(target, name)), `${c.folder}: no ${name} in ${written.join(', ')}`);
    if (pieces === 1) {
      for (const f of written) assert.ok(readFileSync(f).equals(readFileSync(want)), `${f} differs from a run alone`);
    } else {
      for (const base of ['big.bin', 'big-1.bin', 'big-2.bin', 'big-3.bin']) {
        const joined = Buffer.concat(['001', '002', '003'].map((n) => readFileSync(path.join(target, `${base}.${n}`))));
        assert.ok(joined.equals(big), base);
      }
    }
  }
});

test('a file saved under the chosen name just before the output is put there is kept', async () => {
  const dir = path.join(home, 'late');
  mkdirSync(dir);
  const svg = path.join(dir, 'pic.svg');
  writeFileSync(svg, '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><circle cx="4" cy="4" r="3"/></svg>');
  const target = path.join(home, 'late-out');
  mkdirSync(target);
  const cases = [
    { folder: 'svg_to_png', input: svg, name: 'pic.png', taken: 'pic-1.png' },
    { folder: 'copy_to_folder', input: svg, name: 'pic.svg', taken: 'pic-1.svg' },
    { folder: 'hash_files', input: svg, name: 'sums.txt', taken: 'sums-1.txt', output_file: path.join(target, 'sums.txt') },
  ];
  for (const c of cases) {
    const user = path.join(target, c.name);
    // The worker has chosen its name; the user saves a file under it before the output lands.
    const place_user_file = async (command, params) => {
      if (command === 'file.write_to_unused_path' && params.params.output_file === user) writeFileSync(user, "the user's own");
    };
    const where = c.output_file ? { output_file: c.output_file } : { output_dir: target };
    const result = await run_worker(c.folder, { input_paths: [c.input], ...where }, place_user_file);
    assert.equal(result.counter.file_error, 0, JSON.stringify(result));
    assert.equal(readFileSync(user, 'utf8'), "the user's own", c.folder);
    assert.deepEqual(outputs_of(result).filter((f) => f.startsWith(target)), [path.join(target, c.taken)], c.folder);
  }
  assert.deepEqual(readdirSync(target).filter((n) => n.startsWith('.')), [], 'a temporary file stayed behind');
});

test('an unpack stopped half-way or of a broken archive leaves no folder under the wanted name', async () => {
  // Outside the host's folder, which goes with the host.
  const dir = mkdtempSync(path.join(tmpdir(), 'quillmarsh-unzip-'));
  try {
    // Big enough that the unpack is still running when the program is stopped.
    const archive = path.join(dir, 'big.zip');
    execFileSync('python3', ['-c', [
      'import sys, zipfile, os',
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:",
      '    for i in range(150): z.writestr("big/part%03d.bin" % i, os.urandom(3 << 20))',
    ].join('\n'), archive]);
    const broken = path.join(dir, 'broken.zip');
    writeFileSync(broken, readFileSync(archive).subarray(0, 1 << 20));

    const target = path.join(dir, 'unpacked');
    mkdirSync(target);
    const failed = await run_worker('unzip', { input_paths: [broken], output_dir: target });
    assert.deepEqual([failed.counter.file_ok, failed.counter.file_error], [0, 1], JSON.stringify(failed));
    assert.deepEqual(readdirSync(target), [], 'a broken archive left a folder');

    // Stopped (SIGTERM, as a logout ends the program) while the unpack is under way. A stop that
    // came only after the archive was whole (a busy machine may let the whole unpack pass between
    // two looks) may leave the whole folder: then once more, a few times at most.
    const attempts = 5;
    let stopped_half_way = false;
    for (let attempt = 0; attempt < attempts && !stopped_half_way; attempt++) {
      // A hidden folder of this attempt with something in it; it may be renamed between two looks.
      const under_way = draft_filling(target);
      let ended = false;
      const running = run_worker('unzip', { input_paths: [archive], output_dir: target })
        .catch((e) => e)
        .finally(() => (ended = true));
      // An unpack that ended whole before a look saw it counts as a stop that came too late.
      if ((await waitUntil(() => (under_way() ? 'under way' : ended && 'ended'), 'the unpack to start')) === 'ended') {
        const whole = await running;
        assert.equal(whole?.counter?.file_ok, 1, `the unpack ended without starting: ${whole instanceof Error ? whole.message : JSON.stringify(whole)}`);
      }
      await host.stop();
      await running;
      host = await startTestHost();
      home = path.join(host.home, 'home');
      const named = readdirSync(target).filter((n) => !n.startsWith('.'));
      for (const n of named) assert.equal(readdirSync(path.join(target, n, 'big')).length, 150, `a half folder stayed under ${n}`);
      stopped_half_way = named.length === 0;
      for (const n of named) rmSync(path.join(target, n), { recursive: true });
    }
    assert.ok(stopped_half_way, `in ${attempts} attempts no stop came before the unpack ended`);

    // The next run takes the name, whole, and leaves nothing hidden beside it.
    const again = await run_worker('unzip', { input_paths: [archive], output_dir: target });
    assert.deepEqual(again.path_results.flatMap((r) => r.dest_paths), [path.join(target, 'big')], JSON.stringify(again));
    assert.deepEqual(readdirSync(target), ['big']);
    assert.equal(readdirSync(path.join(target, 'big', 'big')).length, 150);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
