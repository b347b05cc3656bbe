// The task frame: the document that a task's sandboxed frame loads, and the names of the messages
// that pass between it and the runner (function-task-taker.tsx) over their MessagePort.
import bootstrap from './worker-bootstrap.js?raw';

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

// The frame's own document: nothing but the bootstrap, and a policy that leaves it no way out
// but the MessagePort (no requests, no images, no forms).
export const WORKER_DOCUMENT = [
  '<!DOCTYPE html>',
  '<html>',
  '<head><meta http-equiv="Content-Security-Policy" content="default-src \'none\'; script-src \'unsafe-inline\' \'unsafe-eval\'; style-src \'unsafe-inline\'; form-action \'none\'"></head>',
  '<body>',
  '<script>',
  `(${bootstrap.replace(/<\/script/gi, '<\\/script')})(${JSON.stringify(FRAME_MESSAGES)});`,
  '</script>',
  '</body>',
  '</html>',
].join('\n');
