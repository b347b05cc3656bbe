import toast from 'react-hot-toast/headless';
import { current_props, type PassingProps } from '../../context';
import { start_function_task } from '../../lib/function-task-taker';
import { error_text } from '../../lib/ipc';
import { translate } from '../../lib/i18n';
import { update_selected_paths } from '../../lib/selection';
import { stores, update_task_progress, update_task_status, type FileFunction, type TaskRecord } from '../../lib/stores';
import { is_variable_applicable, value_error, type FunctionVariable } from '../../lib/variables';
import { function_variables } from './VariableForm';
import { current_route, get_function_title } from '../../lib/utils';
import { task_verdict, verdict_text } from '../tasks/result';

function focus_input(selector: string): void {
  const form = document.getElementById('file_function-form');
  const element = form?.querySelector<HTMLElement>(selector);
  if (element) element.focus();
  else console.error('Element not found: ', selector);
}

const is_empty = (value: unknown) => value === undefined || value === null || value === '';

// Checks the form before a run; the first failing variable stops the check and gets the focus.
export function validate_variables(pkg: FileFunction | undefined): boolean {
  const variables = function_variables(pkg);
  if (!variables || variables.length === 0) return true;
  const { args, save_to } = stores().fileTaskManager.prepared;
  for (const v of variables as FunctionVariable[]) {
    try {
      if (!is_variable_applicable(v, args)) continue;
    } catch (e) {
      console.error(e instanceof Error ? e.message : e);
      toast.error(translate('The input {0} of this function has a malformed condition, so the function cannot run.', [v.name]));
      return false;
    }
    const isSaveTo = v.type === '@save_to';
    const selector = isSaveTo ? '#input-save-to-path' : '#arg-' + CSS.escape(v.name);
    if (v.required) {
      const missing = isSaveTo ? is_empty(save_to.output_dir) && is_empty(save_to.output_file) : is_empty(args[v.name]);
      if (missing) {
        toast.error(translate('Required field is not filled in'));
        focus_input(selector);
        return false;
      }
    }
    // A variable that never got a value is left to the required check.
    const error = args[v.name] === undefined ? '' : value_error(v, args[v.name]);
    if (error) {
      toast.error(error);
      focus_input(selector);
      return false;
    }
  }
  return true;
}

function finished(task: TaskRecord) {
  update_task_status(task, { running: false });
  const props = current_props();
  const onTasks = current_route() === '/tasks';
  if (props && onTasks && !props.showTaskResult) {
    props.setSelectedTaskId(task.task_id);
    props.setShowTaskResult(true);
  }
  // Elsewhere a failure would go unseen until the Tasks page is opened.
  const verdict = task_verdict(task.result);
  if (!onTasks && verdict?.kind === 'failed') {
    const message = verdict_text(verdict, translate);
    toast.error(`${translate('Task failed')}: ${get_function_title(task.the_function)}${message ? ` — ${message}` : ''}`);
  }
}

export function run_file_function(props: PassingProps, pkg: FileFunction, navigate: (to: string) => void): void {
  props.setShowModalQuamb(false);
  const { selected } = stores().fileProcessor.paths;
  const { save_to, args } = stores().fileTaskManager.prepared;
  const parameters = JSON.parse(JSON.stringify({ input_paths: [...selected], ...save_to, ...args }));
  const started = start_function_task({
    task_type: 'file',
    the_function: pkg,
    action_name: 'main',
    action_params: parameters,
    on_task_started: (task) => update_task_status(task, { running: true }),
    on_task_progress: ({ task, value, message }) => update_task_progress(task, { value, message }),
    on_task_error: finished,
    on_task_done: finished,
  });
  update_selected_paths({ action: 'replace', paths: [...selected], notify: false, stateProps: props });
  started.then(
    () => navigate('/tasks'),
    (e) => {
      console.error('start_function_task error:', e);
      toast.error(translate('Failed to start task: ') + error_text(e));
    },
  );
}
