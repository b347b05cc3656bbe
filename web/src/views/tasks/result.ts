import type { translate } from '../../lib/i18n';
import type { TaskResult } from '../../lib/stores';
import { detail_rows, written_files, type DetailTarget } from '../details';

// A task in which no file succeeded: what failed first, and how many more failures Details
// lists.
export interface Failure {
  message: string;
  more: number;
}

// One outcome of a finished task, read alike by its row, the result dialog, the badge and the
// notice. A run in which every file was skipped did nothing: neither a failure nor a success,
// however many files there were.
export type Verdict =
  | { kind: 'ok' }
  | { kind: 'failed'; message: string; more: number; noneSucceeded: boolean }
  | { kind: 'skipped'; count: number; reasons: string[] };

// Null while the task has not finished.
export function task_verdict(result: TaskResult | undefined): Verdict | null {
  if (!result?.displayStatus) return null;
  const rows = detail_rows(Array.isArray(result.path_results) ? result.path_results : []);
  const failed = rows.filter((r) => r.status === 'error');
  const noneSucceeded = rows.length > 0 && !rows.some((r) => r.status === 'ok');
  // The task's own failure comes first; else the first file that failed.
  const own = result.status === 'error' ? String(result.message ?? '') : '';
  if (own) return { kind: 'failed', message: own, more: failed.length, noneSucceeded };
  if (result.status === 'error' || (noneSucceeded && failed.length > 0)) {
    return { kind: 'failed', message: failed[0]?.message ?? '', more: Math.max(0, failed.length - 1), noneSucceeded };
  }
  if (!noneSucceeded) return { kind: 'ok' };
  const reasons = [...new Set(rows.map((r) => r.message).filter((m) => m !== ''))];
  return { kind: 'skipped', count: rows.length, reasons };
}

// The verdict in words: the failure's message, or what was skipped and why.
export function verdict_text(verdict: Verdict | null, T: typeof translate): string {
  if (verdict?.kind === 'failed') return T(verdict.message, [], false);
  if (verdict?.kind !== 'skipped') return '';
  const files = verdict.count === 1 ? T('app.result.one-file') : T('app.result.files', [verdict.count]);
  // A reason is a sentence of its own in some languages; the count follows it.
  const reasons = verdict.reasons.map((r) => T(r, [], false).replace(/\.$/, '')).join('; ');
  return reasons ? T('app.result.nothing-done-because', [reasons, files]) : T('app.result.nothing-done', [files]);
}

export interface ResultParts {
  verdict: Verdict | null;
  isOk: boolean;
  hasOutputs: boolean;
  hasDetails: boolean;
  errorMessage: string;
  written: DetailTarget[];
  failure: Failure | null;
}

// What the result dialog shows of a finished task.
export function result_parts(result: TaskResult): ResultParts {
  const output = result.output;
  const details = Array.isArray(result.path_results) ? result.path_results : [];
  const verdict = task_verdict(result);
  const failed = verdict?.kind === 'failed' ? verdict : null;
  return {
    verdict,
    isOk: verdict?.kind === 'ok',
    hasOutputs: !!output && typeof output === 'object' && !Array.isArray(output) && Object.keys(output).length > 0,
    hasDetails: details.length > 0,
    errorMessage: result.displayStatus?.errorMessage || (typeof result.message === 'string' ? result.message : ''),
    written: written_files(details),
    failure: failed?.noneSucceeded ? { message: failed.message, more: failed.more } : null,
  };
}
