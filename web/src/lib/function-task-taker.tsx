import { useEffect, useRef } from 'react';
import { createRoot } from 'react-dom/client';
import { call_action, call_file_function_command, error_text } from './ipc';
import { get_lang, translate } from './i18n';
import { add_task, edit_task, stores, type FileFunction, type JsonObject, type TaskRecord, type TaskResult } from './stores';
import { FRAME_MESSAGES as MSG, WORKER_PATH } from './task-frame';

export type TaskType = 'file' | 'tool';

function result_template(taskType: TaskType): TaskResult {
  const base: TaskResult = { status: 'ok', message: '', output: null };
  if (taskType === 'tool') return base;
  return {
    ...base,
    path_results: [],
    counter: {
      path_not_exist: 0,
      dir: 0,
      file: 0,
      dir_ok: 0,
      file_ok: 0,
      dir_error: 0,
      file_error: 0,
      file_ignored: 0,
    },
  };
}

function new_task_id(): string {
  return String(Date.now()) + Math.random().toString(16).slice(2);
}

export function compute_display_status(task: { result: TaskResult }): void {
  const result = task.result;
  const results = result.path_results ?? [];
  let isError = false;
  let message = '';
  if (result.status === 'error') {
    isError = true;
    message = result.message;
  } else if (results.length === 1) {
    isError = results[0].status === 'error';
    message = results[0].message;
  } else if (results.length > 1) {
    const firstOk = results.findIndex((r) => r.status === 'ok');
    isError = firstOk < 0;
    const before = firstOk < 0 ? results : results.slice(0, firstOk);
    message = [...before].reverse().find((r) => r.status === 'error')?.message ?? '';
  }
  result.displayStatus = {
    isError,
    isOk: !isError,
    errorMessage: isError ? translate(String(message ?? ''), [], false) : '',
  };
}

export function resolve_relative_paths(task: TaskRecord): void {
  for (const item of task.result.path_results ?? []) {
    if (item.src_path) {
      call_action('path.relative.with_home_dir', { input_paths: [item.src_path] })
        .then((reply) =>
          edit_task(task, () => {
            item.rel_src_path = reply?.content?.[0];
          }),
        )
        .catch((e) => console.error('Failed to get relative src path:', e));
    }
    if (Array.isArray(item.dest_paths) && item.dest_paths.length > 0) {
      call_action('path.relative.with_home_dir', { input_paths: item.dest_paths })
        .then((reply) =>
          edit_task(task, () => {
            item.rel_dest_paths = reply?.content;
          }),
        )
        .catch((e) => console.error('Failed to get relative dest paths:', e));
    }
  }
}

// The structured-clone form of the task that the script fills in place.
function script_entry(task: TaskRecord): JsonObject {
  return JSON.parse(
    JSON.stringify({
      action: task.action,
      task_id: task.task_id,
      counter: task.counter,
      result: task.result,
      matches: task.the_function?.matches ?? null,
    }),
  );
}

function copy_back(task: TaskRecord, message: JsonObject): void {
  if (message.result && typeof message.result === 'object') {
    for (const key of Object.keys(task.result)) delete (task.result as JsonObject)[key];
    Object.assign(task.result, message.result);
  }
  if (message.counter?.walk) Object.assign(task.counter.walk, message.counter.walk);
}

// Ends the task once: the first outcome counts, and a done-handler that throws turns the run
// into a failure.
function finisher(task: TaskRecord): { finish: (failure?: string) => void; settled: () => boolean } {
  const worker = task.worker!;
  let settled = false;
  const finish = (failure?: string) => {
    if (settled) return;
    settled = true;
    if (failure !== undefined) {
      worker.on_error(task.task_id, failure);
      return;
    }
    try {
      worker.on_done(task.task_id);
    } catch (e) {
      const text = `${task.action.name} failed: ${error_text(e)}`;
      console.error(text);
      worker.on_error(task.task_id, text);
    }
  };
  return { finish, settled: () => settled };
}

type Reply = (id: number, ok: boolean, value: unknown) => void;

// A value the channel cannot clone goes as its JSON form.
function replier(port: MessagePort): Reply {
  return (id, ok, value) => {
    try {
      port.postMessage({ type: MSG.reply, id, ok, [ok ? 'value' : 'error']: value });
    } catch {
      port.postMessage({ type: MSG.reply, id, ok, [ok ? 'value' : 'error']: JSON.parse(JSON.stringify(value ?? null)) });
    }
  };
}

// The core's answer to a call the script made: a tool's script may call any action, a file
// function's only the commands open to file functions.
function answer_call(task: TaskRecord, m: JsonObject): Promise<unknown> {
  if (m.kind === MSG.invoke && typeof m.command === 'string') {
    return task.task_type === 'tool' ? call_action(m.command, m.params) : call_file_function_command(m.command, m.params);
  }
  if (m.kind === MSG.readPath && typeof m.path === 'string') {
    return call_file_function_command('path.read', { path: m.path, list_sub_paths: true });
  }
  return Promise.reject('Unknown worker call');
}

function on_script_message(task: TaskRecord, m: JsonObject, reply: Reply, finish: (failure?: string) => void): void {
  switch (m.type) {
    case MSG.call:
      answer_call(task, m).then(
        (value) => reply(m.id, true, value),
        (e) => reply(m.id, false, error_text(e)),
      );
      break;
    case MSG.progress:
      task.methods.progress(m.value, m.message);
      break;
    case MSG.fulfilled:
      copy_back(task, m);
      finish();
      break;
    case MSG.rejected: {
      copy_back(task, m);
      const text = `${task.action.name} failed: ${String(m.error)}`;
      console.error(text);
      finish(text);
      break;
    }
    case MSG.notFound:
      finish('Handler function not found in worker code after max attempts');
      break;
  }
}

function init_message(task: TaskRecord): JsonObject {
  const worker = task.worker!;
  return {
    type: MSG.init,
    code: worker.code,
    utils_code: worker.utils_code,
    lang: get_lang(),
    translation: stores().app.translation ?? {},
    entry: script_entry(task),
  };
}

function WorkerFrame({ task }: { task: TaskRecord }) {
  const frame = useRef<HTMLIFrameElement>(null);
  const channel = useRef<MessageChannel | null>(null);

  useEffect(() => () => channel.current?.port1.close(), []);

  // The frame's script gets its code and one end of a channel; nothing of it counts after the
  // task has ended.
  const onLoad = () => {
    const target = frame.current?.contentWindow;
    if (!target || channel.current) return;
    const { port1, port2 } = new MessageChannel();
    channel.current = { port1, port2 } as MessageChannel;
    const { finish, settled } = finisher(task);
    const reply = replier(port1);
    port1.onmessage = (event) => {
      const m = event.data;
      if (!m || typeof m !== 'object' || settled()) return;
      on_script_message(task, m, reply, finish);
    };
    target.postMessage(init_message(task), '*', [port2]);
  };

  return (
    <div className="hidden">
      <iframe
        ref={frame}
        aria-label="function-worker-page"
        title="function-worker-page"
        sandbox="allow-scripts"
        referrerPolicy="no-referrer"
        src={WORKER_PATH}
        onLoad={onLoad}
        style={{ display: 'none' }}
      />
    </div>
  );
}

export interface StartTaskArgs {
  task_type: TaskType;
  the_function: FileFunction;
  action_name: string;
  action_params?: JsonObject;
  on_task_started?: (task: TaskRecord) => void;
  on_task_progress?: (args: { task: TaskRecord; value: number; message: string }) => void;
  on_task_error?: (task: TaskRecord) => void;
  on_task_done?: (task: TaskRecord) => void;
}

async function read_script(path: string): Promise<string> {
  const reply = await call_action('file.read', { input_file: path, format: 'text' });
  const content = reply?.content;
  return typeof content === 'string' ? content : '';
}

export async function start_function_task({
  task_type,
  the_function,
  action_name,
  action_params = {},
  on_task_started,
  on_task_progress,
  on_task_error,
  on_task_done,
}: StartTaskArgs): Promise<TaskRecord> {
  const task: TaskRecord = {
    task_id: new_task_id(),
    task_type,
    function_name: the_function.name,
    the_function,
    status: { running: false, result_read_times: 0, result_read: false },
    progress: {},
    start_time: new Date().toLocaleTimeString(),
    action: { name: action_name, parameters: action_params },
    result: structuredClone(result_template(task_type)),
    counter: { walk: { path_index: 0, path_total: 0 } },
    methods: {},
  };
  task.methods = {
    progress: (value: number, message: string) => on_task_progress?.({ task, value, message }),
  };
  add_task(task);

  const record_failure = (message: string) =>
    edit_task(task, () => {
      task.result.status = 'error';
      task.result.message = message;
      compute_display_status(task);
    });
  const fail = (message: string): never => {
    record_failure(message);
    throw new Error(message);
  };

  let code = '';
  try {
    code = await read_script(the_function.worker_file);
  } catch (e) {
    fail('Failed to read worker code: ' + error_text(e));
  }
  if (!code) fail('No worker code loaded');
  let utils_code = '';
  try {
    utils_code = await read_script(the_function.worker_utils_file);
  } catch (e) {
    fail('Failed to read worker utils code: ' + error_text(e));
  }

  const containerId = 'function-worker-' + task.task_id;
  const unmount = (_id: string) => {
    task.worker?.root?.unmount();
    document.getElementById(containerId)?.remove();
  };
  task.worker = {
    code,
    utils_code,
    containerId,
    unmount,
    on_error(id: string, message: string) {
      record_failure(message);
      resolve_relative_paths(task);
      try {
        on_task_error?.(task);
      } finally {
        unmount(id);
      }
    },
    on_done(id: string) {
      edit_task(task, compute_display_status);
      resolve_relative_paths(task);
      try {
        on_task_done?.(task);
      } finally {
        unmount(id);
      }
    },
  };

  const host = document.getElementById('function-worker-container') ?? document.body;
  const container = document.createElement('div');
  container.id = containerId;
  host.appendChild(container);
  task.worker.root = createRoot(container);
  on_task_started?.(task);
  task.worker.root.render(<WorkerFrame task={task} />);
  return task;
}
