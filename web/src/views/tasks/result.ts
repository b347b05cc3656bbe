import type { TaskResult } from '../../lib/stores';
import { detail_rows, written_files, type DetailTarget } from '../details';

// A task in which no file succeeded: what failed first, and how many more failures Details
// lists.
export interface Failure {
  message: string;
  more: number;
}

export interface ResultParts {
  isOk: boolean;
  hasOutputs: boolean;
  hasDetails: boolean;
  errorMessage: string;
  written: DetailTarget[];
  failure: Failure | null;
}

// The task's own failure comes first; else the first file that failed.
function failure_of(result: TaskResult, details: NonNullable<TaskResult['path_results']>): Failure | null {
  const rows = detail_rows(details);
  if (rows.length === 0 || rows.some((r) => r.status === 'ok')) return null;
  const failed = rows.filter((r) => r.status === 'error');
  const own = result.status === 'error' ? String(result.message ?? '') : '';
  if (own) return { message: own, more: failed.length };
  if (failed.length === 0) return null;
  return { message: failed[0].message, more: failed.length - 1 };
}

// What the result dialog shows of a finished task.
export function result_parts(result: TaskResult): ResultParts {
  const output = result.output;
  const display = result.displayStatus;
  const details = Array.isArray(result.path_results) ? result.path_results : [];
  const isOk = display?.isOk === true;
  return {
    isOk,
    hasOutputs: !!output && typeof output === 'object' && !Array.isArray(output) && Object.keys(output).length > 0,
    hasDetails: details.length > 0,
    errorMessage: display?.errorMessage || (typeof result.message === 'string' ? result.message : ''),
    written: written_files(details),
    failure: isOk ? null : failure_of(result, details),
  };
}
