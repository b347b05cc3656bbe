// Serves the built front end on 127.0.0.1 with no core behind it; a test installs a fake bridge
// in the page instead (window.__QUILLMARSH_IPC__), to drive the front end's own logic.
import { readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { repoRoot } from './harness.js';

const dist = path.join(repoRoot, 'web/dist');
const types = { '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.html': 'text/html' };

export async function start_static_host() {
  const server = http.createServer((req, res) => {
    let p = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    if (p === '/') p = '/index.html';
    const file = path.join(dist, path.normalize(p));
    if (!file.startsWith(dist + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = readFileSync(file);
      res.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    url: `${origin}/index.html`,
    origin,
    logs: () => '',
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}
