// Runs the end-to-end suites: each test gets a fresh test host and a fresh browser page.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch_browser, start_host } from './host.mjs';
import { start_static_host } from './static-host.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const outDir = path.join(here, 'out');
mkdirSync(outDir, { recursive: true });

const suites = ['./worker-protocol.mjs', './main-road.mjs'];
const only = process.argv[2];
let passed = 0;
let failed = 0;
const browser = await launch_browser();
try {
  for (const suite of suites) {
    const { tests, host: kind } = await import(suite);
    for (const [name, fn] of Object.entries(tests)) {
      if (only && !name.includes(only)) continue;
      let host;
      try {
        host = kind === 'static' ? await start_static_host() : await start_host();
      } catch (e) {
        failed++;
        console.log(`FAILED - ${name}\n  ${e?.message ?? e}`);
        continue;
      }
      const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
      const page = await context.newPage();
      const consoleLines = [];
      page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
      page.on('pageerror', (e) => consoleLines.push(`pageerror: ${e.message}`));
      try {
        await fn({ page, host, shot: (file) => page.screenshot({ path: path.join(outDir, file) }) });
        passed++;
        console.log(`ok - ${name}`);
      } catch (e) {
        failed++;
        console.log(`FAILED - ${name}\n  ${e?.stack ?? e}`);
        console.log('  page console:\n    ' + consoleLines.slice(-30).join('\n    '));
        console.log('  host log (tail):\n    ' + host.logs().split('\n').slice(-20).join('\n    '));
        await page.screenshot({ path: path.join(outDir, `failed-${name.replace(/\W+/g, '_')}.png`) }).catch(() => {});
      } finally {
        await context.close();
        await host.stop();
      }
    }
  }
} finally {
  await browser.close();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
