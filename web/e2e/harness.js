// Browser-test harness: starts build/quillmarsh-testhost with its own HOME and data folder, reads
// the page URL it prints first, and launches Debian's Chromium through playwright-core.
import { spawn } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach } from 'node:test';
import { chromium } from 'playwright-core';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const testHostBinary = process.env.QUILLMARSH_TESTHOST ?? path.join(repoRoot, 'build', 'quillmarsh-testhost');
export const artifactsDir = path.join(repoRoot, 'build', 'test-artifacts');

const chromiumFlags = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Resolves with the first line the process prints; rejects when it exits or stays silent.
function firstLine(child, limitMs, what = 'the test host') {
  return new Promise((resolve, reject) => {
    let buffered = '';
    const timer = setTimeout(() => reject(new Error(`${what} printed no URL`)), limitMs);
    const onData = (chunk) => {
      buffered += chunk;
      const end = buffered.indexOf('\n');
      if (end < 0) return;
      clearTimeout(timer);
      child.stdout.off('data', onData);
      resolve(buffered.slice(0, end).trim());
    };
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', onData);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} exited with code ${code}`));
    });
  });
}

/**
 * Starts the test host. Returns { url, origin, token, home, log(), ipc(), queueDialogAnswers(), stop() }.
 * `log()` is what the host wrote to standard error so far (the core's log records).
 */
export async function startTestHost({ env = {} } = {}) {
  const home = mkdtempSync(path.join(tmpdir(), 'quillmarsh-e2e-'));
  mkdirSync(path.join(home, 'home'));
  mkdirSync(path.join(home, 'data'));
  const child = spawn(testHostBinary, [], {
    env: {
      ...process.env,
      HOME: path.join(home, 'home'),
      XDG_DATA_HOME: path.join(home, 'data'),
      QUILLMARSH_LOG: 'info',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.once('exit', resolve));

  let url;
  try {
    url = await firstLine(child, 20000);
  } catch (e) {
    child.kill('SIGKILL');
    rmSync(home, { recursive: true, force: true });
    throw new Error(`${e.message}\n${stderr}`);
  }
  const parsed = new URL(url);
  const token = parsed.searchParams.get('token');

  const post = async (pathname, body) => {
    const response = await fetch(parsed.origin + pathname, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Quillmarsh-Token': token },
      body: JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`${pathname}: HTTP ${response.status}`);
    return response.json();
  };

  return {
    url,
    origin: parsed.origin,
    token,
    home,
    log: () => stderr,
    // The IPC endpoint as the page's client uses it: resolves {ok: value} or {err: message}.
    ipc: (command, args = {}) => post('/__ipc__', { command, args }),
    // Answers for the next "plugin:dialog|open"/"save" calls, one each, in order.
    queueDialogAnswers: (answers) => post('/__control__/dialog', { answers }),
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// Goes to the Processor. The Viewer, which has a landing button too, stays until the Processor
// page has loaded, so a click on "#file-landing" before that would land on the Viewer.
export async function toProcessor(page) {
  await page.getByRole('button', { name: 'Navigate to Processor page' }).click();
  await page.waitForURL(/#\/processor$/);
  await page.locator('[data-page="viewer"]').waitFor({ state: 'detached' });
}

// The answer of the page's next IPC call whose request carries `text` (an action name, say).
export function ipcAnswered(page, text) {
  return page.waitForResponse((r) => r.url().endsWith('/__ipc__') && (r.request().postData() ?? '').includes(text));
}

// Adds files through the landing button's open dialog and waits until the list shows them.
export async function chooseFiles(page, host, files) {
  await host.queueDialogAnswers([files]);
  await page.locator('#file-landing').click();
  for (const f of files) await page.getByText(path.basename(f), { exact: true }).waitFor();
}

/**
 * Starts the fake release server (tests/fixtures/release_server.py). Returns { url, caFile,
 * setRoutes(routes), requests(), stop() }; routes and recorded requests are as the script's top
 * describes.
 */
export async function startReleaseServer() {
  const state = mkdtempSync(path.join(tmpdir(), 'quillmarsh-release-'));
  const child = spawn('python3', [path.join(repoRoot, 'tests', 'fixtures', 'release_server.py'), state], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  let url;
  try {
    url = await firstLine(child, 20000, 'the release server');
  } catch (e) {
    child.kill('SIGKILL');
    rmSync(state, { recursive: true, force: true });
    throw e;
  }
  const routesFile = path.join(state, 'routes.json');
  const requestsFile = path.join(state, 'requests.jsonl');
  return {
    url,
    caFile: path.join(state, 'ca.pem'),
    // The server reads the file for every request: a rename makes the change whole at once.
    setRoutes(routes) {
      writeFileSync(routesFile + '.new', JSON.stringify(routes));
      renameSync(routesFile + '.new', routesFile);
    },
    requests() {
      if (!existsSync(requestsFile)) return [];
      return readFileSync(requestsFile, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
    },
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
      rmSync(state, { recursive: true, force: true });
    },
  };
}

export function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumFlags });
}

/**
 * Records every Content-Security-Policy violation of the page's own document (not of its frames,
 * whose package scripts may be refused on purpose). Returns a function that gives them so far.
 */
export async function watchPolicy(page) {
  const seen = [];
  await page.exposeBinding('__quillmarshPolicyViolation', ({ frame }, v) => {
    if (frame === page.mainFrame()) seen.push(v);
  });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__quillmarshPolicyViolation(`${e.violatedDirective} refused ${e.blockedURI || 'inline'} (${e.sourceFile}:${e.lineNumber})`),
    );
  });
  return () => [...seen];
}

/**
 * Registers the node:test hooks that give every test of the file its own test host, whose data
 * folder holds the given fixture package folders (paths from the repository root) and the shipped
 * translation, and a fresh 800 x 600 page; one browser serves the whole file. `onOpen` receives
 * { host, home, page } before each test. A test fails if the page's policy refused anything.
 */
export function hostWithPackagesPerTest(fixtureFolders, onOpen) {
  let browser;
  let opened;
  before(async () => {
    browser = await launchBrowser();
    mkdirSync(artifactsDir, { recursive: true });
  });
  after(async () => {
    await browser?.close();
  });
  beforeEach(async () => {
    const host = await startTestHost();
    const appData = path.join(host.home, 'data', 'Quillmarsh');
    for (const folder of fixtureFolders) {
      cpSync(path.join(repoRoot, folder), path.join(appData, 'functions', 'v0.7'), { recursive: true });
    }
    cpSync(path.join(repoRoot, 'resources/i18n'), path.join(appData, 'i18n', 'v0.7'), { recursive: true });
    const page = await (await browser.newContext({ viewport: { width: 800, height: 600 } })).newPage();
    const violations = await watchPolicy(page);
    opened = { host, home: path.join(host.home, 'home'), page, violations };
    onOpen(opened);
  });
  afterEach(async () => {
    const violations = opened.violations();
    await opened.page.context().close();
    await opened.host.stop();
    assert.deepEqual(violations, [], "the page's content policy refused something");
  });
}
