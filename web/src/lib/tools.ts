// The Tools page's work on a tool record: its version check and its install, both run as tool
// tasks of the tool's own script, and the required-version test.
import toast from 'react-hot-toast/headless';
import { start_function_task } from './function-task-taker';
import { error_text } from './ipc';
import { pick_i18n_text, translate } from './i18n';
import { stores, update_tool, type FileFunction, type ToolRecord, type TaskRecord } from './stores';

// 1, -1 or 0. Parts compare as whole numbers; a first version with more parts is the greater
// ("1.0" against "1" is 1), a second with more parts the greater ("2" against "2.0" is -1).
export function compare_dotted_versions(first: string, second: string): number {
  const a = first.split('.');
  const b = second.split('.');
  for (let i = 0; i < a.length; i++) {
    if (i >= b.length) return 1;
    const x = parseInt(a[i], 10) || 0;
    const y = parseInt(b[i], 10) || 0;
    if (x > y) return 1;
    if (x < y) return -1;
  }
  return b.length > a.length ? -1 : 0;
}

// What a known version says of the tool: no version, no tool; a version outside the required
// range still counts as installed, with the reason shown.
export function availability(record: Pick<ToolRecord, 'version' | 'required_bin_version'>): { available: boolean; error?: string } {
  const version = record.version ?? '';
  if (version === '') return { available: false };
  const range = record.required_bin_version;
  if (!range) return { available: true };
  let error: string | undefined;
  if (range.min && compare_dotted_versions(version, range.min) < 0) {
    error = `The installed version is too low: ${version}, at least ${range.min} is required`;
  }
  if (range.max && compare_dotted_versions(version, range.max) > 0) {
    error = `The installed version is too high: ${version}, at most ${range.max} is required`;
  }
  return { available: true, error };
}

function registry_record(tool: ToolRecord): ToolRecord {
  return stores().app.tools?.items?.[tool.name] ?? tool;
}

function run_tool_action(
  record: ToolRecord,
  action_name: string,
  callbacks: Pick<Parameters<typeof start_function_task>[0], 'on_task_started' | 'on_task_progress' | 'on_task_error' | 'on_task_done'>,
): Promise<TaskRecord> {
  return start_function_task({ task_type: 'tool', the_function: record as unknown as FileFunction, action_name, ...callbacks });
}

const version_error = (message: unknown) => 'Failed to get tool version: ' + String(message ?? '');

// `again` asks once more about a tool whose version is already known.
export async function check_tool_version({ tool, again = false }: { tool: ToolRecord; again?: boolean }): Promise<void> {
  const record = registry_record(tool);
  if (record.checking || record.installing) return;
  if (!again && (record.available || (record.version !== null && record.version !== undefined))) return;
  const fail = (message: unknown) => update_tool(record, { checking: false, error: version_error(message) });
  update_tool(record, { checking: true });
  try {
    await run_tool_action(record, 'get_version', {
      on_task_started: () => update_tool(record, { checking: true }),
      on_task_done: (task) => {
        if (task.result.status === 'error') fail(task.result.message);
        // An earlier check's failure is over; the version decides anew.
        else update_tool(record, { version: String(task.result.output?.version ?? ''), checking: false, error: undefined });
      },
      on_task_error: (task) => fail(task.result.message),
    });
  } catch (e) {
    fail(error_text(e));
  }
}

export async function install_tool({ tool, T = translate }: { tool: ToolRecord; T?: typeof translate }): Promise<void> {
  const record = registry_record(tool);
  if (record.installing || record.checking) return;
  const title = pick_i18n_text(record.profile?.title);
  const failed = (message: unknown) => {
    toast.error(T('Failed to install {0}.', [title]) + ' ' + T(String(message ?? ''), [], false), { duration: 4000 });
    update_tool(record, { installing: false });
  };
  const check_installed = () =>
    run_tool_action(record, 'get_version', {
      on_task_done: (task) => {
        if (task.result.status === 'error') {
          failed(task.result.message);
          return;
        }
        const version = String(task.result.output?.version ?? '');
        // An install that ended but left no working tool is a failure: the row offers it again.
        if (version === '') {
          update_tool(record, { version });
          failed(T('app.tools.missing-after-install'));
          return;
        }
        update_tool(record, { installing: false, version });
        toast.success(T('app.tools.install-success', [title]), { duration: 3000 });
      },
      on_task_error: (task) => failed(task.result.message),
    }).catch((e) => {
      console.error('task error:', e);
      failed(error_text(e));
    });

  update_tool(record, { installing: true });
  try {
    await run_tool_action(record, 'install', {
      on_task_started: () => update_tool(record, { installing: true, installProgress: { value: 0, message: '' } }),
      on_task_progress: ({ value, message }) => update_tool(record, { installProgress: { value, message } }),
      on_task_error: (task) => failed(task.result.message),
      on_task_done: (task) => {
        if (task.result.status === 'error') failed(task.result.message);
        else void check_installed();
      },
    });
  } catch (e) {
    console.error('install function error:', e);
    failed(error_text(e));
  }
}
