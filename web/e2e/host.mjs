// Starts build/quillmarsh-testhost in a folder of its own (HOME and XDG_DATA_HOME point there)
// and drives it: the page address, the scripted dialog answers, and headless Chromium.
import { spawn } from 'node:child_process';
import { cpSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../..');
export const testhostPath = process.env.QUILLMARSH_TESTHOST ?? path.join(repo, 'build/quillmarsh-testhost');
const versionDir = 'v0.7';

export async function start_host() {
  const root = mkdtempSync(path.join(tmpdir(), 'qm-e2e-'));
  const home = path.join(root, 'home');
  const data = path.join(root, 'data');
  const appData = path.join(data, 'Quillmarsh');
  mkdirSync(home, { recursive: true });
  cpSync(path.join(here, 'fixtures/functions'), path.join(appData, 'functions', versionDir), { recursive: true });
  cpSync(path.join(repo, 'resources/i18n'), path.join(appData, 'i18n', versionDir), { recursive: true });

  const child = spawn(testhostPath, [], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: data, TZ: 'UTC', QUILLMARSH_LOG: 'info' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  let url;
  try {
    url = await new Promise((resolve, reject) => {
      const lines = createInterface({ input: child.stdout });
      lines.once('line', resolve);
      child.once('exit', (code) => reject(new Error(`testhost exited with ${code}: ${stderr}`)));
      child.once('error', reject);
    });
  } catch (e) {
    rmSync(root, { recursive: true, force: true });
    throw e;
  }
  const address = new URL(url);
  const token = address.searchParams.get('token');

  return {
    root,
    home,
    appData,
    url,
    origin: address.origin,
    logs: () => stderr,
    async answer_dialogs(answers) {
      const response = await fetch(`${address.origin}/__control__/dialog`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Quillmarsh-Token': token },
        body: JSON.stringify({ answers }),
      });
      if (!response.ok) throw new Error(`dialog control answered ${response.status}`);
    },
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      rmSync(root, { recursive: true, force: true });
    },
  };
}

export async function launch_browser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}
