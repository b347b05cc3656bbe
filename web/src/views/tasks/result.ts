import type { TaskResult } from '../../lib/stores';

export interface ResultParts {
  isOk: boolean;
  hasOutputs: boolean;
  hasDetails: boolean;
  errorMessage: string;
}

// What the result dialog shows of a finished task.
export function result_parts(result: TaskResult): ResultParts {
  const output = result.output;
  const display = result.displayStatus;
  return {
    isOk: display?.isOk === true,
    hasOutputs: !!output && typeof output === 'object' && !Array.isArray(output) && Object.keys(output).length > 0,
    hasDetails: Array.isArray(result.path_results) && result.path_results.length > 0,
    errorMessage: display?.errorMessage || (typeof result.message === 'string' ? result.message : ''),
  };
}
