import { call_action } from './ipc';

// Sends a record to the core's log; the front end never fails because logging failed.
export function log_error(value: unknown): void {
  call_action('log.error', { msg: '[FRONTEND] ' + JSON.stringify(value) }).catch((e) => {
    console.error('Failed to call log error:', typeof e === 'string' ? e : String(e));
  });
}
