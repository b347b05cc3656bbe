/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { WORKER_PATH, worker_document } from './src/lib/task-frame';

// The task frame's document is a file of its own, so that the server can give it its own policy.
function workerFrame(): Plugin {
  const source = fileURLToPath(new URL('./src/lib/worker-bootstrap.js', import.meta.url));
  const document = () => worker_document(readFileSync(source, 'utf8'));
  return {
    name: 'quillmarsh-worker-frame',
    buildStart() {
      this.addWatchFile(source);
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: WORKER_PATH.slice(1), source: document() });
    },
    configureServer(server) {
      server.middlewares.use(WORKER_PATH, (_req, res) => {
        res.setHeader('Content-Type', 'text/html');
        res.end(document());
      });
    },
  };
}

export default defineConfig({
  plugins: [react(), workerFrame()],
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The window's web view is WebKitGTK 4.1; keep the output to what it runs.
    target: ['es2021', 'safari15'],
    chunkSizeWarningLimit: 2000,
  },
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    environment: 'happy-dom',
  },
});
