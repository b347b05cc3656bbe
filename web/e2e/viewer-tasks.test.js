// The Viewer, the drops on the window, the Tasks page and its result dialog, against the real core.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { artifactsDir, hostWithPackagesPerTest, ipcAnswered, noticeShown, openTaskResult, packagesLoaded, toProcessor } from './harness.js';

let host;
let page;
let home;
let ipcCalls;

hostWithPackagesPerTest(['web/e2e/fixtures/functions', 'web/e2e/fixtures/result-functions'], (opened) => {
  ({ host, home, page } = opened);
  // Every IPC request the page makes, as {command, action}.
  ipcCalls = [];
  page.on('request', (request) => {
    if (!request.url().endsWith('/__ipc__')) return;
    const body = JSON.parse(request.postData() ?? '{}');
    ipcCalls.push({ command: body.command, action: body.args?.action, params: body.args?.params });
  });
});

const shot = async (file, { settle = false } = {}) => {
  // Dialogs slide in; a picture of them half-way helps nobody.
  if (settle) await page.waitForTimeout(600);
  await page.screenshot({ path: path.join(artifactsDir, file) });
};
const nav = (name) => page.getByRole('button', { name });

const answered = (text) => ipcAnswered(page, text);

// Opens the application and waits until the window's drop event reaches the page and the
// function and tool packages are loaded (a test may stand in for the tools afterwards).
async function open_app() {
  const listening = answered('plugin:event|listen');
  await page.goto(host.url);
  await nav('Navigate to Processor page').getByText('Processor').waitFor();
  await Promise.all([listening, packagesLoaded(page)]);
}

function drop(paths) {
  return page.evaluate((paths) => window.__QUILLMARSH_EVENT__('drag-drop', { paths, position: { x: 200, y: 200 } }), paths);
}

const to_processor = () => toProcessor(page);

const sha256 = (text) => createHash('sha256').update(text).digest('hex');
const table_texts = (label) =>
  page.locator(`table[aria-label="${label}"] tbody tr`).evaluateAll((rows) =>
    rows.map((row) => [...row.querySelectorAll('td')].map((td) => td.textContent.trim())),
  );

test('a dropped file shows its information and a digest computed on request', async () => {
  // A name and an attribute that would be markup if the page ever rendered them as HTML.
  const name = '<img src=x onerror=window.__pwned=1>.txt';
  const file = path.join(home, name);
  writeFileSync(file, 'hello world');
  execFileSync('python3', ['-c', 'import os,sys; os.setxattr(sys.argv[1], "user.note", b"<b>kept as text</b>")', file]);
  const others = [path.join(home, 'b.txt'), path.join(home, 'c.txt')];
  for (const f of others) writeFileSync(f, 'other');

  await open_app();
  await drop([file, ...others]);
  const header = page.getByLabel('File Header');
  await header.getByText(name, { exact: true }).waitFor();
  // Only the first path of a drop on the Viewer is shown, and nothing joins the selection.
  assert.deepEqual(await page.evaluate(() => window.fileProcessor.paths.selected), []);
  await page.getByText('11 B ( 11 bytes )', { exact: true }).waitFor();
  for (const label of ['Modified:', 'Last opened:']) await page.getByText(label, { exact: true }).waitFor();
  const metadata = page.locator('[aria-label="Metadata"]').last();
  await metadata.getByText('Extended file attributes', { exact: true }).waitFor();
  await metadata.getByText('user_note:', { exact: true }).waitFor();
  await metadata.getByText('<b>kept as text</b>', { exact: true }).waitFor();

  // Two quick presses send one request; the digest replaces the button.
  const row = page.locator('[aria-label="digest-sha256"]');
  const calculate = row.getByRole('button', { name: 'Calculate' });
  await calculate.evaluate((button) => {
    button.click();
    button.click();
  });
  await row.getByText(sha256('hello world'), { exact: true }).waitFor();
  assert.equal(ipcCalls.filter((c) => c.action === 'file.hash').length, 1);
  assert.deepEqual(JSON.parse(ipcCalls.find((c) => c.action === 'file.hash').params), { input_file: file, hash_type: 'sha256' });
  await page.locator('[aria-label="digest-md5"]').getByRole('button', { name: 'Calculate' }).waitFor();
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await shot('viewer-file.png');

  // Coming back to the page shows the cached record and digest without asking the core again,
  // and the hint for the metadata tool once the Tools page has found it missing.
  assert.equal(await page.getByLabel('Exiftool Hint').count(), 0);
  await page.evaluate(() => {
    window.app.tools = { items: { 'tool.exe.exiftool': { name: 'tool.exe.exiftool', available: false } }, exe_names: [], model_names: [] };
  });
  const calls = ipcCalls.length;
  await nav('Navigate to Settings').click();
  await nav('Navigate to Viewer page').click();
  await row.getByText(sha256('hello world'), { exact: true }).waitFor();
  assert.equal(ipcCalls.slice(calls).filter((c) => c.action?.startsWith('file.')).length, 0);
  await page.getByLabel('Exiftool Hint').getByText('Install ExifTool to see more metadata.').waitFor();
  await page.getByLabel('Exiftool Hint').getByText('Install ExifTool on the Tools page').click();
  await page.waitForURL(/#\/tools$/);
  await nav('Navigate to Viewer page').click();

  // A path that cannot be read leaves the shown file in place; closing returns to the landing.
  await drop([path.join(home, 'missing.txt')]);
  await noticeShown(page, `File not found: ${path.join(home, 'missing.txt')}`);
  await header.getByText(name, { exact: true }).waitFor();
  await page.getByRole('button', { name: 'Close file view' }).click();
  await page.locator('#file-landing').waitFor();

  // A symbolic link shows where it points, and the size of what it points to.
  const link = path.join(home, 'link.txt');
  symlinkSync('b.txt', link);
  await drop([link]);
  await header.getByText('link.txt', { exact: true }).waitFor();
  await page.getByText('Link target:', { exact: true }).waitFor();
  await page.getByText('b.txt', { exact: true }).waitFor();
  await page.getByText('Symbolic link', { exact: true }).waitFor();
});

test('a folder shows no digests and counts its files on request', async () => {
  const dir = path.join(home, 'photos');
  mkdirSync(path.join(dir, 'sub'), { recursive: true });
  writeFileSync(path.join(dir, 'a.png'), 'x'.repeat(1500));
  writeFileSync(path.join(dir, 'sub', 'b.png'), 'y'.repeat(500));
  writeFileSync(path.join(dir, 'notes'), 'z');

  await open_app();
  await host.queueDialogAnswers([dir]);
  await page.getByRole('button', { name: 'button-folder-add' }).click();
  await page.getByLabel('File Header').getByText('photos', { exact: true }).waitFor();
  await page.getByText('Folder', { exact: true }).waitFor();
  assert.equal(await page.locator('[aria-label="Digests"]').count(), 0);
  assert.equal(await page.getByText('Clear metadata').count(), 0);

  await page.getByRole('button', { name: 'Count the files in this folder' }).click();
  await page.locator('table[aria-label="Count Files - Total"]').waitFor();
  assert.deepEqual(await table_texts('Count Files - Total'), [
    ['Folders', '2'],
    ['Files', '3'],
    ['File types', '2'],
    ['Total size', '2 KB (2001 bytes)'],
  ]);
  assert.deepEqual(await table_texts('Count Files - Paths'), [['~/photos', '2', '3', '2 KB']]);
  assert.deepEqual(await table_texts('Count Files File Types'), [
    ['', '1', '1 B'],
    ['png', '2', '2 KB'],
  ]);
  await shot('viewer-folder.png');
});

test('paths dropped on another page join the Processor selection', async () => {
  const files = ['one.txt', 'two.txt', 'three.txt'].map((n) => path.join(home, n));
  for (const f of files) writeFileSync(f, 'x');
  await open_app();
  await to_processor();
  await host.queueDialogAnswers([[files[1]]]);
  await page.locator('#file-landing').click();
  await page.getByText('two.txt', { exact: true }).waitFor();

  await nav('Navigate to Tools').click();
  await drop(files);
  await page.waitForURL(/#\/processor$/);
  for (const f of files) await page.getByText(path.basename(f), { exact: true }).waitFor();
  assert.deepEqual(await page.evaluate(() => window.fileProcessor.paths.selected), [files[1], files[0], files[2]]);

  // On the Processor itself the drop adds without moving.
  const extra = path.join(home, 'four.txt');
  writeFileSync(extra, '4');
  await drop([extra]);
  await page.getByText('four.txt', { exact: true }).waitFor();
  assert.match(page.url(), /#\/processor$/);
});

async function run_function(title, files) {
  await to_processor();
  // A run keeps its selection; start from an empty one.
  await page.locator('#file-landing, [aria-label="Selection List"]').first().waitFor();
  const clear = page.getByRole('button', { name: 'Clear the selection' });
  if (await clear.isVisible()) await clear.click();
  await host.queueDialogAnswers([files]);
  await page.locator('#file-landing').click();
  await page.locator('[aria-label="BarQuambs"]').getByText(title, { exact: true }).click();
  await page.getByRole('button', { name: 'Run', exact: true }).click();
  await page.waitForURL(/#\/tasks$/);
}

async function finished_task(name) {
  const handle = await page.waitForFunction(
    (n) => Object.values(window.fileTaskManager.tasks).find((t) => t.function_name === n && !t.status.running && t.result.displayStatus)?.task_id,
    name,
  );
  return handle.jsonValue();
}

const dialog = () => page.locator('[role="dialog"][aria-label="Task Result Modal"]');
const task_row = (id) => page.locator(`[aria-label="Task Row"][data-task-id="${id}"]`);

// A task that ends while the Tasks page shows opens its result; otherwise its row's button does.
const show_result = (id) => openTaskResult(page, id);

async function close_result() {
  await dialog().getByRole('button', { name: 'Close' }).click();
  await dialog().waitFor({ state: 'detached' });
}

test('task results: an error, details, or neither', async () => {
  const good = path.join(home, 'good.txt');
  const bad = path.join(home, 'bad.txt');
  writeFileSync(good, 'g');
  writeFileSync(bad, 'b');
  await open_app();

  // An error without path results: the message, kept as text, in a box of its own for two lines.
  await run_function('Failing text', [good]);
  const failing = await finished_task('file.failing_text');
  await task_row(failing).getByText('First line <b>not bold</b>', { exact: false }).waitFor();
  await task_row(failing).locator('[data-status="error"]').waitFor();
  await show_result(failing);
  await dialog().getByText('The task failed:').waitFor();
  assert.equal(await dialog().getByRole('textbox').inputValue(), 'First line <b>not bold</b>\nSecond line');
  assert.equal(await dialog().getByRole('tablist').count(), 0);
  assert.equal(await dialog().locator('#done-icon').count(), 0);
  await shot('task-error.png', { settle: true });
  await close_result();

  // Path results: the details tab, the failed row in the error colour.
  await run_function('Detail rows', [bad]);
  const detailed = await finished_task('file.detail_rows');
  await task_row(detailed).locator('[data-status="error"]').waitFor();
  await show_result(detailed);
  await dialog().getByRole('tab', { name: 'Details' }).click();
  const rows = dialog().locator('table[aria-label="File Details"] tbody tr');
  await rows.first().waitFor();
  assert.equal(await rows.count(), 1);
  assert.match(await rows.first().getAttribute('class'), /text-error/);
  await rows.first().getByText('~/bad.txt', { exact: true }).waitFor();
  await rows.first().getByText('Could not <i>read</i> it', { exact: true }).waitFor();
  await dialog().getByLabel('Failed').waitFor();
  assert.equal(await dialog().getByLabel('Succeeded').count(), 0);
  await shot('task-details.png', { settle: true });
  await close_result();

  // Neither output nor path results, and a success: the done icon alone, on the first showing only.
  await run_function('Quiet', [good]);
  const quiet = await finished_task('file.quiet');
  await show_result(quiet);
  await dialog().locator('#done-icon.bounceIn').waitFor();
  assert.equal(await dialog().getByRole('tablist').count(), 0);
  assert.equal(await dialog().getByText('The task failed:').count(), 0);
  await close_result();
  await task_row(quiet).getByRole('button', { name: 'Task Status' }).click();
  await dialog().waitFor();
  assert.equal(await dialog().locator('#done-icon').count(), 0);
  await close_result();

  // Newest first.
  const order = await page.locator('[aria-label="Task Row"]').evaluateAll((rows) => rows.map((r) => r.dataset.taskId));
  assert.deepEqual(order, [quiet, detailed, failing]);
});

test('an unread task shows its dot and the badge until its result is seen', async () => {
  const input = path.join(home, 'gate', 'input.txt');
  mkdirSync(path.dirname(input));
  writeFileSync(input, 'i');
  await open_app();
  await run_function('Gated', [input]);
  await page.locator('[aria-label="Task Row"]').getByText('Waiting').waitFor();

  const badge = page.locator('[aria-label="Tasks Badge"]');
  assert.equal(await badge.count(), 0, 'no badge on the Tasks page');
  await nav('Navigate to Viewer page').click();
  await badge.waitFor();
  assert.equal(await badge.locator('svg').count(), 0, 'a running task shows an empty badge');

  // The task ends away from the Tasks page: unread, so the next page shows the success badge.
  writeFileSync(path.join(home, 'gate', 'open'), '');
  const id = await finished_task('file.gated');
  // The badge follows the task's end without a page change.
  await badge.locator('svg').waitFor();
  await nav('Navigate to Settings').click();
  await badge.locator('svg').waitFor();
  await shot('tasks-badge.png');

  await nav('Navigate to Tasks').click();
  await task_row(id).getByLabel('Unread result').waitFor();
  await task_row(id).getByRole('button', { name: 'Task Status' }).click();
  await dialog().waitFor();
  await task_row(id).getByLabel('Unread result').waitFor({ state: 'detached' });
  await close_result();
  assert.deepEqual(await page.evaluate((id) => window.fileTaskManager.tasks[id].status, id), {
    running: false,
    result_read: true,
    result_read_times: 1,
  });
  await nav('Navigate to Viewer page').click();
  await nav('Navigate to Tasks').waitFor();
  assert.equal(await badge.count(), 0);
});
