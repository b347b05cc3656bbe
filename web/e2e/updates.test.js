// The update flow at start-up, against the test host and the fake release server, with the page's
// clock paused: nothing happens before the five seconds are run, then the application check and
// the two pack updates run once and save their stamps.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { artifactsDir, launchBrowser, repoRoot, startReleaseServer, startTestHost, waitUntil } from './harness.js';

const START = Date.parse('2026-12-17T08:00:00Z');
const HOUR = 3600 * 1000;
const STAMPS = ['appUpdatesCheckingLastTime', 'functionsUpdateLastTime', 'i18nUpdateLastTime'];

let browser;
let server;
let keys;

before(async () => {
  browser = await launchBrowser();
  server = await startReleaseServer();
  // The plugin only runs with a signing key; no archive is installed here, so none is signed.
  keys = mkdtempSync(path.join(tmpdir(), 'quillmarsh-keys-'));
  execFileSync('minisign', ['-G', '-W', '-f', '-p', path.join(keys, 'k.pub'), '-s', path.join(keys, 'k.key')], { stdio: 'ignore' });
  const pack = JSON.stringify({ version: '0' });
  server.setRoutes({
    '/latest/app.json': {
      body: JSON.stringify({
        version: '0.8.0',
        notes: { en: 'Faster', zh: '更快' },
        pub_date: '2026-12-01T10:00:00Z',
        platforms: { 'linux-x86_64': { url: `${server.url}/dl/update.zip`, signature: 'c2ln' } },
      }),
    },
    '/res/functions/for-app-v0.7.json': { body: pack },
    '/res/i18n/for-app-v0.7.json': { body: pack },
    '/app/v0.8.0/Quillmarsh_0.8.0_x64-setup.exe': { body: 'MZ installer' },
  });
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (keys) rmSync(keys, { recursive: true, force: true });
});

async function start_host(base_url = server.url) {
  const host = await startTestHost({
    env: {
      QUILLMARSH_RELEASE_BASE_URL: base_url,
      QUILLMARSH_CA_FILE: server.caFile,
      QUILLMARSH_UPDATER_PUBKEY: readFileSync(path.join(keys, 'k.pub')).toString('base64'),
      QUILLMARSH_INSTALL_DIR: path.join(keys, 'install'),
    },
  });
  cpSync(path.join(repoRoot, 'resources/i18n'), path.join(host.home, 'data', 'Quillmarsh', 'i18n', 'v0.7'), { recursive: true });
  return host;
}

// A page whose clock stands still at `time` from the start; answers { page, lines } where
// `lines` collects the console texts. `platform` replaces the core's answer to "env.platform".
async function open_page(host, time, platform) {
  const page = await (await browser.newContext({ viewport: { width: 800, height: 600 } })).newPage();
  const lines = [];
  page.on('console', (message) => lines.push(message.text()));
  if (platform) {
    await page.route('**/__ipc__', async (route) => {
      const body = route.request().postDataJSON();
      if (body?.command !== 'action_call' || body.args?.action !== 'env.platform') return route.fallback();
      return route.fulfill({ json: { ok: JSON.stringify({ status: 'ok', content: platform }) } });
    });
  }
  // The clock can only be paused ahead of where it stands.
  await page.clock.install({ time: time - 2000 });
  await page.clock.pauseAt(time);
  await page.goto(host.url);
  // The timer is set once the platform is known; the stamps are read from the "ui" settings.
  await page.waitForFunction(() => window.app?.event_bounds?.update_timer && window.app.config.ui.switchAutoUpdate !== undefined);
  return { page, lines };
}

// Runs the five seconds and waits for the last step's console line.
async function run_start_up(page, lines, last) {
  const app_requests = () => server.requests().filter((r) => r.path.startsWith('/latest/')).length;
  const before_run = app_requests();
  await page.clock.runFor(4999);
  assert.equal(app_requests(), before_run, 'nothing is checked before five seconds have passed');
  await page.clock.runFor(1);
  await waitUntil(() => lines.some((l) => l.startsWith(last)), () => `"${last}" among ${JSON.stringify(lines)}`);
}

async function saved_ui(host) {
  const answer = await host.ipc('config_call', { scope: 'ui', action: 'get_all', params: '{}' });
  assert.ok('ok' in answer, JSON.stringify(answer));
  return typeof answer.ok === 'string' ? JSON.parse(answer.ok) : answer.ok;
}

const stamps_of = (ui) => Object.fromEntries(STAMPS.map((k) => [k, ui[k]]));

test('the first start runs the three steps after five seconds; a second one within 12 hours skips them', async () => {
  const host = await start_host();
  try {
    const first = await open_page(host, START);
    const requests_before = server.requests().length;
    await run_start_up(first.page, first.lines, 'i18n.update ');
    const steps = first.lines.filter((l) => /^(Checking app updates|functions\.update|i18n\.update)/.test(l));
    assert.deepEqual(
      steps.map((l) => l.split(':')[0].replace('...', '')),
      ['Checking app updates', 'functions.update ok', 'i18n.update ok'],
    );
    // On this platform the found update is shown, not downloaded.
    const version = await first.page.evaluate(() => window.app.version);
    assert.equal(version.latest, '0.8.0');
    assert.deepEqual(version.newVerInfo, { en: 'Faster', zh: '更快' });
    assert.equal(version.checking, false);
    assert.equal(version.updating, false);
    const asked = server.requests().slice(requests_before).map((r) => r.path);
    assert.deepEqual(asked, ['/latest/app.json', '/res/functions/for-app-v0.7.json', '/res/i18n/for-app-v0.7.json']);
    const saved = stamps_of(await saved_ui(host));
    assert.deepEqual(saved, Object.fromEntries(STAMPS.map((k) => [k, START + 5000])));
    await first.page.context().close();

    const second = await open_page(host, START + 6 * HOUR);
    const requests_second = server.requests().length;
    await run_start_up(second.page, second.lines, 'Skip update i18n, less than ');
    const skips = second.lines.filter((l) => l.startsWith('Skip '));
    assert.deepEqual(skips.map((l) => l.replace(/\s+/g, ' ')), [
      'Skip check app updates, less than 12 hours',
      'Skip update functions, less than 12 hours',
      'Skip update i18n, less than 12 hours',
    ]);
    assert.equal(second.lines.some((l) => /^(Checking app updates|functions\.update|i18n\.update)/.test(l)), false);
    assert.equal(server.requests().length, requests_second);
    assert.deepEqual(stamps_of(await saved_ui(host)), saved);
    await second.page.context().close();
  } finally {
    await host.stop();
  }
});

test('on windows the installer is downloaded and offered; closing the notice keeps the offer', async () => {
  const host = await start_host();
  try {
    const { page, lines } = await open_page(host, START, 'windows');
    await run_start_up(page, lines, 'i18n.update ');
    const popover = page.locator('#app-popover.show');
    await popover.getByText('Quillmarsh v0.8.0').waitFor();
    await page.screenshot({ path: path.join(artifactsDir, 'update-installer-notice.png'), animations: 'disabled' });
    const offered = await page.evaluate(() => window.app.version);
    assert.equal(offered.newAppDownloaded, true);
    assert.equal(offered.updating, false);
    assert.equal(readFileSync(offered.installerPath, 'utf8'), 'MZ installer');
    assert.ok(server.requests().some((r) => r.path === '/app/v0.8.0/Quillmarsh_0.8.0_x64-setup.exe'));

    await popover.getByRole('button', { name: 'Close' }).click();
    await page.locator('#app-popover:not(.show)').waitFor({ state: 'attached' });
    const kept = await page.evaluate(() => window.app.version);
    assert.equal(kept.newAppDownloaded, true);
    assert.equal(kept.installerPath, offered.installerPath);
    await page.context().close();
  } finally {
    await host.stop();
  }
});

// A port on this machine that nothing listens on.
async function closed_port() {
  const probe = createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

test('a check by hand that cannot reach the release server says so', async () => {
  const host = await start_host(`https://127.0.0.1:${await closed_port()}`);
  try {
    const page = await (await browser.newContext({ viewport: { width: 800, height: 600 } })).newPage();
    await page.goto(host.url + '#/settings');
    await page.getByRole('button', { name: 'Check for updates' }).click();
    const state = page.getByLabel('Version State');
    await state.getByText('The check for updates failed: the update server could not be reached or gave no usable answer.').waitFor();
    assert.equal(await state.getByText('self-update is not available', { exact: false }).count(), 0);
    await page.screenshot({ path: path.join(artifactsDir, 'settings-check-unreachable.png') });
    await page.context().close();
  } finally {
    await host.stop();
  }
});
