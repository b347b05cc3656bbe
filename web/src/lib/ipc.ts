// The one IPC client. Two transports sit behind `invoke`: the window's injected bridge and,
// in the test host, an HTTP endpoint on the loopback address. Pages never know which runs.

type Bridge = (command: string, args: object) => Promise<any>;
type EventHandler = (payload: any) => void;

declare global {
  interface Window {
    __QUILLMARSH_IPC__?: Bridge;
    __QUILLMARSH_EVENT__?: (event: string, payload: any) => void;
  }
}

const TOKEN_KEY = 'quillmarsh.ipc-token';

export function error_text(e: unknown): string {
  if (typeof e === 'string') return e;
  const message = (e as { message?: unknown } | null)?.message;
  return typeof message === 'string' ? message : String(e);
}

// The test host hands its token in the start address; it is kept for reloads and taken out of
// the address so that nothing that can read our address later (referrers, frames) sees it.
function http_token(): string {
  const params = new URLSearchParams(window.location.search);
  const fromUrl = params.get('token');
  if (fromUrl) {
    try {
      sessionStorage.setItem(TOKEN_KEY, fromUrl);
    } catch {
      /* storage may be off: the token still works for this page */
    }
    params.delete('token');
    const rest = params.toString();
    const url = window.location.pathname + (rest ? `?${rest}` : '') + window.location.hash;
    window.history.replaceState(window.history.state, '', url);
    cachedToken = fromUrl;
  }
  if (cachedToken) return cachedToken;
  try {
    cachedToken = sessionStorage.getItem(TOKEN_KEY) ?? '';
  } catch {
    cachedToken = '';
  }
  return cachedToken;
}
let cachedToken = '';

async function invoke_http(command: string, args: object): Promise<any> {
  let response: Response;
  try {
    response = await fetch('/__ipc__', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Quillmarsh-Token': http_token() },
      body: JSON.stringify({ command, args }),
    });
  } catch (e) {
    throw error_text(e);
  }
  const text = await response.text();
  let body: any;
  try {
    body = JSON.parse(text);
  } catch {
    throw text || `IPC request failed with HTTP ${response.status}`;
  }
  if (body && typeof body === 'object' && 'err' in body) throw error_text(body.err);
  if (!response.ok) throw text || `IPC request failed with HTTP ${response.status}`;
  return body?.ok;
}

// Reads the token early, before any page code can change the address.
export function init_ipc(): void {
  if (typeof window.__QUILLMARSH_IPC__ !== 'function') http_token();
  window.__QUILLMARSH_EVENT__ = dispatch_event;
}

export async function invoke(command: string, args: object = {}): Promise<any> {
  const bridge = window.__QUILLMARSH_IPC__;
  if (typeof bridge === 'function') {
    try {
      return await bridge(command, args);
    } catch (e) {
      throw error_text(e);
    }
  }
  return invoke_http(command, args);
}

// Sends a record to the core's log; the front end never fails because logging failed.
export function log_error(value: unknown): void {
  call_action('log.error', { msg: '[FRONTEND] ' + JSON.stringify(value) }).catch((e) => {
    console.error('Failed to call log error:', typeof e === 'string' ? e : String(e));
  });
}

function parse_reply(reply: any): any {
  return typeof reply === 'string' ? JSON.parse(reply) : reply;
}

interface ConfigCall {
  scope: string;
  action: string;
  params?: object;
  ok_callback?: (value: any) => void;
  error_callback?: (error: string) => void;
}

export async function call_config({ scope, action, params, ok_callback, error_callback }: ConfigCall) {
  try {
    const reply = parse_reply(
      await invoke('config_call', {
        scope,
        action,
        params: params === undefined ? '{}' : JSON.stringify(params),
      }),
    );
    ok_callback?.(reply);
    return reply;
  } catch (e) {
    const error = error_text(e);
    console.error(`config ${action} error:`, error);
    error_callback?.(error);
    throw error;
  }
}

// A rejection is the core's error text, handed to the caller unchanged.
export async function call_action(action: string, params?: object): Promise<any> {
  return parse_reply(await invoke('action_call', { action, params: JSON.stringify(params ?? {}) }));
}

export async function call_file_function_command(command: string, params?: object): Promise<any> {
  const args = { command, params: params === undefined ? '{}' : JSON.stringify(params) };
  try {
    return parse_reply(await invoke('file_function_command_invoke', args));
  } catch (e) {
    const error = error_text(e);
    log_error(`${error}. Args: ${JSON.stringify(args)}`);
    throw error;
  }
}

export async function get_config_all(scope: string): Promise<any> {
  try {
    return await call_config({ scope, action: 'get_all' });
  } catch (e) {
    console.error('get_config_all error:', e);
    log_error({ 'get_config_all error': e });
    throw e;
  }
}

export async function set_config_items(scope: string, items: object): Promise<void> {
  try {
    await call_config({ scope, action: 'set', params: items });
  } catch (e) {
    console.error('set_config_items error:', e);
    log_error({ 'set_config_items error': e });
  }
}

// Shell events reach the page through one function on the top window.
const eventHandlers = new Map<string, Map<number, EventHandler>>();

function dispatch_event(event: string, payload: any): void {
  const handlers = eventHandlers.get(event);
  if (!handlers) return;
  for (const handler of [...handlers.values()]) {
    try {
      handler(payload);
    } catch (e) {
      console.error(`event ${event} handler error:`, e);
    }
  }
}

export async function listen(event: string, handler: EventHandler): Promise<number> {
  const id = Number(await invoke('plugin:event|listen', { event }));
  if (!eventHandlers.has(event)) eventHandlers.set(event, new Map());
  eventHandlers.get(event)!.set(id, handler);
  return id;
}

export interface DialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: { name: string; extensions: string[] }[];
  title?: string;
  defaultPath?: string;
}

export type DialogAnswer = string | { path: string } | (string | { path: string })[] | null;

export function open_dialog(options: DialogOptions): Promise<DialogAnswer> {
  return invoke('plugin:dialog|open', { options: Object.freeze({ ...options }) });
}

export function save_dialog(options: DialogOptions): Promise<DialogAnswer> {
  return invoke('plugin:dialog|save', { options: Object.freeze({ ...options }) });
}

// Dialogs answer a path, a record holding it, a list of either, or null.
export function dialog_paths(answer: DialogAnswer): string[] {
  if (answer == null) return [];
  const list = Array.isArray(answer) ? answer : [answer];
  return list
    .map((item) => (typeof item === 'string' ? item : item?.path))
    .filter((p): p is string => typeof p === 'string' && p !== '');
}
