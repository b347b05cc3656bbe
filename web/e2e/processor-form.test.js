// What a new user meets on the Processor: the variable form, the save-to target, refused runs,
// the function bar, the Tasks badge and the empty states of the result views and the Viewer.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { artifactsDir, chooseFiles, hostWithPackagesPerTest, ipcAnswered, noticeShown, packagesLoaded, toProcessor } from './harness.js';

let host;
let page;
let home;

hostWithPackagesPerTest(['web/e2e/fixtures/form-functions', 'web/e2e/fixtures/tools'], (opened) => {
  ({ host, home, page } = opened);
});

const nav = (name) => page.getByRole('button', { name });
const bar = () => page.locator('[aria-label="BarQuambs"]');
const dialog = () => page.getByRole('dialog');
const field = (name) => page.locator('#arg-' + name);
const wrapper = (name) => field(name).locator('xpath=ancestor::*[@data-slot="input-wrapper"][1]');
const toast = (text) => noticeShown(page, text);
const shot = async (file) => {
  await page.waitForTimeout(600); // dialogs slide in
  await page.screenshot({ path: path.join(artifactsDir, file) });
};

const answered = (text) => ipcAnswered(page, text);

async function open_app() {
  await page.goto(host.url);
  await nav('Navigate to Processor page').getByText('Processor').waitFor();
  await packagesLoaded(page);
  await toProcessor(page);
}

const choose = (files) => chooseFiles(page, host, files);

// Returns once the dialog has slid in: a press on a field that still moves can miss.
async function open_function(title) {
  await bar().getByText(title, { exact: true }).click();
  await page.locator('#file_function-form').waitFor();
  await page.waitForFunction(() => {
    const wrapper = document.querySelector('[role="dialog"]')?.closest('[data-slot="wrapper"]');
    return wrapper && wrapper.getAnimations().every((a) => a.playState === 'finished');
  });
}

async function refused(text, focused) {
  await page.getByRole('button', { name: 'Run', exact: true }).click();
  await toast(text);
  assert.equal(await page.evaluate(() => document.activeElement?.id), focused);
  assert.match(page.url(), /#\/processor$/);
}

const save_to = () => page.locator('#input-save-to-path');

function picture(name) {
  const file = path.join(home, name);
  writeFileSync(file, 'not really a picture');
  return file;
}

test('the form: clear buttons, units, Escape, the select and the number bounds', async () => {
  const file = picture('photo.png');
  await open_app();
  await choose([file]);
  await open_function('Form probe');

  // A unit sits beside the value, outside any button; the field with a unit and the float field
  // have no clear button, the text field has one.
  await wrapper('width').getByText('px', { exact: true }).waitFor();
  assert.equal(await wrapper('width').getByRole('button').count(), 0);
  assert.equal(await wrapper('ratio').getByRole('button').count(), 0);
  await wrapper('note').getByRole('button', { name: 'Clear' }).waitFor();
  const unit = await wrapper('width').getByText('px', { exact: true }).boundingBox();
  await page.mouse.click(unit.x + unit.width / 2, unit.y + unit.height / 2);
  assert.equal(await field('width').inputValue(), '2');

  // The select shows the format the save-to variable brought.
  assert.equal(await field('to_format').inputValue(), 'WebP');
  await shot('form-800x600.png');

  // Escape closes the dialog and clears nothing; values survive reopening.
  await field('note').fill('typed');
  await field('note').press('Escape');
  await page.locator('#file_function-form').waitFor({ state: 'detached' });
  await open_function('Form probe');
  assert.equal(await field('note').inputValue(), 'typed');
  assert.equal(await field('width').inputValue(), '2');

  // The clear button empties only its own field.
  await wrapper('note').getByRole('button', { name: 'Clear' }).click();
  assert.equal(await field('note').inputValue(), '');
  assert.equal(await page.evaluate(() => window.fileTaskManager.prepared.args.note), '');

  // Bounds: shown under the field while typing and refused at submit, with the focus on it.
  await field('width').fill('99');
  await wrapper('width').locator('xpath=ancestor::*[@data-slot="base"][1]').getByText('The value must be at most 5.').waitFor();
  await refused('The value must be at most 5.', 'arg-width');
  await field('width').fill('0');
  await refused('The value must be at least 1.', 'arg-width');
  await field('width').fill('3');

  // A pattern error says what the value must look like and keeps the field's help beside it.
  const slug = wrapper('slug').locator('xpath=ancestor::*[@data-slot="base"][1]');
  await slug.getByText('Lower-case letters and dashes', { exact: true }).waitFor();
  await field('slug').fill('Bad Name');
  await slug.getByText('This value does not have the expected format.', { exact: true }).waitFor();
  await slug.getByText('It must match the pattern ^[a-z-]+$.', { exact: true }).waitFor();
  await slug.getByText('Lower-case letters and dashes', { exact: true }).waitFor();
  await shot('form-pattern-error.png');
  await refused('This value does not have the expected format.', 'arg-slug');
  await field('slug').fill('good-name');
  await slug.getByText('It must match the pattern', { exact: false }).waitFor({ state: 'detached' });
  await slug.getByText('Lower-case letters and dashes', { exact: true }).waitFor();
});

test('a file chosen before the packages are loaded lists its functions once they are', async () => {
  const file = picture('photo.png');
  // The page's clock stands still, so the packages are asked for only when the test says so.
  const now = Date.now();
  await page.clock.install({ time: now });
  await page.clock.pauseAt(now + 1000);
  await page.goto(host.url + '#/processor');
  await page.locator('#file-landing').waitFor();
  await page.clock.runFor(200);
  const parsed = answered('path.parse_for_task');
  await choose([file]);
  await parsed;
  assert.equal(await page.evaluate(() => window.app.fileFunctionsLoaded), false);
  // Nothing is known yet: neither "no function" nor a missing tool is claimed.
  assert.equal(await page.getByLabel('No Function').count(), 0);
  assert.equal(await bar().count(), 0);

  const packages = answered('load.file.functions');
  const tools = answered('tool_data.get_all_tools');
  await page.clock.runFor(800);
  await Promise.all([packages, tools]);
  await bar().getByText('Form probe', { exact: true }).waitFor();
  assert.equal(await page.getByLabel('No Function').count(), 0);
  assert.deepEqual(await page.evaluate(() => window.fileProcessor.paths.selected), [file]);
  await page.clock.resume();
});

test('save to: shows the target a run uses, keeps a picked one, refuses an erased one', async () => {
  const file = picture('photo.png');
  await open_app();
  await choose([file]);
  await open_function('Form probe');

  // The default is a free file beside the input with the chosen format.
  await page.waitForFunction((p) => document.querySelector('#input-save-to-path')?.value === p, path.join(home, 'photo.webp'));

  // Erased, the field stays empty and the run is refused instead of writing to the old target.
  await save_to().fill('');
  assert.equal(await save_to().inputValue(), '');
  await refused('Please fill in every required field.', 'input-save-to-path');

  // A picked target survives closing and reopening.
  const picked = path.join(home, 'out', 'picked.webp');
  await host.queueDialogAnswers([picked]);
  await page.getByRole('button', { name: 'Choose where to save' }).click();
  await page.waitForFunction((p) => document.querySelector('#input-save-to-path')?.value === p, picked);
  await page.keyboard.press('Escape');
  await page.locator('#file_function-form').waitFor({ state: 'detached' });
  const defaults = [];
  const ask = (r) => {
    const body = r.postData() ?? '';
    if (r.url().endsWith('/__ipc__') && body.includes('path.make_unused_path')) defaults.push(body);
  };
  page.on('request', ask);
  await open_function('Form probe');
  assert.equal(await save_to().inputValue(), picked);

  // A format change makes a new default for that format.
  await field('to_format').click();
  await page.getByRole('option', { name: 'PNG' }).click();
  await page.waitForFunction((p) => document.querySelector('#input-save-to-path')?.value === p, path.join(home, 'photo-1.png'));
  page.off('request', ask);
  // The reopened form asked for no default of its own: the one request is for the new format
  // (an earlier one, made when the form mounted, would have gone out before it).
  assert.equal(defaults.length, 1, defaults.join('\n'));

  // The run takes what the field shows.
  const typed = path.join(home, 'typed.png');
  await save_to().fill(typed);
  await page.getByRole('button', { name: 'Run', exact: true }).click();
  await page.waitForURL(/#\/tasks$/);
  const params = await page.evaluate(() => Object.values(window.fileTaskManager.tasks)[0].action.parameters);
  assert.equal(params.output_file, typed);
  assert.equal(params.output_dir, undefined);
  assert.equal(params.to_format, 'png');
});

test('a malformed condition refuses the run with a toast that names the input', async () => {
  const file = picture('photo.png');
  await open_app();
  await choose([file]);
  await open_function('Bad condition');
  assert.equal(await field('level').count(), 0);
  await page.getByRole('button', { name: 'Run', exact: true }).click();
  await toast('The input “level” of this function has a malformed condition');
  assert.equal(await page.evaluate(() => Object.keys(window.fileTaskManager.tasks).length), 0);
});

test('the Tasks badge follows a task that ends on another page; empty outputs say so', async () => {
  const file = picture('photo.png');
  await open_app();
  await choose([file]);
  await open_function('Form probe');
  await page.getByRole('button', { name: 'Run', exact: true }).click();
  await page.waitForURL(/#\/tasks$/);
  // A run that ends while the Tasks page shows opens its result.
  const tabs = dialog().getByRole('tablist', { name: 'Task result tabs' });
  await tabs.waitFor();
  await dialog().getByText('No output files', { exact: true }).waitFor();
  // By its button: an Escape pressed before the dialog has the focus is lost.
  await dialog().getByRole('button', { name: 'Close' }).click();
  await dialog().waitFor({ state: 'detached' });

  // A failing run, left while it runs: the badge turns to the error icon without a page change.
  await nav('Navigate to Processor page').click();
  await open_function('Form probe');
  await page.locator('#arg-fail').click({ force: true });
  await page.getByRole('button', { name: 'Run', exact: true }).click();
  await page.waitForURL(/#\/tasks$/);
  await nav('Navigate to Viewer page').click();
  const badge = page.locator('[aria-label="Tasks Badge"]');
  await badge.waitFor();
  assert.equal(await badge.locator('svg').count(), 0, 'running: an empty badge');
  writeFileSync(path.join(home, 'release'), '');
  await badge.locator('svg.text-danger').waitFor();
  assert.match(page.url(), /#\/$/);

  // Error texts on the dark page keep WCAG AA contrast against its brightest spot.
  await nav('Navigate to Tasks').click();
  const error = page.getByLabel('Task error').first();
  await error.waitFor();
  const colour = await error.evaluate((el) => getComputedStyle(el).color);
  assert.ok(contrast(colour, [34, 76, 108]) >= 4.5, `${colour} on the page background`);
  await shot('tasks-800x600.png');
});

test('a selection without functions says so, and functions scroll with the wheel', async () => {
  const text = path.join(home, 'notes.txt');
  writeFileSync(text, 'x');
  // Many functions with long titles for text files, written before the page loads the packages.
  const files = path.join(host.home, 'data', 'Quillmarsh', 'functions', 'v0.7', 'files');
  const long = (i) => `Function number ${i} with a title much longer than any chip should ever need to show`;
  for (let i = 0; i < 14; i++) {
    mkdirSync(path.join(files, `many_${i}`));
    writeFileSync(
      path.join(files, `many_${i}`, 'config.json'),
      JSON.stringify({ type: 'file', profile: { title: long(i) }, matches: { extensions: ['txt'], platforms: ['*'] } }),
    );
    writeFileSync(path.join(files, `many_${i}`, 'worker.js'), 'async function main() {}');
  }
  const tools = answered('tool_data.get_all_tools');
  await open_app();
  await tools;

  await choose([picture('photo.gif')]);
  const none = page.getByLabel('No Function');
  await none.getByText('No function applies to this selection.').waitFor();
  // No tool has been checked yet, so none is called missing.
  assert.equal(await none.getByText('Some tools are missing', { exact: false }).count(), 0);

  // The Tools page finds the manual tool missing; from then on the hint shows with its link.
  await nav('Navigate to Tools').click();
  await page.locator('[aria-label="Tool Row"][data-tool="tool.exe.manual"]').getByLabel('Manual Install Notice').waitFor();
  await nav('Navigate to Processor page').click();
  await none.getByText('Some tools are missing; the functions that use them work once they are installed.').waitFor();
  await none.getByText('Open the Tools page').click();
  await page.waitForURL(/#\/tools$/);

  await nav('Navigate to Processor page').click();
  await page.getByRole('button', { name: 'Clear the selection' }).click();
  await choose([text]);
  const chips = page.getByLabel('Function Chips');
  await chips.getByText(long(0)).waitFor();
  assert.equal(await chips.getAttribute('data-more-right'), 'true');
  assert.equal(await chips.getAttribute('data-more-left'), null);
  await chips.hover();
  await page.mouse.wheel(0, 400);
  await page.waitForFunction(() => document.querySelector('[aria-label="Function Chips"]').scrollLeft > 0);
  await page.waitForFunction(() => document.querySelector('[aria-label="Function Chips"]').dataset.moreLeft === 'true');

  // In the finder a long title ends in an ellipsis and shows in full on hover.
  await page.getByRole('button', { name: 'Show all functions' }).click();
  const card = page.locator('.file_function-card[data-function="file.many_3"]');
  const title = card.getByRole('button', { name: long(3) });
  assert.equal(await title.getAttribute('title'), long(3));
  assert.ok(await title.locator('span.truncate').evaluate((el) => el.scrollWidth > el.clientWidth));
});

test('the Viewer without the metadata tool: image icon, no empty heading, a named missing file', async () => {
  const file = picture('photo.png');
  await page.goto(host.url);
  await nav('Navigate to Processor page').getByText('Processor').waitFor();
  await host.queueDialogAnswers([file]);
  await page.locator('#file-landing').click();
  const header = page.getByLabel('File Header');
  await header.getByText('photo.png', { exact: true }).waitFor();
  assert.equal(await header.locator('[data-file-type]').getAttribute('data-file-type'), 'image');
  await page.getByRole('button', { name: 'Calculate' }).first().waitFor();
  assert.equal(await page.getByText('More metadata', { exact: true }).count(), 0);

  const missing = path.join(home, 'gone.png');
  await page.evaluate((paths) => window.__QUILLMARSH_EVENT__('drag-drop', { paths }), [missing]);
  await toast(`File not found: ${missing}`);
});

// WCAG contrast ratio of a computed CSS colour against an RGB background.
function contrast(css, background) {
  const rgb = css.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
  const luminance = (c) => {
    const [r, g, b] = c.map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [a, b] = [luminance(rgb), luminance(background)].sort((x, y) => y - x);
  return (a + 0.05) / (b + 0.05);
}
