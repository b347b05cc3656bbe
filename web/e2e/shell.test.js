// The shell's side of the page: the test host serves the embedded front end and answers its IPC.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { artifactsDir, launchBrowser, startTestHost } from './harness.js';

let host;
let browser;

before(async () => {
  host = await startTestHost();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

test('the page loads from the test host and reaches the core through IPC', async () => {
  const page = await browser.newPage();
  const answered = page.waitForResponse((r) => r.url() === `${host.origin}/__ipc__` && r.status() === 200);
  await page.goto(host.url);
  const response = await answered;
  assert.ok('ok' in (await response.json()), 'the first IPC call of the page succeeds');
  await page.waitForLoadState('networkidle');
  mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: path.join(artifactsDir, 'testhost-page.png') });
  assert.match(host.log(), /CALL ACTION: action: /);
  await page.close();
});

test('IPC over HTTP answers as the window does', async () => {
  const page = await browser.newPage();
  await page.goto(host.url);
  const call = (command, args) =>
    page.evaluate(
      async ([command, args, token]) => {
        const r = await fetch('/__ipc__', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Quillmarsh-Token': token },
          body: JSON.stringify({ command, args }),
        });
        return r.json();
      },
      [command, args, host.token],
    );
  assert.deepEqual(await call('action_call', { action: 'is.dev', params: '{}' }), { ok: 'false' });
  assert.deepEqual(await call('plugin:app|version', {}), { ok: '0.7.3' });
  assert.deepEqual(await call('plugin:dialog|message', { message: 'hi' }), {
    err: 'plugin:dialog|message not allowed on window "main"',
  });
  await page.close();
});

test('dialog answers are scripted by the test', async () => {
  await host.queueDialogAnswers(['/tmp/picked.txt', ['/a', '/b']]);
  assert.deepEqual(await host.ipc('plugin:dialog|open', { options: { multiple: false } }), { ok: '/tmp/picked.txt' });
  assert.deepEqual(await host.ipc('plugin:dialog|open', { options: { multiple: true } }), { ok: ['/a', '/b'] });
  assert.deepEqual(await host.ipc('plugin:dialog|save', { options: {} }), { ok: null });
});
