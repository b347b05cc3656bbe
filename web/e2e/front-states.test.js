// What the window says in five situations, with the shipped pack: photos that were all skipped, a
// model damaged while the application runs, the target Copy proposes for a folder, the names of a
// form's fields once the form has been opened before, and the targets of forms opened one after
// another.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { artifactsDir, launchBrowser, openTaskResult, packagesLoaded, repoRoot, startTestHost, watchPolicy } from './harness.js';

const MODEL = 'tool.model.briaai_rmbg';
const DAMAGED = 'The background-removal model is damaged; install it again from the Tools page';

let browser;
let host;
let page;
let home;
let violations;
let modelFile;
let red;

before(async () => {
  browser = await launchBrowser();
  host = await startTestHost();
  home = path.join(host.home, 'home');
  mkdirSync(artifactsDir, { recursive: true });
  const data = path.join(host.home, 'data', 'Quillmarsh');
  // The shipped pack, with a stand-in model (its mask is the red plane) installed, its size the
  // published one.
  const functions = path.join(data, 'functions', 'v0.7');
  cpSync(path.join(repoRoot, 'resources', 'functions'), functions, { recursive: true });
  cpSync(path.join(repoRoot, 'resources', 'i18n'), path.join(data, 'i18n', 'v0.7'), { recursive: true });
  const made = path.join(host.home, 'made-models');
  execFileSync('/usr/bin/python3', [path.join(repoRoot, 'tests', 'fixtures', 'rmbg', 'make_models.py'), made]);
  red = readFileSync(path.join(made, 'red.onnx'));
  const worker = path.join(functions, 'models', 'briaai_rmbg', 'worker.js');
  writeFileSync(worker, readFileSync(worker, 'utf8').replace(/const MODEL_BYTES = \d+;/, `const MODEL_BYTES = ${red.length};`));
  modelFile = path.join(data, 'models', 'briaai_rmbg', 'model.onnx');
  mkdirSync(path.dirname(modelFile), { recursive: true });
  writeFileSync(modelFile, red);

  page = await (await browser.newContext({ viewport: { width: 800, height: 600 } })).newPage();
  violations = await watchPolicy(page);
  await page.goto(host.url);
  await packagesLoaded(page);
});

after(async () => {
  const refused = violations?.() ?? [];
  await browser?.close();
  await host?.stop();
  assert.deepEqual(refused, [], "the page's content policy refused something");
});

const shot = (name) => page.screenshot({ path: path.join(artifactsDir, name) });
const nav = (name) => page.getByRole('button', { name });
const dialog = () => page.locator('[role="dialog"][aria-label="Task Result Modal"]');
const form = () => page.locator('#file_function-form');
const taskRow = (id) => page.locator(`[aria-label="Task Row"][data-task-id="${id}"]`);

// Selects the files on the Processor page (without a reload) and opens the function's form.
async function openForm(title, files) {
  // A chip's tooltip, left open by the pointer, would take the click.
  await page.mouse.move(0, 0);
  if (!page.url().endsWith('#/processor')) await nav('Navigate to Processor page').click();
  await page.waitForURL(/#\/processor$/);
  if (await page.evaluate(() => window.fileProcessor.paths.selected.length)) {
    await page.evaluate(() => window.fileProcessor.pathMethods.clear());
  }
  await host.queueDialogAnswers([files]);
  await page.locator('#file-landing').click();
  await page.locator('[aria-label="BarQuambs"]').getByText(title, { exact: true }).click();
  await form().waitFor();
}

// Runs the open form and answers the id of the task once it has finished.
async function runForm() {
  await page.waitForFunction(() => document.querySelector('#input-save-to-path')?.value ?? true);
  const before = await page.evaluate(() => Object.keys(window.fileTaskManager.tasks));
  await page.getByRole('button', { name: 'Run', exact: true }).click();
  await page.waitForURL(/#\/tasks$/);
  const handle = await page.waitForFunction(
    (known) => Object.values(window.fileTaskManager.tasks).find((t) => !known.includes(t.task_id) && !t.status.running && t.result.displayStatus)?.task_id,
    before,
  );
  return handle.jsonValue();
}

// A task that ends while the Tasks page shows opens its result, perhaps only after a while; the
// dialog is opened through the row either way, and closed before the next step.
const showResult = (id) => openTaskResult(page, id);

async function closeResult(id) {
  const shown = await showResult(id);
  await shown.getByRole('button', { name: 'Close' }).click();
  await shown.waitFor({ state: 'detached' });
}

// A row's verdict shows whole at 800x600: not cut at its end, nor reaching out of the row or
// the window.
async function assertWhole(verdict, says) {
  assert.equal(await verdict.innerText(), says);
  const box = await verdict.evaluate((element) => {
    const own = element.getBoundingClientRect();
    const row = element.closest('[aria-label="Task Row"]').getBoundingClientRect();
    return {
      cut: element.scrollWidth > element.clientWidth || element.scrollHeight > element.clientHeight,
      inside: own.left >= row.left && own.right <= row.right && own.bottom <= row.bottom && row.right <= window.innerWidth,
    };
  });
  assert.deepEqual(box, { cut: false, inside: true }, says);
}

// Closes the open form by its button: an Escape pressed before the form has the focus is lost.
async function closeForm() {
  await form().getByRole('button', { name: 'Cancel', exact: true }).click();
  await form().waitFor({ state: 'detached' });
}

test('photos that were all skipped get one verdict with its reason, one photo or two', async () => {
  const dir = path.join(home, 'undated');
  mkdirSync(dir);
  const photos = ['one.jpg', 'two.jpg'].map((name) => path.join(dir, name));
  for (const photo of photos) {
    execFileSync('convert', ['-size', '8x8', 'xc:red', photo]);
    // EXIF without a date taken.
    execFileSync('exiftool', ['-q', '-overwrite_original', '-Make=Quillmarsh', photo]);
  }
  for (const [count, files] of [
    [1, '1 file'],
    [2, '2 files'],
  ]) {
    await openForm('Rename photos by date taken', photos.slice(0, count));
    const id = await runForm();
    await showResult(id);
    // The reason the function gave, under Details.
    const reason = await dialog().locator('table[aria-label="File Details"] tbody tr td').last().innerText();
    assert.match(reason, /DateTimeOriginal/);
    const says = `Nothing was done: ${reason} (${files})`;
    await dialog().getByLabel('Task Skipped').getByText(says, { exact: true }).waitFor();
    assert.equal(await dialog().locator('#done-icon').count(), 0);
    assert.equal(await dialog().getByLabel('Task Error').count(), 0);
    assert.equal(await dialog().getByRole('tab', { name: 'Details', selected: true }).count(), 1);
    await dialog().getByLabel('Skipped', { exact: true }).getByText(String(count), { exact: true }).waitFor();
    await shot(`skipped-${count}-dialog.png`);
    await closeResult(id);

    const row = taskRow(id);
    await assertWhole(row.getByLabel('Task skipped'), says);
    assert.equal(await row.getByRole('button', { name: 'Task Status' }).getAttribute('data-status'), 'skipped');
    assert.equal(await row.getByLabel('Task error').count(), 0);
    await shot(`skipped-${count}-row.png`);
  }
  assert.deepEqual(readdirSync(dir).sort(), ['one.jpg', 'two.jpg']);
});

test('a model damaged while the application runs is offered for install when Tools opens again', async () => {
  const row = page.locator(`[aria-label="Tool Row"][data-tool="${MODEL}"]`);
  const installButton = row.getByRole('button', { name: 'install-button-' + MODEL });
  await nav('Navigate to Tools').click();
  await row.getByLabel('Available', { exact: true }).waitFor();
  assert.equal(await installButton.count(), 0);
  // Nothing below reloads the page.
  await page.evaluate(() => (window.__sameDocument = true));

  writeFileSync(modelFile, Buffer.alloc(red.length, 'not a model at all '));
  const dir = path.join(home, 'photos');
  mkdirSync(dir);
  const photo = path.join(dir, 'half.png');
  execFileSync('convert', ['-size', '32x16', 'xc:black', '-fill', 'red', '-draw', 'rectangle 0,0 15,15', photo]);
  await openForm('Remove background', [photo]);
  const id = await runForm();
  await taskRow(id).getByText(DAMAGED).waitFor();
  await assertWhole(taskRow(id).getByLabel('Task error'), DAMAGED);
  await closeResult(id);

  await nav('Navigate to Tools').click();
  await installButton.waitFor();
  assert.equal(await row.getByLabel('Available', { exact: true }).count(), 0);
  assert.equal(await page.evaluate(() => window.__sameDocument), true);
  await shot('tools-model-damaged.png');
  // The damaged file stays for the install to replace.
  assert.equal(readFileSync(modelFile).length, red.length);
});

test('Copy of a folder proposes the folder the copy goes into', async () => {
  const album = path.join(home, 'Album');
  mkdirSync(album);
  writeFileSync(path.join(album, 'a.txt'), 'one');
  await openForm('Copy to a folder', [album]);
  await page.waitForFunction(() => document.querySelector('#input-save-to-path')?.value);
  assert.equal(await page.locator('#input-save-to-path').inputValue(), home);
  await shot('copy-folder-form.png');
  const id = await runForm();
  assert.equal(await page.evaluate((id) => window.fileTaskManager.tasks[id].result.displayStatus.isOk, id), true);
  // Into the proposed folder, beside the original under a free name.
  assert.equal(readFileSync(path.join(home, 'Album-1', 'a.txt'), 'utf8'), 'one');
  assert.deepEqual(readdirSync(album), ['a.txt']);
  await closeResult(id);

  // A file's proposal is its own folder, as before.
  await openForm('Copy to a folder', [path.join(album, 'a.txt')]);
  await page.waitForFunction(() => document.querySelector('#input-save-to-path')?.value);
  assert.equal(await page.locator('#input-save-to-path').inputValue(), album);
  await closeForm();
});

test('a form opened again names each field once', async () => {
  const drawing = path.join(home, 'drawing.svg');
  writeFileSync(drawing, '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4"/></svg>');
  await openForm('Render SVG to PNG', [drawing]);
  for (const opening of [1, 2, 3]) {
    if (opening > 1) {
      await page.locator('[aria-label="BarQuambs"]').getByText('Render SVG to PNG', { exact: true }).click();
      await form().waitFor();
    }
    for (const [role, name] of [
      ['spinbutton', 'Width'],
      ['spinbutton', 'Height'],
      ['textbox', 'Save to'],
    ]) {
      assert.equal(await form().getByRole(role, { name, exact: true }).count(), 1, `opening ${opening}: ${role} "${name}"`);
    }
    // The required mark is still shown beside the label.
    await form().locator('label', { hasText: 'Save to' }).getByText('*', { exact: true }).waitFor();
    if (opening === 2) await shot('form-reopened.png');
    await closeForm();
  }
});

test('forms opened one after another each propose their own target', async () => {
  const memo = path.join(home, 'memo.txt');
  writeFileSync(memo, 'write to someone@example.org\n');
  await openForm('Write digests', [memo]);
  // Title, the output's format, the target the form shows, and one typed into it.
  for (const [title, format, shows, types] of [
    ['Write digests', 'digests.txt', 'memo.digests.txt'],
    ['Extract text matches', 'matches.txt', 'memo.matches.txt', 'kept.txt'],
    ['List the fonts installed for you', 'fonts.txt', 'memo.fonts.txt'],
    ['Extract text matches', 'matches.txt', 'kept.txt'],
    ['Write digests', 'digests.txt', 'memo.digests.txt'],
  ]) {
    if (!(await form().count())) {
      await page.locator('[aria-label="BarQuambs"]').getByText(title, { exact: true }).click();
      await form().waitFor();
    }
    await page.getByRole('dialog').getByText(title, { exact: true }).waitFor();
    // The first target the field shows is the one it keeps.
    const shown = await page.waitForFunction(() => document.querySelector('#input-save-to-path')?.value);
    assert.equal(await shown.jsonValue(), path.join(home, shows), title);
    assert.equal(await page.evaluate(() => window.fileTaskManager.prepared.args.to_format), format);
    if (types) await page.locator('#input-save-to-path').fill(path.join(home, types));
    await closeForm();
  }
  assert.deepEqual(readdirSync(home).filter((name) => name.startsWith('memo')), ['memo.txt']);
});
