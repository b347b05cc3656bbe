// The Tools page with fixture tool packages, and the Settings page, against the real core.
import assert from 'node:assert/strict';
import { cpSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { artifactsDir, hostWithPackagesPerTest, startUpUpdatesEnded, noticeShown } from './harness.js';

let host;
let page;
let ipcCalls;

hostWithPackagesPerTest(['web/e2e/fixtures/tools'], (opened) => {
  ({ host, page } = opened);
  ipcCalls = [];
  page.on('request', (request) => {
    if (!request.url().endsWith('/__ipc__')) return;
    const body = JSON.parse(request.postData() ?? '{}');
    ipcCalls.push({ command: body.command, action: body.args?.action, params: body.args?.params });
  });
});

const nav = (name) => page.getByRole('button', { name });
const row = (name) => page.locator(`[aria-label="Tool Row"][data-tool="${name}"]`);
const appData = () => path.join(host.home, 'data', 'Quillmarsh');
const shot = async (file) => {
  await page.waitForTimeout(400);
  await page.screenshot({ path: path.join(artifactsDir, file) });
};

async function open_page(name) {
  await page.goto(host.url);
  await nav('Navigate to Processor page').getByText('Processor').waitFor();
  await nav(name).click();
}

// The answer of the page's next IPC call whose request body satisfies `fits`.
const answered = (fits) =>
  page.waitForResponse((r) => r.url().endsWith('/__ipc__') && fits(JSON.parse(r.request().postData() ?? '{}')));

const version_checks = () => page.evaluate(() => Object.values(window.toolTasks).filter((t) => t.action.name === 'get_version').length);

test('tools show their versions, an install runs with progress, a version is checked once', async () => {
  await open_page('Navigate to Tools');
  await row('tool.exe.too_old').getByText('v1.9', { exact: true }).waitFor();
  await row('tool.exe.too_old').getByText('The installed version is too low: 1.9, at least 1.10 is required').waitFor();
  await row('tool.exe.broken').getByLabel('Tool Error').getByText('Failed to get tool version: the version probe crashed').waitFor();
  await row('tool.exe.manual').getByLabel('Manual Install Notice').getByText('Manual download page').waitFor();
  assert.equal(await row('tool.exe.manual').getByLabel('tool-buttons').count(), 0);
  await page.getByRole('region', { name: 'Models' }).getByText('Tiny model').waitFor();
  // A model shows no version.
  await row('tool.model.tiny_model').getByLabel('Available').waitFor();
  assert.equal(await row('tool.model.tiny_model').getByLabel('Tool Version').count(), 0);

  // The error is red on the dark page.
  const colour = await row('tool.exe.broken').getByLabel('Tool Error').evaluate((el) => getComputedStyle(el).color);
  assert.equal(colour, 'rgb(255, 160, 160)');

  const install = row('tool.exe.scripted').getByRole('button', { name: 'install-button-tool.exe.scripted' });
  await install.waitFor();
  await shot('tools.png');
  await install.click();
  await row('tool.exe.scripted').getByText('Downloading').waitFor();
  await row('tool.exe.scripted').getByLabel('Progress Circle - Installing').waitFor();
  assert.equal(await row('tool.exe.scripted').getByLabel('tool-buttons').count(), 0);
  await shot('tools-installing.png');
  mkdirSync(path.join(appData(), 'tools', 'scripted'), { recursive: true });
  writeFileSync(path.join(appData(), 'tools', 'scripted', 'go'), '');
  await noticeShown(page, 'Scripted tool is installed.');
  await row('tool.exe.scripted').getByText('v2.4.1', { exact: true }).waitFor();
  await row('tool.exe.scripted').getByLabel('Available').waitFor();

  // Leaving and coming back checks no program again; the model, whose file may have been
  // damaged meanwhile, is checked once more.
  const model_checks = () => Object.values(window.toolTasks).filter((t) => t.action.name === 'get_version' && t.the_function.func_type === 'tool.model').length;
  const checks = await version_checks();
  const before = await page.evaluate(model_checks);
  await nav('Navigate to Settings').click();
  await page.locator('[data-page="settings"]').waitFor();
  await nav('Navigate to Tools').click();
  await row('tool.exe.too_old').getByText('v1.9', { exact: true }).waitFor();
  await row('tool.exe.scripted').getByText('v2.4.1', { exact: true }).waitFor();
  await page.waitForFunction(`(${model_checks})() === ${before + 1}`);
  await row('tool.model.tiny_model').getByLabel('Available').waitFor();
  assert.equal(await version_checks(), checks + 1);
});

test('an install that fails says so and offers the button again', async () => {
  mkdirSync(path.join(appData(), 'tools', 'scripted'), { recursive: true });
  writeFileSync(path.join(appData(), 'tools', 'scripted', 'fail'), '');
  await open_page('Navigate to Tools');
  await row('tool.exe.scripted').getByRole('button', { name: 'install-button-tool.exe.scripted' }).click();
  await noticeShown(page, 'Could not install Scripted tool. the download failed');
  await row('tool.exe.scripted').getByRole('button', { name: 'install-button-tool.exe.scripted' }).waitFor();
});

test('settings: the version, a manual check, the switch and the contact link', async () => {
  await open_page('Navigate to Tools');
  // The section is lit for a second only, which a busy machine may take to look: the page notes it.
  await page.evaluate(() => {
    window.__lit = false;
    new MutationObserver((changes) => {
      if (changes.some((c) => c.target.id === 'section-contact' && c.target.classList.contains('bg-sky-600'))) window.__lit = true;
    }).observe(document.body, { attributes: true, attributeFilter: ['class'], subtree: true });
  });
  await page.getByLabel('Contact').click();
  await page.waitForURL(/#\/settings#section-contact$/);
  await page.waitForFunction(() => window.__lit);
  await page.locator('#section-contact:not(.bg-sky-600)').waitFor();

  const version = JSON.parse(readFileSync(path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'package.json'), 'utf8')).version;
  await page.getByLabel('Current Version').getByText(`v${version}`, { exact: true }).waitFor();
  assert.ok(ipcCalls.some((c) => c.command === 'plugin:app|version'));
  await page.getByText('feedback@quillmarsh.app').waitFor();

  // The start-up's automatic check has run, once, and is over: none of it falls among the
  // checks counted below.
  const checks = () => ipcCalls.filter((c) => c.command === 'plugin:updater|check').length;
  await startUpUpdatesEnded(page);
  assert.equal(checks(), 1, 'the start-up checks once');

  // This build has no self-update: the check fails and says why, never "up to date".
  const before = checks();
  let checked = answered((c) => c.command === 'plugin:updater|check');
  await page.getByRole('button', { name: 'Check for updates' }).click();
  await checked;
  await page.getByLabel('Version State').getByText('This build cannot update itself: self-update is not available in this build.').waitFor();
  assert.equal(checks(), before + 1);
  assert.equal(await page.getByText('is up to date.').count(), 0);
  await shot('settings.png');

  // Off saves the setting and checks nothing; on checks at once.
  const toggle = page.getByRole('switch', { name: 'Automatic updates' });
  await toggle.click({ force: true });
  await page.waitForFunction(() => window.app.config.ui.switchAutoUpdate === false);
  assert.equal(checks(), before + 1);
  checked = answered((c) => c.command === 'plugin:updater|check');
  const stored = answered((c) => c.command === 'config_call' && c.args.action === 'set' && JSON.parse(c.args.params).switchAutoUpdate === true);
  await toggle.click({ force: true });
  await page.waitForFunction(() => window.app.config.ui.switchAutoUpdate === true);
  await Promise.all([checked, stored]);
  await page.waitForFunction(() => window.app.version.checking === false);
  assert.equal(checks(), before + 2);
  const saved = await host.ipc('config_call', { scope: 'ui', action: 'get_all', params: '{}' });
  assert.equal(JSON.parse(saved.ok).switchAutoUpdate, true);
});

test('settings: a language change re-renders every page; an empty choice saves English', async () => {
  // A second language, made from the English files.
  const i18n = path.join(appData(), 'i18n', 'v0.7');
  cpSync(path.join(i18n, 'en'), path.join(i18n, 'de'), { recursive: true });
  const app = JSON.parse(readFileSync(path.join(i18n, 'de', 'app.json'), 'utf8'));
  app.nav.view = 'Ansicht';
  app.settings.title = 'Einstellungen';
  app.settings.language.title = 'Sprache';
  writeFileSync(path.join(i18n, 'de', 'app.json'), JSON.stringify(app));
  writeFileSync(path.join(i18n, 'languages.json'), JSON.stringify([{ code: 'en', name: 'English' }, { code: 'de', name: 'Deutsch' }]));

  await open_page('Navigate to Settings');
  // The page saves the choice while it renders the new language: the test reads it once stored.
  const stored = () => answered((c) => c.command === 'config_call' && c.args.action === 'set' && 'lang' in JSON.parse(c.args.params));
  const select = page.getByRole('button', { name: /Language selection/ });
  let lang = stored();
  await select.click();
  await page.getByRole('option', { name: 'Deutsch' }).click();
  await nav('Navigate to Viewer page').getByText('Ansicht').waitFor();
  await page.locator('.setting-row-title', { hasText: 'Sprache' }).waitFor();
  await lang;
  const saved = async () => JSON.parse((await host.ipc('config_call', { scope: 'ui', action: 'get_all', params: '{}' })).ok).lang;
  assert.equal(await saved(), 'de');

  // Choosing the selected entry again empties the choice: English is loaded and saved.
  lang = stored();
  await select.click();
  await page.getByRole('option', { name: 'Deutsch' }).click();
  await nav('Navigate to Viewer page').getByText('Viewer').waitFor();
  await lang;
  assert.equal(await saved(), 'en');
});

test('settings in Chinese show the chat groups instead of the e-mail', async () => {
  await host.ipc('config_call', { scope: 'ui', action: 'set', params: JSON.stringify({ lang: 'zh' }) });
  await open_page('Navigate to Settings');
  await page.getByText('中文交流群').waitFor();
  assert.equal(await page.getByText('feedback@quillmarsh.app').count(), 0);
  await page.getByRole('button', { name: '微信' }).click();
  await page.locator('img[alt="微信"]').waitFor();
  assert.equal(await page.locator('img[alt="微信"]').getAttribute('width'), '128');
});

test('the Cleaner is a placeholder and an unknown page is a 404, both in the frame', async () => {
  await open_page('Navigate to Cleaner page');
  await page.getByText('Coming soon').waitFor();
  await page.getByLabel('Main Layout').waitFor();
  await page.goto(host.url.replace(/#.*$/, '') + '#/no/such/page');
  await page.getByText('404', { exact: true }).waitFor();
  await page.getByLabel('Left Navigation').waitFor();
});
