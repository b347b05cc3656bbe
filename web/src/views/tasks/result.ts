import type { TaskResult } from '../../lib/stores';
import { written_files, type DetailTarget } from '../details';

export interface ResultParts {
  isOk: boolean;
  hasOutputs: boolean;
  hasDetails: boolean;
  errorMessage: string;
  written: DetailTarget[];
}

// What the result dialog shows of a finished task.
export function result_parts(result: TaskResult): ResultParts {
  const output = result.output;
  const display = result.displayStatus;
  const details = Array.isArray(result.path_results) ? result.path_results : [];
  return {
    isOk: display?.isOk === true,
    hasOutputs: !!output && typeof output === 'object' && !Array.isArray(output) && Object.keys(output).length > 0,
    hasDetails: details.length > 0,
    errorMessage: display?.errorMessage || (typeof result.message === 'string' ? result.message : ''),
    written: written_files(details),
  };
}
