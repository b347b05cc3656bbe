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

// How long anything in these tests may take before it counts as never happening: generous, so
// that a machine whose every CPU is busy (several test files at once, a build beside them) is
// slow but not failing. Waits end as soon as their condition holds.
export const LIMIT_MS = 120000;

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
      // The update checks of the start-up reach no server unless a test sets one up: a port that
      // nobody may listen on refuses them at once, whatever network the machine has.
      QUILLMARSH_RELEASE_BASE_URL: 'https://127.0.0.1:9',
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
    url = await firstLine(child, LIMIT_MS);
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
    // `kill` ends it with SIGKILL at once, as a crash or a power cut would: nothing of it runs.
    async stop({ kill = false } = {}) {
      await stopChild(child, exited, kill ? 'SIGKILL' : 'SIGTERM');
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// Ends a child of the harness: SIGTERM (or the signal given), and SIGKILL if it has not ended
// within the limit.
async function stopChild(child, exited, signal = 'SIGTERM') {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill(signal);
  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(resolve, LIMIT_MS, 'late')));
  if ((await Promise.race([exited, late])) === 'late') {
    child.kill('SIGKILL');
    await exited;
  }
  clearTimeout(timer);
}

/**
 * Polls `check` (a function of the test's own side, such as a look at the host's log) until it
 * answers something truthy, and answers that; fails after the limit, saying `what` (a text, or a
 * function giving it then) was waited for.
 */
export async function waitUntil(check, what, limitMs = LIMIT_MS) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`waited ${limitMs} ms in vain for ${typeof what === 'function' ? what() : what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Waits until the page has loaded the function and tool packages, which it asks the core for a
// second after it starts.
export async function packagesLoaded(page) {
  await page.waitForFunction(() => window.app?.fileFunctionsLoaded === true && window.app.isLoading.toolFunctions === false, null, {
    timeout: LIMIT_MS,
  });
}

// Waits until the update checks that the page runs five seconds after its start have ended, so
// that a test may count update checks or change the update settings without meeting them.
export async function startUpUpdatesEnded(page) {
  await page.waitForFunction(() => window.app?.event_bounds?.update_flow_ended === true, null, { timeout: LIMIT_MS });
}

// Goes to the Processor. The Viewer, which has a landing button too, stays until the Processor
// page has loaded, so a click on "#file-landing" before that would land on the Viewer.
export async function toProcessor(page) {
  await page.getByRole('button', { name: 'Navigate to Processor page' }).click();
  await page.waitForURL(/#\/processor$/);
  await page.locator('[data-page="viewer"]').waitFor({ state: 'detached' });
}

/**
 * Shows the result dialog of a finished task and answers the dialog. A task that ends while the
 * Tasks page shows opens it by itself, but that may not have reached the screen yet, and a click
 * on the task's row once the dialog covers it never lands: the row's button is pressed without a
 * pointer, which opens the dialog or leaves the open one as it is. (An open dialog hides the row
 * from the accessibility tree, so the button is found by CSS.)
 */
export async function openTaskResult(page, taskId) {
  await page.locator(`[aria-label="Task Row"][data-task-id="${taskId}"] button[aria-label="Task Status"]`).dispatchEvent('click');
  const dialog = page.locator('[role="dialog"][aria-label="Task Result Modal"]');
  await dialog.waitFor();
  return dialog;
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
    url = await firstLine(child, LIMIT_MS, 'the release server');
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
      await stopChild(child, exited);
      rmSync(state, { recursive: true, force: true });
    },
  };
}

// Every notice the page shows (role "status": the toasts, and the short notes beside a control),
// by its text, in the order shown: a notice disappears after a second or a few, which a busy
// machine may take to look at the page at all.
function recordNotices() {
  const shown = (window.__quillmarshNotices = []);
  const seen = new WeakSet();
  new MutationObserver(() => {
    for (const notice of document.querySelectorAll('[role="status"]')) {
      if (seen.has(notice)) continue;
      seen.add(notice);
      shown.push(notice.textContent.replace(/\s+/g, ' ').trim());
    }
  }).observe(document, { childList: true, subtree: true });
}

/**
 * Launches Chromium. Each page of it waits up to the harness's limit by default and records the
 * notices it shows (see `noticeShown`).
 */
export async function launchBrowser() {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumFlags, timeout: LIMIT_MS });
  const prepare = async (context) => {
    context.setDefaultTimeout(LIMIT_MS);
    await context.addInitScript(recordNotices);
    return context;
  };
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => prepare(await newContext(options));
  const newPage = browser.newPage.bind(browser);
  browser.newPage = async (options) => {
    const page = await newPage(options);
    // Still blank: the script applies to whatever it loads.
    await prepare(page.context());
    return page;
  };
  return browser;
}

/**
 * Waits until the page has shown a notice whose text contains `text` that no earlier call has
 * taken, and takes it: two calls for the same text need two notices.
 */
export async function noticeShown(page, text) {
  await page.waitForFunction(
    (text) => {
      const shown = window.__quillmarshNotices ?? [];
      const at = shown.findIndex((t) => t.includes(text));
      if (at >= 0) shown.splice(at, 1);
      return at >= 0;
    },
    text.replace(/\s+/g, ' '),
    { timeout: LIMIT_MS },
  );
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
