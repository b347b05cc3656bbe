// The shell's side of the page: the test host serves the embedded front end and answers its IPC.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { artifactsDir, launchBrowser, startTestHost, waitUntil, watchPolicy } from './harness.js';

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
  // The host's log reaches the test a little after the page's answer.
  await waitUntil(() => /CALL ACTION: action: /.test(host.log()), 'an action in the log');
  await page.close();
});

test('the page runs under its content policy; the task frame under its own', async () => {
  const page = await browser.newPage();
  const violations = await watchPolicy(page);
  const response = await page.goto(host.url);
  const policy = response.headers()['content-security-policy'];
  assert.match(policy, /script-src 'self';/);
  assert.match(policy, /style-src 'self';/);
  await page.getByRole('button', { name: 'Navigate to Processor page' }).waitFor();

  // What the page's own files do is allowed; what reaches it as text is not.
  assert.deepEqual(violations(), []);
  // Waits for the three refusals it provokes.
  const refused = await page.evaluate(async () => {
    let count = 0;
    let all;
    const seen = new Promise((resolve) => (all = resolve));
    document.addEventListener('securitypolicyviolation', () => ++count === 3 && all());
    const add = (parent, tag, props) => parent.appendChild(Object.assign(document.createElement(tag), props));
    add(document.body, 'script', { textContent: 'window.__inlineRan = true;' });
    const probe = add(document.body, 'div', { id: 'policy-probe' });
    add(document.head, 'style', { textContent: '#policy-probe { position: fixed; width: 7px; }' });
    add(document.body, 'script', { src: 'https://127.0.0.1:9/x.js' });
    const result = { ran: window.__inlineRan === true, styled: getComputedStyle(probe).width === '7px' };
    await seen;
    return result;
  });
  assert.deepEqual(refused, { ran: false, styled: false });
  assert.deepEqual(
    violations().map((v) => v.split(' ')[0]),
    ['script-src-elem', 'style-src-elem', 'script-src-elem'],
  );

  // The task frame's document is served with the policy its own <meta> states.
  const frame = await page.evaluate(async () => {
    const r = await fetch('/worker.html');
    return { header: r.headers.get('content-security-policy'), text: await r.text() };
  });
  assert.match(frame.header, /^default-src 'none';/);
  assert.ok(frame.text.includes(`content="${frame.header}"`), frame.text.slice(0, 300));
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
