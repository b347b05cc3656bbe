// The function pack shipped in resources/functions, run the way a user runs it: a fresh data folder
// (so the bundle's pack is used), files chosen on the Processor page, the form filled, the run
// started and its outputs checked on disk.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { artifactsDir, launchBrowser, openTaskResult, packagesLoaded, repoRoot, startReleaseServer, startTestHost, watchPolicy } from './harness.js';

let browser;
let host;
let page;
let home;
let violations;

const sha = (kind, file) => createHash(kind).update(readFileSync(file)).digest('hex');
const run = (cmd, args, opts = {}) => execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...opts });

// Pixels of a picture as RGBA bytes, through ImageMagick.
const pixels = (file) => run('convert', [file, '-depth', '8', 'rgba:-'], { maxBuffer: 1 << 28 });

before(async () => {
  browser = await launchBrowser();
  host = await startTestHost();
  home = path.join(host.home, 'home');
  mkdirSync(artifactsDir, { recursive: true });
  page = await (await browser.newContext({ viewport: { width: 800, height: 600 } })).newPage();
  violations = await watchPolicy(page);
  await page.goto(host.url);
  await page.getByRole('button', { name: 'Navigate to Processor page' }).getByText('Processor').waitFor();
  await packagesLoaded(page);
  await page.getByRole('button', { name: 'Navigate to Processor page' }).click();
});

after(async () => {
  const refused = violations?.() ?? [];
  await browser?.close();
  await host?.stop();
  assert.deepEqual(refused, [], "the page's content policy refused something");
});

const bar = () => page.locator('[aria-label="BarQuambs"]');

async function select(files) {
  if (await page.evaluate(() => window.fileProcessor.paths.selected.length)) {
    await page.evaluate(() => window.fileProcessor.pathMethods.clear());
  }
  await host.queueDialogAnswers([files]);
  await page.locator('#file-landing').click();
  for (const f of files) await page.getByText(path.basename(f), { exact: true }).first().waitFor();
}

// Chooses the function by its title, fills the form and runs it; answers the finished task. With
// `default_save_to` the proposed target is kept; `click` names switches to turn; `in_dialog` looks at the result dialog that opens
// at the end of the run before it is closed.
async function run_function(name, title, files, { save_to, default_save_to = false, args = {}, click = [], shot, in_dialog } = {}) {
  await page.goto(host.url + '#/processor');
  await select(files);
  await bar().getByText(title, { exact: true }).click();
  await page.locator('#file_function-form').waitFor();
  if (save_to !== undefined || default_save_to) await page.waitForFunction(() => document.querySelector('#input-save-to-path')?.value);
  if (save_to !== undefined) await page.locator('#input-save-to-path').fill(save_to);
  for (const [key, value] of Object.entries(args)) await page.locator(`#arg-${key}`).fill(String(value));
  for (const text of click) await page.locator('#file_function-form').getByRole('switch', { name: text, exact: true }).click();
  if (shot) await page.screenshot({ path: path.join(artifactsDir, shot) });
  const before = await page.evaluate(() => Object.keys(window.fileTaskManager.tasks).length);
  await page.getByRole('button', { name: 'Run', exact: true }).click();
  await page.waitForURL(/#\/tasks$/);
  await page.waitForFunction(
    ([n, count]) => {
      const tasks = Object.values(window.fileTaskManager.tasks);
      return tasks.length > count && tasks.some((t) => t.function_name === n && !t.status.running && t.result.displayStatus);
    },
    [name, before],
  );
  const task = await page.evaluate((n) => {
    const t = Object.values(window.fileTaskManager.tasks).filter((x) => x.function_name === n).pop();
    return { task_id: t.task_id, progress: t.progress, result: JSON.parse(JSON.stringify(t.result)) };
  }, name);
  // The dialog that opens on the Tasks page at the end of a run is closed for the next one.
  const dialog = await openTaskResult(page, task.task_id);
  if (in_dialog) await in_dialog(dialog);
  await dialog.getByRole('button', { name: 'Close' }).click();
  await dialog.waitFor({ state: 'detached' });
  return task;
}

function assert_ok(task) {
  assert.equal(task.result.displayStatus.isOk, true, JSON.stringify(task.result));
  assert.equal(task.result.counter.file_error, 0, JSON.stringify(task.result.path_results));
}

test('a fresh application lists the functions that fit each selection', async () => {
  const cases = [
    { file: 'photo.jpg', make: (f) => run('convert', ['-size', '8x8', 'xc:red', f]), has: ['Convert to PNG', 'Rename photos by date taken'], lacks: ['Optimise PNG', 'Unpack ZIP archives'] },
    { file: 'image.png', make: (f) => run('convert', ['-size', '8x8', 'xc:blue', f]), has: ['Optimise PNG', 'Trace to SVG'], lacks: ['Render SVG to PNG'] },
    { file: 'drawing.svg', make: (f) => writeFileSync(f, '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>'), has: ['Render SVG to PNG'], lacks: ['Optimise PNG'] },
    { file: 'bundle.zip', make: (f) => run('zip', ['-q', '-j', f, path.join(repoRoot, 'README.md')]), has: ['Unpack ZIP archives', 'Write digests'], lacks: ['Join pieces'] },
    { file: 'notes.txt', make: (f) => writeFileSync(f, 'hi'), has: ['Rename by pattern', 'Extract text matches', 'Split into pieces'], lacks: ['Clear files'] },
    { file: 'folder', make: (f) => mkdirSync(f), has: ['Clear files', 'Count files by type', 'Copy to a folder'], lacks: ['Split into pieces'] },
  ];
  const selections = path.join(home, 'selections');
  mkdirSync(selections);
  for (const c of cases) {
    const file = path.join(selections, c.file);
    c.make(file);
    await page.goto(host.url + '#/processor');
    await select([file]);
    for (const title of c.has) await bar().getByText(title, { exact: true }).waitFor();
    for (const title of c.lacks) assert.equal(await bar().getByText(title, { exact: true }).count(), 0, `${title} for ${c.file}`);
  }
});

test('rename, copy, split and join, digests', async () => {
  const dir = path.join(home, 'basic');
  mkdirSync(path.join(dir, 'tree', 'sub'), { recursive: true });
  writeFileSync(path.join(dir, 'a.txt'), 'alpha');
  writeFileSync(path.join(dir, 'b.txt'), 'beta');
  writeFileSync(path.join(dir, 'tree', 'sub', 'c.txt'), 'gamma');
  const big = Buffer.alloc(250000);
  for (let i = 0; i < big.length; i++) big[i] = (i * 7919) & 0xff;
  writeFileSync(path.join(dir, 'big.bin'), big);

  let task = await run_function('file.rename', 'Rename by pattern', [path.join(dir, 'a.txt'), path.join(dir, 'b.txt')], {
    args: { pattern: 'note-{n}.{ext}', start: 7, digits: 2 },
    shot: 'pack-processor-form.png',
  });
  assert_ok(task);
  assert.ok(existsSync(path.join(dir, 'note-07.txt')) && existsSync(path.join(dir, 'note-08.txt')));
  assert.equal(readFileSync(path.join(dir, 'note-07.txt'), 'utf8'), 'alpha');
  await page.screenshot({ path: path.join(artifactsDir, 'pack-tasks.png') });

  const copies = path.join(home, 'copies');
  task = await run_function('file.copy_to_folder', 'Copy to a folder', [path.join(dir, 'tree'), path.join(dir, 'note-08.txt')], { save_to: copies });
  assert_ok(task);
  assert.equal(readFileSync(path.join(copies, 'tree', 'sub', 'c.txt'), 'utf8'), 'gamma');
  assert.equal(readFileSync(path.join(copies, 'note-08.txt'), 'utf8'), 'beta');

  const pieces = path.join(home, 'pieces');
  mkdirSync(pieces);
  task = await run_function('file.split_file', 'Split into pieces', [path.join(dir, 'big.bin')], { save_to: pieces, args: { chunk_size: 100000 } });
  assert_ok(task);
  assert.deepEqual(readdirSync(pieces).sort(), ['big.bin.001', 'big.bin.002', 'big.bin.003']);
  const joined = path.join(home, 'joined');
  mkdirSync(joined);
  task = await run_function('file.join_files', 'Join pieces', [path.join(pieces, 'big.bin.001')], { save_to: joined });
  assert_ok(task);
  assert.ok(readFileSync(path.join(joined, 'big.bin')).equals(big));

  const list = path.join(dir, 'sums.txt');
  task = await run_function('file.hash_files', 'Write digests', [path.join(dir, 'tree'), path.join(dir, 'big.bin')], { save_to: list });
  assert_ok(task);
  const lines = readFileSync(list, 'utf8').trim().split('\n').sort();
  assert.deepEqual(lines, [
    `${sha('sha256', path.join(dir, 'big.bin'))}  big.bin`,
    `${sha('sha256', path.join(dir, 'tree', 'sub', 'c.txt'))}  tree/sub/c.txt`,
  ].sort());
  // The list is in the form the coreutils check reads.
  run('sha256sum', ['-c', '--quiet', list], { cwd: dir });
});

test('clear, count, extract text, unpack', async () => {
  const dir = path.join(home, 'mixed');
  mkdirSync(path.join(dir, 'deep'), { recursive: true });
  writeFileSync(path.join(dir, 'keep.txt'), 'write to ann@example.org and bob@example.net, or ann@example.org again');
  writeFileSync(path.join(dir, 'deep', 'old.tmp'), 'x');
  writeFileSync(path.join(dir, 'deep', 'Thumbs.db'), 'x');
  writeFileSync(path.join(dir, 'deep', 'page.md'), 'carl@example.com');

  let task = await run_function('file.clear_files', 'Clear files', [dir]);
  assert_ok(task);
  assert.deepEqual(readdirSync(path.join(dir, 'deep')), ['page.md']);
  assert.equal(task.result.output.cleared, 2);

  task = await run_function('file.count.files', 'Count files by type', [dir], {
    in_dialog: async (dialog) => {
      const total = dialog.locator('table[aria-label="Count Files - Total"]');
      await total.waitFor();
      assert.match(await total.innerText(), /Files\s+2/);
    },
  });
  assert_ok(task);
  assert.equal(JSON.stringify(task.result.output).includes('"md"'), true, JSON.stringify(task.result.output));

  const found = path.join(home, 'addresses.txt');
  task = await run_function('file.extract_text', 'Extract text matches', [dir], { save_to: found });
  assert_ok(task);
  assert.deepEqual(readFileSync(found, 'utf8').trim().split('\n').sort(), ['ann@example.org', 'bob@example.net', 'carl@example.com']);

  const archive = path.join(home, 'pack.zip');
  run('zip', ['-q', '-r', archive, 'keep.txt', 'deep'], { cwd: dir });
  const unpacked = path.join(home, 'unpacked');
  mkdirSync(unpacked);
  task = await run_function('file.unzip', 'Unpack ZIP archives', [archive], { save_to: unpacked });
  assert_ok(task);
  assert.equal(readFileSync(path.join(unpacked, 'pack', 'deep', 'page.md'), 'utf8'), 'carl@example.com');
  assert.equal(readFileSync(path.join(unpacked, 'pack', 'keep.txt'), 'utf8'), readFileSync(path.join(dir, 'keep.txt'), 'utf8'));
});

test('pictures: convert, optimise, trace, render, rename by date', async () => {
  const dir = path.join(home, 'pictures');
  const out = path.join(home, 'pictures-out');
  mkdirSync(dir);
  mkdirSync(out);
  const jpeg = path.join(dir, 'holiday.jpg');
  run('convert', ['-size', '64x48', 'gradient:orange-navy', jpeg]);

  let task = await run_function('file.convert_to_png', 'Convert to PNG', [jpeg], { save_to: out });
  assert_ok(task);
  assert.deepEqual(pixels(path.join(out, 'holiday.png')).length, 64 * 48 * 4);

  const png = path.join(dir, 'logo.png');
  run('convert', ['-size', '40x30', 'xc:white', '-fill', 'black', '-draw', 'rectangle 10,5 29,24', '-define', 'png:compression-level=0', png]);
  task = await run_function('file.png_optimize', 'Optimise PNG', [png], { save_to: out });
  assert_ok(task);
  assert.ok(pixels(path.join(out, 'logo.png')).equals(pixels(png)));

  task = await run_function('file.image_to_svg', 'Trace to SVG', [png], { save_to: out });
  assert_ok(task);
  assert.match(readFileSync(path.join(out, 'logo.svg'), 'utf8'), /<svg[\s\S]*<path/);

  const svg = path.join(dir, 'mark.svg');
  writeFileSync(svg, '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="5" fill="red"/></svg>');
  task = await run_function('file.svg_to_png', 'Render SVG to PNG', [svg], { save_to: out, args: { width: 20, height: 20 } });
  assert_ok(task);
  assert.equal(run('identify', ['-format', '%wx%h', path.join(out, 'mark.png')]).toString(), '20x20');

  const photo = path.join(dir, 'IMG_0001.jpg');
  run('convert', ['-size', '8x8', 'xc:green', photo]);
  run('exiftool', ['-q', '-overwrite_original', '-DateTimeOriginal=2021:07:04 15:30:00', photo]);
  task = await run_function('file.rename_by_exif_date', 'Rename photos by date taken', [photo]);
  assert_ok(task);
  assert.ok(existsSync(path.join(dir, '2021-07-04 15.30.00.jpg')), readdirSync(dir).join(', '));
});

test('fonts are listed into a text file', async () => {
  // A fresh account has no font folder: no fonts installed for this user, and no failure.
  writeFileSync(path.join(home, 'anchor.txt'), '');
  const none = path.join(home, 'no-fonts.txt');
  let task = await run_function('file.list_fonts', 'List the fonts installed for you', [path.join(home, 'anchor.txt')], { save_to: none });
  assert_ok(task);
  assert.equal(readFileSync(none, 'utf8'), '');
  assert.equal(task.result.output.fonts, 0);
  assert.match(task.result.path_results[0].message, /No fonts are installed for this user/);

  const fonts = path.join(host.home, 'data', 'fonts');
  mkdirSync(fonts, { recursive: true });
  // Debian's Python has fontTools; a python3 earlier on PATH may not.
  run('/usr/bin/python3', ['-c', `
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder(['.notdef'])
fb.setupCharacterMap({})
fb.setupGlyf({'.notdef': TTGlyphPen(None).glyph()})
fb.setupHorizontalMetrics({'.notdef': (500, 0)})
fb.setupHorizontalHeader()
fb.setupNameTable({'familyName': 'Pack Sans', 'styleName': 'Regular', 'fullName': 'Pack Sans Regular'})
fb.setupOS2()
fb.setupPost()
fb.save(${JSON.stringify(path.join(fonts, 'PackSans.ttf'))})
`]);
  const list = path.join(home, 'fonts.txt');
  task = await run_function('file.list_fonts', 'List the fonts installed for you', [path.join(home, 'anchor.txt')], { save_to: list });
  assert_ok(task);
  assert.match(readFileSync(list, 'utf8'), /^Pack Sans Regular\t.*PackSans\.ttf$/m);
});

// Files of the user's that must come through a run unchanged, by their bytes.
function keep(files) {
  const before = new Map(files.map((f) => [f, readFileSync(f)]));
  return () => {
    for (const [f, bytes] of before) assert.ok(readFileSync(f).equals(bytes), `${f} was changed`);
  };
}

test('outputs never replace a file of the same name', async () => {
  const dir = path.join(home, 'own');
  const target = path.join(home, 'taken');
  mkdirSync(path.join(dir, 'tree'), { recursive: true });
  mkdirSync(path.join(target, 'tree'), { recursive: true });
  const photo = path.join(dir, 'beach.jpg');
  run('convert', ['-size', '64x48', 'plasma:fractal', '-seed', '7', '-quality', '90', photo]);
  const png = path.join(dir, 'logo.png');
  run('convert', ['-size', '40x30', 'xc:white', '-fill', 'black', '-draw', 'rectangle 10,5 29,24', png]);
  const svg = path.join(dir, 'mark.svg');
  writeFileSync(svg, '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="5" fill="red"/></svg>');
  writeFileSync(path.join(dir, 'note.txt'), 'mail ann@example.org');
  writeFileSync(path.join(dir, 'tree', 'leaf.txt'), 'new leaf');
  const big = Buffer.alloc(2500, 0x5a);
  writeFileSync(path.join(dir, 'big.bin'), big);
  // The target already holds a different file under every name the runs would write.
  const taken = ['note.txt', 'tree/leaf.txt', 'beach.png', 'beach.svg', 'logo.png', 'logo.svg', 'mark.png', 'big.bin',
    'big.bin.001', 'big.bin.002', 'sums.txt', 'found.txt'].map((name) => {
    const f = path.join(target, name);
    writeFileSync(f, `the user's own ${name}`);
    return f;
  });
  const unchanged = keep([...taken, photo, png, svg, path.join(dir, 'note.txt')]);

  const cases = [
    { name: 'file.copy_to_folder', title: 'Copy to a folder', files: [path.join(dir, 'note.txt'), path.join(dir, 'tree')], outputs: { 'note-1.txt': 'mail ann@example.org', 'tree-1/leaf.txt': 'new leaf' } },
    { name: 'file.convert_to_png', title: 'Convert to PNG', files: [photo], outputs: { 'beach-1.png': null } },
    { name: 'file.image_to_svg', title: 'Trace to SVG', files: [photo, png], outputs: { 'beach-1.svg': /<svg[\s\S]*<path/, 'logo-1.svg': /<svg[\s\S]*<path/ } },
    { name: 'file.png_optimize', title: 'Optimise PNG', files: [png], outputs: { 'logo-1.png': null } },
    { name: 'file.svg_to_png', title: 'Render SVG to PNG', files: [svg], outputs: { 'mark-1.png': null } },
    { name: 'file.split_file', title: 'Split into pieces', files: [path.join(dir, 'big.bin')], args: { chunk_size: 1000 }, outputs: { 'big-1.bin.001': big.subarray(0, 1000), 'big-1.bin.003': big.subarray(2000) } },
  ];
  for (const c of cases) {
    const task = await run_function(c.name, c.title, c.files, { save_to: target, args: c.args });
    assert_ok(task);
    for (const [name, want] of Object.entries(c.outputs)) {
      const f = path.join(target, name);
      assert.ok(existsSync(f), `${c.title}: no ${name} in ${readdirSync(target).join(', ')}`);
      if (typeof want === 'string') assert.equal(readFileSync(f, 'utf8'), want);
      else if (want instanceof RegExp) assert.match(readFileSync(f, 'utf8'), want);
      else if (want) assert.ok(readFileSync(f).equals(want), name);
    }
  }
  assert.ok(pixels(path.join(target, 'logo-1.png')).equals(pixels(png)));
  assert.equal(readdirSync(target).filter((n) => n.startsWith('big-1.bin.')).length, 3);
  // The moved pieces join back into the file, under a free name again.
  let task = await run_function('file.join_files', 'Join pieces', [path.join(target, 'big-1.bin.001')], { save_to: target });
  assert_ok(task);
  assert.ok(readFileSync(path.join(target, 'big-1.bin')).equals(big));
  task = await run_function('file.join_files', 'Join pieces', [path.join(target, 'big-1.bin.001')], { save_to: target });
  assert_ok(task);
  assert.ok(readFileSync(path.join(target, 'big-1-1.bin')).equals(big));

  // The written lists too; the Tasks row links to each.
  const note = path.join(dir, 'note.txt');
  for (const [name, title, list, line] of [
    ['file.hash_files', 'Write digests', 'sums', `${sha('sha256', note)}  ${note}`],
    ['file.extract_text', 'Extract text matches', 'found', 'ann@example.org'],
  ]) {
    task = await run_function(name, title, [note], { save_to: path.join(target, `${list}.txt`) });
    assert_ok(task);
    assert.equal(readFileSync(path.join(target, `${list}-1.txt`), 'utf8'), line + '\n');
    const link = page.locator(`[aria-label="Task Row"][data-task-id="${task.task_id}"] [aria-label="Task output"]`);
    assert.match(await link.innerText(), new RegExp(`${list}-1\\.txt$`));
  }
  unchanged();
});

test('copies into the selection itself', async () => {
  const dir = path.join(home, 'album');
  mkdirSync(path.join(dir, 'sub'), { recursive: true });
  writeFileSync(path.join(dir, 'a.txt'), 'one');
  writeFileSync(path.join(dir, 'sub', 'b.txt'), 'two');
  const unchanged = keep([path.join(dir, 'a.txt'), path.join(dir, 'sub', 'b.txt')]);

  // A folder's proposed target is its parent: the copy goes beside it under a free name.
  let task = await run_function('file.copy_to_folder', 'Copy to a folder', [dir], { default_save_to: true });
  assert_ok(task);
  assert.equal(task.result.counter.file_ok, 2);
  assert.deepEqual(readdirSync(dir).sort(), ['a.txt', 'sub']);
  assert.equal(readFileSync(path.join(home, 'album-1', 'a.txt'), 'utf8'), 'one');
  assert.equal(readFileSync(path.join(home, 'album-1', 'sub', 'b.txt'), 'utf8'), 'two');
  // Into a folder inside itself it would copy its own copies: refused, nothing copied.
  task = await run_function('file.copy_to_folder', 'Copy to a folder', [dir], { save_to: path.join(dir, 'sub') });
  assert.equal(task.result.displayStatus.isError, true);
  assert.match(task.result.displayStatus.errorMessage, /cannot be copied into a folder inside itself/);
  assert.deepEqual(readdirSync(path.join(dir, 'sub')), ['b.txt']);
  // A folder saved into a folder above its own goes there, not beside it.
  task = await run_function('file.copy_to_folder', 'Copy to a folder', [path.join(dir, 'sub')], { save_to: home });
  assert_ok(task);
  assert.equal(readFileSync(path.join(home, 'sub', 'b.txt'), 'utf8'), 'two');
  assert.deepEqual(readdirSync(dir).sort(), ['a.txt', 'sub']);

  // A file's proposed target is its own folder: a copy under a free name, as file managers do.
  task = await run_function('file.copy_to_folder', 'Copy to a folder', [path.join(dir, 'a.txt')], { default_save_to: true });
  assert_ok(task);
  assert.equal(task.result.counter.file_ok, 1);
  assert.equal(readFileSync(path.join(dir, 'a-1.txt'), 'utf8'), 'one');
  unchanged();
});

test('a save-to file that names a folder writes into it', async () => {
  const dir = path.join(home, 'lists');
  mkdirSync(dir);
  const note = path.join(dir, 'note.txt');
  writeFileSync(note, 'mail ann@example.org');
  // Each folder holds the source's name and the list's own name already: the list takes a free
  // name beside its own.
  for (const [name, title, folder, list, line] of [
    ['file.hash_files', 'Write digests', 'sums', 'note.digests', `${sha('sha256', note)}  ${note}`],
    ['file.extract_text', 'Extract text matches', 'found', 'note.matches', 'ann@example.org'],
    ['file.list_fonts', 'List the fonts installed for you', 'fonts', 'note.fonts', null],
  ]) {
    const target = path.join(home, folder);
    mkdirSync(target, { recursive: true });
    for (const own of ['note.txt', `${list}.txt`]) writeFileSync(path.join(target, own), "the user's own");
    const task = await run_function(name, title, [note], { save_to: target });
    assert_ok(task);
    const written = path.join(target, `${list}-1.txt`);
    assert.equal(task.result.output.output_file, written, title);
    if (line) assert.equal(readFileSync(written, 'utf8'), line + '\n');
    for (const own of ['note.txt', `${list}.txt`]) assert.equal(readFileSync(path.join(target, own), 'utf8'), "the user's own");
    assert.deepEqual(readdirSync(home).filter((n) => n.startsWith(`${folder}-`)), [], `${title} wrote beside the folder`);
  }
});

test('join refuses pieces with a gap and writes nothing', async () => {
  const dir = path.join(home, 'gap');
  const out = path.join(home, 'gap-out');
  mkdirSync(dir);
  mkdirSync(out);
  for (const n of ['001', '003']) writeFileSync(path.join(dir, `data.bin.${n}`), Buffer.alloc(1000, n));
  const task = await run_function('file.join_files', 'Join pieces', [path.join(dir, 'data.bin.001')], { save_to: out });
  assert.equal(task.result.displayStatus.isError, true, JSON.stringify(task.result));
  assert.match(task.result.displayStatus.errorMessage, /data\.bin\.002 is missing/);
  assert.deepEqual(readdirSync(out), []);
  assert.deepEqual(readdirSync(dir).sort(), ['data.bin.001', 'data.bin.003']);
});

test('optimising into the own folder replaces the original only when chosen', async () => {
  const dir = path.join(home, 'icons');
  mkdirSync(dir);
  const cases = [
    { file: 'keep.png', click: [], replaced: false },
    { file: 'swap.png', click: ['Replace the original when saving into its own folder'], replaced: true },
  ];
  for (const c of cases) {
    const png = path.join(dir, c.file);
    run('convert', ['-size', '40x30', 'xc:white', '-fill', 'black', '-draw', 'rectangle 10,5 29,24', '-define', 'png:compression-level=0', png]);
    const original = readFileSync(png);
    const want = pixels(png);
    const task = await run_function('file.png_optimize', 'Optimise PNG', [png], { default_save_to: true, click: c.click });
    assert_ok(task);
    const beside = png.replace(/\.png$/, '-1.png');
    assert.equal(readFileSync(png).equals(original), !c.replaced, c.file);
    assert.equal(existsSync(beside), !c.replaced, c.file);
    assert.ok(pixels(c.replaced ? png : beside).equals(want));
  }
});

test('a save-to folder that does not exist yet, or typed relative', async () => {
  const dir = path.join(home, 'fresh');
  mkdirSync(dir);
  const photo = path.join(dir, 'Portrait.JPG');
  run('convert', ['-size', '48x64', 'plasma:fractal', '-seed', '3', 'jpeg:' + photo]);
  const jpeg = path.join(dir, 'scan.jpeg');
  run('convert', ['-size', '32x32', 'xc:white', '-fill', 'black', '-draw', 'circle 16,16 16,4', jpeg]);
  const tif = path.join(dir, 'page.tif');
  run('convert', ['-size', '24x24', 'xc:white', '-fill', 'black', '-draw', 'rectangle 4,4 19,19', tif]);
  const png = path.join(dir, 'icon.png');
  run('convert', ['-size', '16x16', 'xc:navy', png]);
  const svg = path.join(dir, 'dot.svg');
  writeFileSync(svg, '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><circle cx="4" cy="4" r="3"/></svg>');

  const cases = [
    { name: 'file.png_optimize', title: 'Optimise PNG', files: [png], out: 'icon.png' },
    { name: 'file.svg_to_png', title: 'Render SVG to PNG', files: [svg], out: 'dot.png' },
    { name: 'file.image_to_svg', title: 'Trace to SVG', files: [photo, jpeg, tif], out: 'Portrait.svg' },
    { name: 'file.convert_to_png', title: 'Convert to PNG', files: [photo], out: 'Portrait.png' },
    { name: 'file.copy_to_folder', title: 'Copy to a folder', files: [png], out: 'icon.png' },
    { name: 'file.split_file', title: 'Split into pieces', files: [png], out: 'icon.png.001' },
  ];
  for (const [i, c] of cases.entries()) {
    const target = path.join(home, 'not-yet', String(i), 'deeper');
    const task = await run_function(c.name, c.title, c.files, { save_to: target });
    assert_ok(task);
    assert.ok(existsSync(path.join(target, c.out)), `${c.title}: ${existsSync(target) ? readdirSync(target).join(', ') : 'no folder'}`);
  }
  assert.ok(existsSync(path.join(home, 'not-yet', '2', 'deeper', 'scan.svg')) && existsSync(path.join(home, 'not-yet', '2', 'deeper', 'page.svg')));
  const broken = path.join(dir, 'broken.jpg');
  writeFileSync(broken, 'not a picture');
  const failed = await run_function('file.image_to_svg', 'Trace to SVG', [broken], { save_to: dir });
  assert.match(failed.result.displayStatus.errorMessage, /JPEG/);
  // No temporary copy of a photo stays behind, whether it could be read or not.
  const temp = path.join(host.home, 'data', 'Quillmarsh', '.temp');
  assert.deepEqual(existsSync(temp) ? readdirSync(temp) : [], []);

  // A typed relative path is taken from the selection's folder.
  const task = await run_function('file.svg_to_png', 'Render SVG to PNG', [svg], { save_to: 'rendered' });
  assert_ok(task);
  assert.ok(existsSync(path.join(dir, 'rendered', 'dot.png')), JSON.stringify(task.result.path_results));
});

test('an invalid pattern fails the task and writes nothing', async () => {
  const dir = path.join(home, 'patterns');
  mkdirSync(dir);
  writeFileSync(path.join(dir, 'text.txt'), 'some text');
  const out = path.join(dir, 'matches.txt');
  const task = await run_function('file.extract_text', 'Extract text matches', [path.join(dir, 'text.txt')], { save_to: out, args: { pattern: '([' } });
  assert.equal(task.result.displayStatus.isError, true, JSON.stringify(task.result));
  assert.match(task.result.displayStatus.errorMessage, /The pattern "\(\[" is not a valid regular expression/);
  assert.deepEqual(readdirSync(dir), ['text.txt']);
});

test('the model installs from the release server and removes a background', async () => {
  // A stand-in model whose mask is the red plane, served by the fake release server; the pack's
  // copy in the data folder points its download address there.
  const server = await startReleaseServer();
  const own = await startTestHost({ env: { QUILLMARSH_CA_FILE: server.caFile } });
  const ownPage = await (await browser.newContext({ viewport: { width: 800, height: 600 } })).newPage();
  try {
    const models = path.join(own.home, 'models');
    run('/usr/bin/python3', [path.join(repoRoot, 'tests', 'fixtures', 'rmbg', 'make_models.py'), models]);
    server.setRoutes({ '/models/model.onnx': { body_file: path.join(models, 'red.onnx') } });
    const appData = path.join(own.home, 'data', 'Quillmarsh');
    const functions = path.join(appData, 'functions', 'v0.7');
    cpSync(path.join(repoRoot, 'resources', 'functions'), functions, { recursive: true });
    const worker = path.join(functions, 'models', 'briaai_rmbg', 'worker.js');
    const size = statSync(path.join(models, 'red.onnx')).size;
    writeFileSync(
      worker,
      readFileSync(worker, 'utf8')
        .replace(/const MODEL_URL = '[^']*';/, `const MODEL_URL = '${server.url}/models/model.onnx';`)
        .replace(/const MODEL_BYTES = \d+;/, `const MODEL_BYTES = ${size};`),
    );

    await ownPage.goto(own.url);
    await ownPage.getByRole('button', { name: 'Navigate to Tools' }).click();
    await ownPage.getByRole('button', { name: 'install-button-tool.model.briaai_rmbg' }).click();
    await ownPage.waitForFunction(() => window.app.tools?.items['tool.model.briaai_rmbg']?.version === '1.4');
    assert.ok(readFileSync(path.join(appData, 'models', 'briaai_rmbg', 'model.onnx')).equals(readFileSync(path.join(models, 'red.onnx'))));
    assert.deepEqual(server.requests().map((r) => r.path), ['/models/model.onnx']);

    const dir = path.join(own.home, 'home', 'photos');
    mkdirSync(dir, { recursive: true });
    const photo = path.join(dir, 'half.png');
    run('convert', ['-size', '32x16', 'xc:black', '-fill', 'red', '-draw', 'rectangle 0,0 15,15', photo]);
    // Runs "Remove background" on one picture into `dir`; answers the finished task's result.
    const remove_background = async (picture) => {
      await ownPage.goto(own.url + '#/processor');
      await ownPage.evaluate(() => window.fileProcessor.paths.selected.length && window.fileProcessor.pathMethods.clear());
      await own.queueDialogAnswers([[picture]]);
      await ownPage.locator('#file-landing').click();
      await ownPage.locator('[aria-label="BarQuambs"]').getByText('Remove background', { exact: true }).click();
      await ownPage.waitForFunction(() => document.querySelector('#input-save-to-path')?.value);
      await ownPage.locator('#input-save-to-path').fill(dir);
      const count = await ownPage.evaluate(() => Object.keys(window.fileTaskManager.tasks).length);
      await ownPage.getByRole('button', { name: 'Run', exact: true }).click();
      await ownPage.waitForFunction(
        (n) => {
          const tasks = Object.values(window.fileTaskManager.tasks);
          return tasks.length > n && tasks.every((t) => !t.status.running && t.result.displayStatus);
        },
        count,
      );
      return ownPage.evaluate(() => JSON.parse(JSON.stringify(Object.values(window.fileTaskManager.tasks).pop().result)));
    };
    const result = await remove_background(photo);
    assert.equal(result.displayStatus.isOk, true, JSON.stringify(result));
    // Alpha follows the red plane: opaque on the left half, transparent on the right.
    const alpha = (file, x) => Number(run('convert', [path.join(dir, file), '-format', `%[fx:int(255*p{${x},8}.a)]`, 'info:']).toString());
    assert.equal(alpha('half-nobg.png', 4), 255);
    assert.equal(alpha('half-nobg.png', 28), 0);

    // A .jpg photo of the same picture: its output name is taken now, by the first run's output.
    const first = readFileSync(path.join(dir, 'half-nobg.png'));
    const jpg = path.join(dir, 'half.jpg');
    run('convert', [photo, '-quality', '95', jpg]);
    const second = await remove_background(jpg);
    assert.equal(second.displayStatus.isOk, true, JSON.stringify(second));
    assert.ok(readFileSync(path.join(dir, 'half-nobg.png')).equals(first));
    const [left, right] = [alpha('half-nobg-1.png', 4), alpha('half-nobg-1.png', 28)];
    assert.ok(left > 200 && right < 55, `${left} ${right}`);
  } finally {
    await ownPage.context().close();
    await own.stop();
    await server.stop();
  }
});
