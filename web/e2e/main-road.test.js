import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { artifactsDir, chooseFiles, hostWithPackagesPerTest, ipcAnswered, noticeShown, toProcessor, waitUntil } from './harness.js';

// Each test gets its own test host (so its own settings and data folder) and page; the fixture
// packages and the shipped translation go into the data folder's versioned folders.
let host;
let page;
let home;

hostWithPackagesPerTest(['web/e2e/fixtures/functions'], (opened) => ({ host, home, page } = opened));

const shot = (file) => page.screenshot({ path: path.join(artifactsDir, file) });

// The page asks the core to load the packages a second after it starts; a selection parsed
// before that finds no functions.
async function packages_loaded() {
  await waitUntil(() => /Loaded \d+ file functions/.test(host.log()), 'the packages to be loaded');
  assert.match(host.log(), /Loaded 2 file functions/);
}

async function open_app() {
  await page.goto(host.url);
  // The navigation shows translated labels once the translation has arrived.
  await page.getByRole('button', { name: 'Navigate to Processor page' }).getByText('Processor').waitFor();
  await packages_loaded();
}

const to_processor = () => toProcessor(page);
const choose_files = (files) => chooseFiles(page, host, files);

const bar = (page) => page.locator('[aria-label="BarQuambs"]');

async function task_records(page) {
  return page.evaluate(() =>
    Object.values(window.fileTaskManager.tasks).map((t) => ({
      name: t.function_name,
      status: t.status,
      progress: t.progress,
      result: JSON.parse(JSON.stringify(t.result)),
    })),
  );
}

async function wait_for_finished_task(page, name) {
  await page.waitForFunction(
    (n) => Object.values(window.fileTaskManager.tasks).some((t) => t.function_name === n && !t.status.running && t.result.displayStatus),
    name,
  );
  return (await task_records(page)).find((t) => t.name === name);
}

async function submit_and_expect_refusal(page, toastText, focusedId) {
  await page.getByRole('button', { name: 'Run', exact: true }).click();
  await noticeShown(page, toastText);
  assert.equal(await page.evaluate(() => document.activeElement?.id), focusedId);
}

test('main road: choose, star, fill the form, run and see the task', async () => {
  const notes = path.join(home, 'notes.txt');
  const data = path.join(home, 'data.txt');
  writeFileSync(notes, 'hello\n');
  writeFileSync(data, 'x');
  const outDir = path.join(home, 'out');
  mkdirSync(outDir);

  await open_app();
  await to_processor();
  await choose_files([notes, data]);
  await shot('processor-selection.png');
  await bar(page).getByText('Copy with a label').waitFor();
  await bar(page).getByText('Escape probe').waitFor();

  // Adding through the toolbar keeps the selection and drops duplicates; the new selection is
  // parsed once it is stored.
  await host.queueDialogAnswers([[data]]);
  const parsed = ipcAnswered(page, 'path.parse_for_task');
  await page.getByRole('button', { name: 'Add files' }).click();
  await parsed;
  assert.deepEqual(await page.evaluate(() => window.fileProcessor.paths.selected), [notes, data]);

  // Un-starring removes the chip from the bar at once and keeps the card in the finder.
  await page.getByRole('button', { name: 'Show all functions' }).click();
  const starSaved = ipcAnswered(page, 'escape_probe');
  await page.getByRole('button', { name: 'star-file.escape_probe' }).click();
  await noticeShown(page, 'Removed from the bar');
  await starSaved;
  await shot('processor-finder.png');
  await page.keyboard.press('Escape');
  await bar(page).getByText('Escape probe').waitFor({ state: 'detached' });

  // The star lives in the settings, so it survives a reload (once they have been read again).
  await page.reload();
  await page.getByRole('button', { name: 'Navigate to Processor page' }).getByText('Processor').waitFor();
  await page.waitForFunction(() => window.app.config.quambs['file.escape_probe']?.star === false);
  await choose_files([notes, data]);
  await bar(page).getByText('Copy with a label').waitFor();
  assert.equal(await bar(page).getByText('Escape probe').count(), 0);
  await page.getByRole('button', { name: 'Show all functions' }).click();
  assert.equal(await page.getByRole('button', { name: 'star-file.escape_probe' }).getAttribute('aria-pressed'), 'false');
  // By its button: an Escape pressed before the finder has the focus is lost.
  const finder = page.locator('[role="dialog"][aria-label="Quamb Finder"]');
  await finder.getByRole('button', { name: 'Close' }).click();
  await finder.waitFor({ state: 'detached' });

  // The form starts with the defaults; a variable for PNG files stays hidden for text files.
  await bar(page).getByText('Copy with a label').click();
  const form = page.locator('#file_function-form');
  await form.waitFor();
  assert.equal(await page.locator('#arg-label').inputValue(), 'copy');
  assert.equal(await page.locator('#arg-times').inputValue(), '2');
  assert.equal(await page.locator('#arg-png_only').count(), 0);
  await page.waitForFunction((home) => document.querySelector('#input-save-to-path')?.value === home, home);
  await page.locator('#input-save-to-path').fill(outDir);
  await shot('processor-form.png');

  // Required and pattern checks refuse the run and put the focus on the field.
  await page.locator('#arg-label').locator('xpath=ancestor::*[@data-slot="input-wrapper"][1]').getByRole('button', { name: 'Clear' }).click();
  await submit_and_expect_refusal(page, 'Please fill in every required field.', 'arg-label');
  await page.locator('#arg-label').fill('Bad1');
  await page.getByText('This value does not have the expected format.').first().waitFor();
  await submit_and_expect_refusal(page, 'This value does not have the expected format.', 'arg-label');
  await page.locator('#arg-label').fill('good');
  await page.locator('#arg-times').fill('3.9');
  await page.getByRole('button', { name: 'Run', exact: true }).click();

  await page.waitForURL(/#\/tasks$/);
  const task = await wait_for_finished_task(page, 'file.copy_labelled');
  assert.equal(task.result.displayStatus.isOk, true, JSON.stringify(task.result));
  assert.deepEqual(task.progress, { value: 100, message: 'Done' });
  assert.equal(task.result.output.walked, 2);
  assert.deepEqual(task.result.path_results.map((r) => r.status), ['ok', 'ok']);
  assert.equal(readFileSync(path.join(outDir, 'good-notes.txt'), 'utf8'), 'hello\nhello\nhello\n');
  assert.equal(readFileSync(path.join(outDir, 'good-data.txt'), 'utf8'), 'xxx');
  await page.getByText('Copy with a label').first().waitFor();
  await page.locator('[aria-label="Task Status"][data-status="ok"]').waitFor();
  // The run reset the prepared arguments and parsed the selection again for the next run.
  assert.equal(await page.evaluate(() => window.fileTaskManager.prepared.args.label), undefined);
  await shot('tasks.png');
});

test('a worker script reaches nothing but its callbacks', async () => {
  const file = path.join(home, 'probe.txt');
  writeFileSync(file, 'probe');
  await open_app();
  await to_processor();
  await choose_files([file]);
  await bar(page).getByText('Escape probe').click();
  await page.getByRole('button', { name: 'Run', exact: true }).click();
  await page.waitForURL(/#\/tasks$/);
  const task = await wait_for_finished_task(page, 'file.escape_probe');
  assert.equal(task.result.displayStatus.isOk, true, JSON.stringify(task.result));
  assert.equal(task.result.output.platform, 'linux');
  for (const [name, outcome] of Object.entries(task.result.output.attempts)) {
    assert.equal(outcome, 'blocked', `${name}: ${outcome}`);
  }
  assert.equal(Object.keys(task.result.output.attempts).length, 7);
  // Finished frames are gone.
  assert.equal(await page.locator('[aria-label="function-worker-page"]').count(), 0);
});


test('a language without translation files shows English', async () => {
  await page.goto(host.url + '&lang=xx');
  await page.getByRole('button', { name: 'Navigate to Processor page' }).getByText('Processor').waitFor();
  // The host's log reaches the test a little after the page's answer.
  await waitUntil(() => host.log().includes('"lang_code":"xx"'), 'the request for the language');
});
