// The worker-script protocol with a fake core: the page's task runner and the frame's callbacks.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, beforeEach, afterEach, test } from 'node:test';
import { launchBrowser, repoRoot } from './harness.js';
import { start_static_host } from './static-host.js';

const i18n = path.join(repoRoot, 'resources/i18n/en');
const translation = {
  app: JSON.parse(readFileSync(path.join(i18n, 'app.json'), 'utf8')),
  'file-info': JSON.parse(readFileSync(path.join(i18n, 'file-info.json'), 'utf8')),
  raw: { ...JSON.parse(readFileSync(path.join(i18n, 'raw.json'), 'utf8')), 'flat.key': 'Flat {0}' },
};

// Worker scripts by package; each records what it saw in task.result.output.
const WORKERS = {
  walk: `async function main({ action, task }) {
    const seen = { d0: [], d1: [], d2: [], all: [] };
    const m = task.methods;
    await m.walk_path(task.task_id, ['/t/dir', '/t/f.txt'], 0, async (p) => { seen.d0.push(p); });
    await m.walk_path(task.task_id, ['/t/dir', '/t/f.txt'], 1, async (p) => { seen.d1.push(p); });
    task.counter.walk.path_index = 0;
    await m.walk_path(task.task_id, ['/t/two'], 2, async (p) => { seen.d2.push(p); });
    seen.d2_index = task.counter.walk.path_index;
    await m.walk_path(task.task_id, ['/t/dir', '/t/missing', '/t/bad', '/t/f.txt'], -1, async (p) => {
      if (p === '/t/f.txt') throw new Error('fn failed on f');
      seen.all.push(p);
    });
    const misuse = [];
    for (const args of [['', ['/t'], 1, () => 0], [task.task_id, [], 1, () => 0], [task.task_id, ['/t'], 1, null], ['other', ['/t'], 1, () => 0]]) {
      try { await m.walk_path(...args); } catch (e) { misuse.push(e.message); }
    }
    seen.misuse = misuse;
    seen.lang = m.get_language();
    seen.flat = m.translate('flat.key', ['x']);
    seen.dotted = m.translate('app.nav.view');
    task.result.output = seen;
  }`,
  no_main: `function helper() { return 1; }`,
  throws: `function main() { throw new Error('boom'); }`,
  no_promise: `function main() { return 42; }`,
  rejects: `async function main({ task }) { task.result.path_results.push({ status: 'ok', src_path: '/t/f.txt', dest_paths: ['/t/out.txt'], output: null, message: '' }); throw 'gave up'; }`,
  bad_result: `async function main({ task }) { task.result.status = 'error'; task.result.message = 'Nothing to do'; }`,
};

const FAKE_TREE = {
  '/t/dir': { is_exists: true, is_dir: true, is_file: false, sub_paths: ['/t/dir/a.txt', '/t/dir/sub'] },
  '/t/dir/a.txt': { is_exists: true, is_dir: false, is_file: true },
  '/t/dir/sub': { is_exists: true, is_dir: true, is_file: false, sub_paths: ['/t/dir/sub/b.txt'] },
  '/t/dir/sub/b.txt': { is_exists: true, is_dir: false, is_file: true },
  '/t/f.txt': { is_exists: true, is_dir: false, is_file: true },
  '/t/two': { is_exists: true, is_dir: true, is_file: false, sub_paths: ['/t/two/a.txt', '/t/two/empty'] },
  '/t/two/a.txt': { is_exists: true, is_dir: false, is_file: true },
  '/t/two/empty': { is_exists: true, is_dir: true, is_file: false, sub_paths: [] },
  '/t/missing': { is_exists: false, is_dir: false, is_file: false },
};

async function install_fake_core(page) {
  await page.addInitScript(
    ({ translation, workers, tree }) => {
      const ok = (content) => JSON.stringify({ status: 'ok', message: '', output_paths: [], content });
      const names = Object.keys(workers).map((k) => 'file.' + k);
      const items = Object.fromEntries(
        names.map((n) => [n, { name: n, profile: { title: n }, matches: {}, variables: null, worker_file: '/w/' + n, worker_utils_file: '/w/_utils' }]),
      );
      window.__fakeCalls = [];
      window.__QUILLMARSH_IPC__ = async (command, args) => {
        window.__fakeCalls.push({ command, args });
        if (command === 'config_call') return JSON.stringify(args.action === 'get_all' ? {} : null);
        if (command === 'plugin:dialog|open') return ['/t/f.txt'];
        const action = args.action ?? args.command;
        const params = JSON.parse(args.params || '{}');
        switch (action) {
          case 'i18n.load.translation': return ok(translation);
          case 'i18n.load.languages': return ok([{ code: 'en', name: 'English' }]);
          case 'env.platform': return ok('linux');
          case 'env.is_debug': return ok(false);
          case 'path.parse_for_task':
            return ok({ paths: [{ full: '/t/f.txt', stem: 'f', ext: 'txt' }], file_exts: ['txt', '/file'], file_functions: { names, items }, is_multiple_files: false, is_multiple_dirs: false });
          case 'path.read':
            if (params.path === '/t/bad') throw 'Permission denied (os error 13)';
            return ok(tree[params.path]);
          case 'path.relative.with_home_dir': return ok(params.input_paths.map((p) => p.replace('/t', '~')));
          case 'file.read':
            if (params.input_file === '/w/_utils') return ok('');
            return ok(workers[params.input_file.slice('/w/file.'.length)]);
          default: return ok(null);
        }
      };
    },
    { translation, workers: WORKERS, tree: FAKE_TREE },
  );
}

async function run(page, host, name) {
  await install_fake_core(page);
  await page.goto(host.url + '#/processor');
  await page.locator('#file-landing').click();
  await page.locator(`[aria-label="BarQuambs"] [data-function="file.${name}"]`).click();
  await page.getByRole('button', { name: 'Run', exact: true }).click();
  // Done, and the relative paths asked for at the end have been answered.
  await page.waitForFunction(
    (n) =>
      Object.values(window.fileTaskManager.tasks).some(
        (t) =>
          t.function_name === n &&
          !t.status.running &&
          t.result.displayStatus &&
          (t.result.path_results ?? []).every(
            (r) => (!r.src_path || r.rel_src_path !== undefined) && (!r.dest_paths?.length || r.rel_dest_paths !== undefined),
          ),
      ),
    'file.' + name,
  );
  return page.evaluate(() => JSON.parse(JSON.stringify(Object.values(window.fileTaskManager.tasks).at(-1))));
}

// A fresh page per test on one static host and one browser.
let host;
let browser;
let page;

before(async () => {
  host = await start_static_host();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

beforeEach(async () => {
  page = await (await browser.newContext({ viewport: { width: 800, height: 600 } })).newPage();
});

afterEach(async () => {
  await page.context().close();
});

test('walk_path visits by depth, records missing and failing paths and goes on', async () => {
  const task = await run(page, host, 'walk');
  const out = task.result.output;
  assert.deepEqual(out.d0, [['/t/dir', '/t/f.txt']]);
  assert.deepEqual(out.d1, ['/t/dir', '/t/f.txt']);
  assert.deepEqual(out.d2, ['/t/two/a.txt']);
  assert.equal(out.d2_index, 3);
  assert.deepEqual(out.all, ['/t/dir/a.txt', '/t/dir/sub/b.txt']);
  assert.deepEqual(
    task.result.path_results.map((r) => [r.status, r.src_path, r.message]),
    [
      ['ignored', '/t/missing', 'Path does not exist'],
      ['error', '/t/bad', 'Permission denied (os error 13)'],
      ['error', '/t/f.txt', 'fn failed on f'],
    ],
  );
  assert.equal(task.result.counter.path_not_exist, 1);
  assert.equal(task.result.counter.file_error, 2);
  assert.deepEqual(out.misuse, [
    'Missing task id for walk_path',
    'Missing input paths for walk_path',
    'Missing process function for walk_path',
    'Unknown task id for walk_path: other',
  ]);
  assert.equal(out.lang, 'en');
  assert.equal(out.flat, 'Flat x');
  assert.equal(out.dotted, 'app.nav.view', 'scripts look keys up without walking');
  assert.equal(task.result.displayStatus.isError, true);
  assert.equal(task.result.path_results[0].rel_src_path, '~/missing');
  // Walks read paths through the worker-command route, whatever the task type.
  const reads = await page.evaluate(() => window.__fakeCalls.filter((c) => c.args.command === 'path.read').length);
  assert.ok(reads >= 6, `path.read calls: ${reads}`);
});

test('a script without main fails after its retries', async () => {
  const task = await run(page, host, 'no_main');
  assert.equal(task.result.message, 'Handler function not found in worker code after max attempts');
  assert.equal(task.result.displayStatus.isError, true);
  assert.equal(await page.locator('[aria-label="function-worker-page"]').count(), 0);
});

test('a main that throws, answers no promise or rejects ends the task as failed', async () => {
  for (const [name, message] of [
    ['throws', 'main failed: boom'],
    ['no_promise', 'main failed: main did not return a promise'],
    ['rejects', 'main failed: gave up'],
  ]) {
    await page.goto('about:blank');
    const task = await run(page, host, name);
    assert.equal(task.result.status, 'error', name);
    assert.equal(task.result.message, message);
    assert.equal(task.result.displayStatus.errorMessage, message);
  }
});

test('a result marked as an error shows as failed with its message', async () => {
  const task = await run(page, host, 'bad_result');
  assert.deepEqual(task.result.displayStatus, { isError: true, isOk: false, errorMessage: 'Nothing to do' });
  assert.equal(task.status.running, false);
});

