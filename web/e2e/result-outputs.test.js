// The Outputs tab of the result dialog after runs of the shipped functions: the files a run wrote,
// or the count tables, never "No output files" when something was written; and a run in which
// every file failed opens on its failure.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { artifactsDir, launchBrowser, openTaskResult, packagesLoaded, repoRoot, startTestHost, watchPolicy } from './harness.js';

let browser;
let host;
let page;
let home;
let violations;

before(async () => {
  browser = await launchBrowser();
  host = await startTestHost();
  home = path.join(host.home, 'home');
  // The shipped pack.
  const functions = path.join(host.home, 'data', 'Quillmarsh', 'functions', 'v0.7');
  cpSync(path.join(repoRoot, 'resources/functions'), functions, { recursive: true });
  const counting = path.join(functions, 'files', 'count_files');
  cpSync(path.join(repoRoot, 'resources/i18n'), path.join(host.home, 'data', 'Quillmarsh', 'i18n', 'v0.7'), { recursive: true });
  mkdirSync(artifactsDir, { recursive: true });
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

const dialog = () => page.locator('[role="dialog"][aria-label="Task Result Modal"]');

// Runs a function on the files with its defaults and shows the result dialog of its task, which
// the Tasks page opens by itself when the run ends there.
async function run(title, files) {
  await page.goto(host.url + '#/processor');
  if (await page.evaluate(() => window.fileProcessor.paths.selected.length)) {
    await page.evaluate(() => window.fileProcessor.pathMethods.clear());
  }
  await host.queueDialogAnswers([files]);
  await page.locator('#file-landing').click();
  await page.locator('[aria-label="BarQuambs"]').getByText(title, { exact: true }).click();
  await page.locator('#file_function-form').waitFor();
  await page.waitForFunction(() => document.querySelector('#input-save-to-path')?.value ?? true);
  const before = await page.evaluate(() => Object.keys(window.fileTaskManager.tasks));
  await page.getByRole('button', { name: 'Run', exact: true }).click();
  await page.waitForURL(/#\/tasks$/);
  const handle = await page.waitForFunction(
    (known) => Object.values(window.fileTaskManager.tasks).find((t) => !known.includes(t.task_id) && !t.status.running && t.result.displayStatus)?.task_id,
    before,
  );
  await openTaskResult(page, await handle.jsonValue());
  await dialog().getByRole('tab', { name: 'Outputs' }).waitFor();
}

const picture = (file, colour) => execFileSync('convert', ['-size', '4x4', `xc:${colour}`, file]);

// A new folder of the home holding the named files, each made by its function; answers their paths.
function filesIn(folder, makers) {
  const dir = path.join(home, folder);
  mkdirSync(dir);
  return Object.entries(makers).map(([name, make]) => {
    const file = path.join(dir, name);
    make(file);
    return file;
  });
}

const cases = [
  {
    name: 'two converted pictures are listed as written',
    title: 'Convert to PNG',
    make: () => filesIn('pictures', { 'red.gif': (f) => picture(f, 'red'), 'blue.gif': (f) => picture(f, 'blue') }),
    async check() {
      const written = dialog().getByLabel('Written Files');
      await written.getByText('Files written (2):', { exact: true }).waitFor();
      for (const name of ['red.png', 'blue.png']) {
        assert.ok(existsSync(path.join(home, 'pictures', name)), name);
        await written.getByText(`~/pictures/${name}`, { exact: true }).waitFor();
        await written.getByRole('button', { name: `Reveal ~/pictures/${name}` }).waitFor();
      }
    },
  },
  {
    name: 'a folder count shows its tables',
    title: 'Count files by type',
    make() {
      const dir = path.join(home, 'counted');
      mkdirSync(dir);
      writeFileSync(path.join(dir, 'a.txt'), 'aa');
      writeFileSync(path.join(dir, 'b.txt'), 'bbb');
      picture(path.join(dir, 'c.png'), 'green');
      return [dir];
    },
    async check() {
      const types = dialog().locator('table[aria-label="Count Files File Types"] tbody tr');
      await types.first().waitFor();
      const rows = await types.evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll('td')].slice(0, 2).map((td) => td.textContent.trim())));
      assert.deepEqual(rows.sort(), [['png', '1'], ['txt', '2']]);
      await dialog().locator('table[aria-label="Count Files - Total"]').waitFor();
    },
  },
  {
    name: 'a run in which every file failed shows the failure and its first error first',
    title: 'Convert to PNG',
    shot: 'all-failed',
    make: () => filesIn('broken', { 'a.gif': (f) => writeFileSync(f, 'not a picture'), 'b.gif': (f) => writeFileSync(f, 'not one either') }),
    async check() {
      const failure = dialog().getByLabel('Task Error');
      await failure.getByText('The task failed: no file succeeded.', { exact: true }).waitFor();
      // Details is open beside it, its first failed row holding the error shown.
      const rows = dialog().locator('table[aria-label="File Details"] tbody tr.text-error');
      await rows.first().waitFor();
      assert.equal(await rows.count(), 2);
      const first = (await rows.first().locator('td').last().textContent()).trim();
      assert.ok(first.length > 0);
      await failure.getByText(first, { exact: true }).waitFor();
      await failure.getByText('and 1 more, listed under Details', { exact: true }).waitFor();
      assert.equal(await dialog().getByRole('tab', { name: 'Details', selected: true }).count(), 1);
      assert.equal(await dialog().locator('#done-icon').count(), 0);
      assert.deepEqual(readdirSync(path.join(home, 'broken')).sort(), ['a.gif', 'b.gif']);
    },
  },
];

for (const c of cases) {
  test(c.name, async () => {
    await run(c.title, c.make());
    await c.check();
    assert.equal(await dialog().getByText('No output files', { exact: true }).count(), 0);
    await page.waitForTimeout(600); // the dialog slides in
    await page.screenshot({ path: path.join(artifactsDir, `result-outputs-${c.shot ?? c.title.replace(/\W+/g, '-').toLowerCase()}.png`) });
    await dialog().getByRole('button', { name: 'Close' }).click();
    await dialog().waitFor({ state: 'detached' });
  });
}
