// The background-removal model installed from the Tools page against the fake release server:
// an install that fails or breaks off leaves no model behind and offers the install again (also
// after a restart), the next install continues what arrived, a download that is not the model
// (a portal's page, a body of another size, one that does not load) is never installed, and a
// model file that is not the model is offered for install again when the page checks it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { artifactsDir, launchBrowser, repoRoot, startReleaseServer, startTestHost, noticeShown } from './harness.js';

const MODEL = 'tool.model.briaai_rmbg';
const DAMAGED = 'The background-removal model is damaged; install it again from the Tools page';

let browser;
let server;
let scratch;
let red;
let redFile;

before(async () => {
  browser = await launchBrowser();
  server = await startReleaseServer();
  scratch = mkdtempSync(path.join(tmpdir(), 'quillmarsh-model-'));
  // A stand-in model whose mask is the red plane.
  execFileSync('/usr/bin/python3', [path.join(repoRoot, 'tests', 'fixtures', 'rmbg', 'make_models.py'), path.join(scratch, 'models')]);
  redFile = path.join(scratch, 'models', 'red.onnx');
  red = readFileSync(redFile);
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// A data folder that outlives the test hosts started on it, holding the shipped pack with the
// model's address pointed at the fake server and the stand-in's size as the published one.
// Answers the folder and where the model goes.
function dataFolder(name) {
  const data = path.join(scratch, name);
  const functions = path.join(data, 'Quillmarsh', 'functions', 'v0.7');
  cpSync(path.join(repoRoot, 'resources', 'functions'), functions, { recursive: true });
  const worker = path.join(functions, 'models', 'briaai_rmbg', 'worker.js');
  const address = `${server.url}/${name}/model.onnx`;
  writeFileSync(
    worker,
    readFileSync(worker, 'utf8')
      .replace(/const MODEL_URL = '[^']*';/, `const MODEL_URL = '${address}';`)
      .replace(/const MODEL_BYTES = \d+;/, `const MODEL_BYTES = ${red.length};`),
  );
  const models = path.join(data, 'Quillmarsh', 'models', 'briaai_rmbg');
  return { data, models, file: (f) => path.join(models, f) };
}

// A test host on the data folder with the Tools page open.
async function openTools(data) {
  const host = await startTestHost({ env: { QUILLMARSH_CA_FILE: server.caFile, XDG_DATA_HOME: data } });
  const page = await (await browser.newContext({ viewport: { width: 800, height: 600 } })).newPage();
  await page.goto(host.url);
  await page.getByRole('button', { name: 'Navigate to Tools' }).click();
  const row = page.locator(`[aria-label="Tool Row"][data-tool="${MODEL}"]`);
  return {
    host,
    page,
    row,
    installButton: () => row.getByRole('button', { name: 'install-button-' + MODEL }),
    installed: () => row.getByLabel('Available', { exact: true }).waitFor(),
    async stop() {
      await page.context().close();
      await host.stop();
    },
  };
}

// Clicks Install and waits until the install has ended, whichever way.
async function install(tools) {
  await tools.installButton().click();
  await tools.page.waitForFunction((name) => window.app.tools.items[name].installing === false, MODEL);
}

const rangeOf = (request) => request.headers.find(([name]) => name.toLowerCase() === 'range')?.[1];

// What a captive portal answers for any address.
const PORTAL_PAGE = '<html><body>Sign in to the guest network</body></html>\n';

const unfinished = [
  { name: 'the server refuses', slug: 'refused', first: () => ({ status: 500 }), keeps: false },
  { name: 'the download breaks off', slug: 'broken', first: () => ({ body_file: redFile, cut_after: 100 }), keeps: true },
];

for (const c of unfinished) {
  test(`when ${c.name}, no model stays, Install is offered again and the next install completes`, async () => {
    const where = dataFolder(c.slug);
    server.setRoutes({ [`/${c.slug}/model.onnx`]: { responses: [c.first(), { body_file: redFile }] } });
    let tools = await openTools(where.data);
    try {
      await install(tools);
      await tools.installButton().waitFor();
      assert.equal(existsSync(where.file('model.onnx')), false);
      // What arrived waits beside the model for the next try; a refusal leaves nothing at all.
      const part = existsSync(where.file('model.onnx.part')) ? readFileSync(where.file('model.onnx.part')) : null;
      if (c.keeps) {
        assert.ok(part && part.length > 0 && part.length < red.length, `kept ${part?.length} bytes`);
        assert.ok(red.subarray(0, part.length).equals(part));
      } else {
        assert.equal(part, null);
        assert.deepEqual(existsSync(where.models) ? readdirSync(where.models) : [], []);
      }

      // Started again, the application still offers the install.
      await tools.stop();
      tools = await openTools(where.data);
      await tools.installButton().waitFor();
      await install(tools);
      await tools.installed();
      assert.ok(readFileSync(where.file('model.onnx')).equals(red));
      assert.equal(existsSync(where.file('model.onnx.part')), false);
      const requests = server.requests().filter((r) => r.path === `/${c.slug}/model.onnx`);
      assert.deepEqual(requests.map(rangeOf), ['bytes=0-', `bytes=${part ? part.length : 0}-`]);

      // And once installed it stays installed.
      await tools.stop();
      tools = await openTools(where.data);
      await tools.installed();
      assert.equal(await tools.installButton().count(), 0);
    } finally {
      await tools.stop();
    }
  });
}

const grouped = (count) => count.toLocaleString('en-US');

// Answers that end whole but are not the model; the install after them gets the model.
const notTheModel = [
  {
    name: "a captive portal's page",
    slug: 'portal',
    answer: () => ({ body: PORTAL_PAGE, range: 'ignore', headers: { 'Content-Type': 'text/html' } }),
    says: () => `The server sent ${PORTAL_PAGE.length} bytes instead of the model (${grouped(red.length)} bytes)`,
  },
  {
    name: 'a body of another size',
    slug: 'short',
    answer: () => ({ body_base64: red.subarray(0, red.length - 7).toString('base64') }),
    says: () => `The server sent ${grouped(red.length - 7)} bytes instead of the model (${grouped(red.length)} bytes)`,
  },
  {
    name: 'a body of the published size that does not load',
    slug: 'junk',
    answer: () => ({ body_base64: Buffer.alloc(red.length, 'junk ').toString('base64') }),
    says: () => `The server sent ${grouped(red.length)} bytes that do not load as the model`,
  },
];

for (const c of notTheModel) {
  test(`${c.name} is not installed: the install says what came and Install is offered again`, async () => {
    const where = dataFolder(c.slug);
    server.setRoutes({ [`/${c.slug}/model.onnx`]: { responses: [c.answer(), { body_file: redFile }] } });
    const tools = await openTools(where.data);
    try {
      await install(tools);
      await noticeShown(tools.page, c.says());
      await tools.installButton().waitFor();
      await tools.page.screenshot({ path: path.join(artifactsDir, `model-install-${c.slug}.png`) });
      assert.deepEqual(readdirSync(where.models), []);

      // Nothing of it is kept: the next install asks for the whole model and gets it.
      await install(tools);
      await tools.installed();
      assert.ok(readFileSync(where.file('model.onnx')).equals(red));
      const requests = server.requests().filter((r) => r.path === `/${c.slug}/model.onnx`);
      assert.deepEqual(requests.map(rangeOf), ['bytes=0-', 'bytes=0-']);
    } finally {
      await tools.stop();
    }
  });
}

test('a leftover download longer than the model is downloaded again from the start, not installed', async () => {
  const where = dataFolder('longer');
  mkdirSync(where.models, { recursive: true });
  const leftover = Buffer.concat([red, Buffer.from(PORTAL_PAGE)]);
  writeFileSync(where.file('model.onnx.part'), leftover);
  // The server answers the range past its end with 416 and the model's own size.
  server.setRoutes({ '/longer/model.onnx': { body_file: redFile } });
  const tools = await openTools(where.data);
  try {
    await tools.installButton().waitFor();
    await install(tools);
    await tools.installed();
    assert.ok(readFileSync(where.file('model.onnx')).equals(red));
    assert.deepEqual(readdirSync(where.models), ['model.onnx']);
    const requests = server.requests().filter((r) => r.path === '/longer/model.onnx');
    assert.deepEqual(requests.map(rangeOf), [`bytes=${leftover.length}-`, undefined]);
  } finally {
    await tools.stop();
  }
});

// Earlier installs wrote the size they received beside the model ("model.onnx.size"); only the
// published size counts.
const leftovers = [
  { name: 'an empty model', files: { 'model.onnx': '' }, whole: false },
  { name: 'a model shorter than its download was', files: { 'model.onnx': () => red.subarray(0, 100), 'model.onnx.size': () => String(red.length) }, whole: false },
  { name: 'a model without a record that is not the published size', files: { 'model.onnx': () => Buffer.concat([red, Buffer.from('x')]) }, whole: false },
  { name: "a portal's page recorded as the size its download was", files: { 'model.onnx': PORTAL_PAGE, 'model.onnx.size': String(PORTAL_PAGE.length) }, whole: false },
  { name: 'a model of the size its download was', files: { 'model.onnx': () => red, 'model.onnx.size': () => String(red.length) }, whole: true },
  { name: 'a model of the published size', files: { 'model.onnx': () => red }, whole: true },
];

for (const [i, c] of leftovers.entries()) {
  test(`the Tools page on ${c.name}: ${c.whole ? 'installed' : 'removed and Install offered'}`, async () => {
    const where = dataFolder(`leftover-${i}`);
    mkdirSync(where.models, { recursive: true });
    for (const [name, content] of Object.entries(c.files)) writeFileSync(where.file(name), typeof content === 'function' ? content() : content);
    const tools = await openTools(where.data);
    try {
      if (c.whole) {
        await tools.installed();
        assert.ok(readFileSync(where.file('model.onnx')).equals(red));
      } else {
        await tools.installButton().waitFor();
        assert.deepEqual(readdirSync(where.models), []);
      }
    } finally {
      await tools.stop();
    }
  });
}

test('a model of the published size that does not load is offered for install, and Remove background says to install it', async () => {
  const where = dataFolder('damaged');
  mkdirSync(where.models, { recursive: true });
  const damaged = Buffer.alloc(red.length, 'not a model at all ');
  writeFileSync(where.file('model.onnx'), damaged);
  const tools = await openTools(where.data);
  try {
    await tools.installButton().waitFor();
    assert.ok(readFileSync(where.file('model.onnx')).equals(damaged));
    const dir = path.join(tools.host.home, 'home', 'photos');
    mkdirSync(dir, { recursive: true });
    const photo = path.join(dir, 'half.png');
    execFileSync('convert', ['-size', '32x16', 'xc:black', '-fill', 'red', '-draw', 'rectangle 0,0 15,15', photo]);
    const { page, host } = tools;
    await page.goto(host.url + '#/processor');
    await host.queueDialogAnswers([[photo]]);
    await page.locator('#file-landing').click();
    await page.locator('[aria-label="BarQuambs"]').getByText('Remove background', { exact: true }).click();
    await page.waitForFunction(() => document.querySelector('#input-save-to-path')?.value);
    await page.locator('#input-save-to-path').fill(dir);
    await page.getByRole('button', { name: 'Run', exact: true }).click();
    await page.waitForURL(/#\/tasks$/);
    await page.getByText(DAMAGED).first().waitFor();
    assert.deepEqual(readdirSync(dir), ['half.png']);
  } finally {
    await tools.stop();
  }
});
