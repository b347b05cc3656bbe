// What the shipped functions' forms say and what their runs leave, as a user meets them: a switch
// reads the same whatever its state, a run that puts no output anywhere makes no folder, and a
// written list is named after what it holds, not after the file it was made from.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { artifactsDir, hostWithPackagesPerTest, openTaskResult, packagesLoaded } from './harness.js';

// Each test on its own host whose data folder holds the shipped pack.
let host;
let home;
let page;
hostWithPackagesPerTest(['resources/functions'], (opened) => ({ host, home, page } = opened));

const form = () => page.locator('#file_function-form');

// Selects the files on the Processor page and opens the function's form from the bar.
async function open_form(title, files) {
  await page.goto(host.url + '#/processor');
  await packagesLoaded(page);
  if (await page.evaluate(() => window.fileProcessor.paths.selected.length)) await page.evaluate(() => window.fileProcessor.pathMethods.clear());
  await host.queueDialogAnswers([files]);
  await page.locator('#file-landing').click();
  for (const f of files) await page.getByText(path.basename(f), { exact: true }).first().waitFor();
  await page.locator('[aria-label="BarQuambs"]').getByText(title, { exact: true }).click();
  await form().waitFor();
}

// Runs the open form, its save-to target replaced by `save_to` when given; answers the result.
async function run_form(save_to) {
  const target = page.locator('#input-save-to-path');
  await page.waitForFunction(() => document.querySelector('#input-save-to-path')?.value);
  if (save_to) await target.fill(save_to);
  const proposed = await target.inputValue();
  const count = await page.evaluate(() => Object.keys(window.fileTaskManager.tasks).length);
  await page.getByRole('button', { name: 'Run', exact: true }).click();
  await page.waitForURL(/#\/tasks$/);
  const handle = await page.waitForFunction(
    (n) => {
      const tasks = Object.values(window.fileTaskManager.tasks);
      const last = tasks[tasks.length - 1];
      return tasks.length > n && !last.status.running && last.result.displayStatus && { id: last.task_id, result: JSON.parse(JSON.stringify(last.result)) };
    },
    count,
  );
  const { id, result } = await handle.jsonValue();
  // The dialog that opens on the Tasks page at the end of a run is closed for the next one.
  const dialog = await openTaskResult(page, id);
  await dialog.getByRole('button', { name: 'Close' }).click();
  await dialog.waitFor({ state: 'detached' });
  return { proposed, result };
}

const convert = (...args) => execFileSync('convert', args, { stdio: ['ignore', 'pipe', 'pipe'] });

test("each switch of the pack reads the same on and off, saying what turning it on does", async () => {
  const dir = path.join(home, 'switches');
  mkdirSync(dir);
  const png = path.join(dir, 'icon.png');
  convert('-size', '16x16', 'xc:navy', png);
  const text = path.join(dir, 'text.txt');
  writeFileSync(text, 'ann@example.org');
  const cases = [
    { title: 'Optimise PNG', file: png, label: 'Replace the original when saving into its own folder', shot: 'optimise' },
    { title: 'Trace to SVG', file: png, label: 'Trace in colour' },
    { title: 'Extract text matches', file: text, label: 'Each match once' },
  ];
  for (const c of cases) {
    await open_form(c.title, [c.file]);
    const toggle = form().getByRole('switch');
    assert.equal(await toggle.count(), 1, c.title);
    const before = await toggle.isChecked();
    for (const state of [before, !before]) {
      assert.equal(await toggle.isChecked(), state, c.title);
      assert.equal(await form().getByRole('switch', { name: c.label, exact: true }).count(), 1, `${c.title} ${state ? 'on' : 'off'}`);
      if (c.shot) await form().screenshot({ path: path.join(artifactsDir, `pack-outputs-${c.shot}-${state ? 'on' : 'off'}.png`) });
      if (state === before) await toggle.click();
    }
    // By its button: an Escape pressed before the form has the focus is lost.
    await form().getByRole('button', { name: 'Cancel', exact: true }).click();
    await form().waitFor({ state: 'detached' });
  }
});

test('a run that puts no output anywhere makes no save-to folder', async () => {
  const dir = path.join(home, 'nothing');
  mkdirSync(dir);
  const file = (name, content) => {
    writeFileSync(path.join(dir, name), content);
    return path.join(dir, name);
  };
  const broken = [file('a.png', 'not a picture'), file('b.png', 'not one either')];
  file('e.bin.003', 'three'); // the piece after a gap
  // The reader of a process's memory fails at its start, even for root.
  const unreadable = '/proc/self/mem';
  const cases = [
    { title: 'Optimise PNG', files: broken },
    { title: 'Convert to PNG', files: [file('c.gif', 'not a picture')] },
    { title: 'Render SVG to PNG', files: [file('d.svg', '<svg xmlns="http://www.w3.org/2000/svg"')] },
    { title: 'Trace to SVG', files: broken },
    { title: 'Remove background', files: [broken[0]] },
    { title: 'Join pieces', files: [file('e.bin.001', 'one')] },
    { title: 'Split into pieces', files: [file('empty.bin', '')], ok: true },
    { title: 'Copy to a folder', files: [unreadable] },
    { title: 'Write digests', files: [unreadable], list: 'sums.txt' },
  ];
  for (const [i, c] of cases.entries()) {
    const made = path.join(home, 'made', String(i));
    await open_form(c.title, c.files);
    const { result } = await run_form(path.join(made, 'deeper', c.list ?? ''));
    assert.equal(result.displayStatus.isError, !c.ok, `${c.title}: ${JSON.stringify(result.path_results)}`);
    assert.equal(existsSync(made), false, `${c.title} made ${made}`);
  }
  assert.equal(existsSync(path.join(home, 'made')), false);
});

test('a list proposed beside its source is named after what it holds', async () => {
  const dir = path.join(home, 'lists');
  mkdirSync(dir);
  const notes = path.join(dir, 'notes.txt');
  writeFileSync(notes, 'mail ann@example.org');
  const digest = createHash('sha256').update(readFileSync(notes)).digest('hex');
  const cases = [
    { title: 'Write digests', name: 'notes.digests.txt', content: `${digest}  notes.txt\n` },
    { title: 'Extract text matches', name: 'notes.matches.txt', content: 'ann@example.org\n' },
    { title: 'List the fonts installed for you', name: 'notes.fonts.txt', content: '' },
  ];
  for (const c of cases) {
    await open_form(c.title, [notes]);
    const { proposed, result } = await run_form();
    assert.equal(proposed, path.join(dir, c.name), c.title);
    assert.equal(result.displayStatus.isOk, true, JSON.stringify(result));
    assert.equal(readFileSync(path.join(dir, c.name), 'utf8'), c.content, c.title);
  }
  assert.equal(readFileSync(notes, 'utf8'), 'mail ann@example.org');
  assert.deepEqual(readdirSync(dir).sort(), ['notes.digests.txt', 'notes.fonts.txt', 'notes.matches.txt', 'notes.txt']);
});
