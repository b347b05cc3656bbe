// The task frame: the document that a task's sandboxed frame loads, and the names of the messages
// that pass between it and the runner (function-task-taker.tsx) over their MessagePort.
export const FRAME_MESSAGES = {
  // page → frame, with the port: the package code, language, translation and task entry
  init: 'quillmarsh-worker-init',
  // frame → page: a callback that needs the core, answered by a reply with the same id
  call: 'call',
  reply: 'reply',
  // the kinds of call
  invoke: 'invoke',
  readPath: 'read_path',
  // frame → page: progress and the end of the script's main
  progress: 'progress',
  fulfilled: 'fulfilled',
  rejected: 'rejected',
  notFound: 'not-found',
} as const;

// The frame's own document, served as its own file (WORKER_PATH) so that it gets its own policy
// instead of the page's: nothing but the bootstrap, and no way out but the MessagePort (no
// requests, no images, no forms). The server sends the same policy as a header.
export const WORKER_PATH = '/worker.html';
export const WORKER_POLICY = "default-src 'none'; script-src 'unsafe-inline' 'unsafe-eval'; style-src 'unsafe-inline'; form-action 'none'";

// The document, from the bootstrap's source; made at build time.
export function worker_document(bootstrap: string): string {
  return [
    '<!DOCTYPE html>',
    '<html>',
    `<head><meta http-equiv="Content-Security-Policy" content="${WORKER_POLICY}"></head>`,
    '<body>',
    '<script>',
    `(${bootstrap.replace(/<\/script/gi, '<\\/script')})(${JSON.stringify(FRAME_MESSAGES)});`,
    '</script>',
    '</body>',
    '</html>',
  ].join('\n');
}
