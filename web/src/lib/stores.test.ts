import { beforeEach, describe, expect, it } from 'vitest';
import {
  add_task,
  claim_flag,
  drop_file_info,
  edit_prepared,
  mark_file_functions_loaded,
  reset_prepared,
  save_quamb_config,
  save_ui_config,
  set_app_version,
  set_languages,
  set_languages_error,
  set_parsed_paths,
  set_prepared_arg,
  set_save_target,
  set_selected_paths,
  set_tools,
  set_translation,
  store_file_info,
  stores,
  subscribe_stores,
  update_task_progress,
  update_task_status,
  type FileInfoRecord,
  type TaskRecord,
} from './stores';
import { install_bridge, reset_stores } from '../test/setup';

const task = (task_type: 'file' | 'tool') =>
  ({ task_id: 't1', task_type, status: { running: false }, progress: {} }) as unknown as TaskRecord;
const info = (path: string) => ({ path }) as FileInfoRecord;

// Every change of the stores must reach the readers: a mutator that forgot its notice leaves
// the pages showing the old state.
const cases: { name: string; change: () => void; check: () => unknown; want: unknown }[] = [
  { name: 'app version', change: () => set_app_version('latest', '2.0'), check: () => stores().app.version.latest, want: '2.0' },
  { name: 'ui settings', change: () => save_ui_config({ lang: 'de' }), check: () => stores().app.config.ui.lang, want: 'de' },
  { name: 'function settings', change: () => save_quamb_config({ 'file.x': { star: false } }), check: () => stores().app.config.quambs['file.x'], want: { star: false } },
  { name: 'languages', change: () => set_languages([{ code: 'en', name: 'English' }]), check: () => stores().app.languages.length, want: 1 },
  { name: 'language error', change: () => set_languages_error('gone'), check: () => stores().app.languages.error, want: 'gone' },
  { name: 'translation', change: () => set_translation({ raw: { a: 'b' } }), check: () => stores().app.translation?.raw?.a, want: 'b' },
  { name: 'tools', change: () => set_tools({ items: {}, exe_names: ['x'], model_names: [] }), check: () => stores().app.tools?.exe_names, want: ['x'] },
  { name: 'packages loaded', change: mark_file_functions_loaded, check: () => stores().app.fileFunctionsLoaded, want: true },
  { name: 'flag', change: () => claim_flag('event_bounds', 'x'), check: () => stores().app.event_bounds.x, want: true },
  { name: 'prepared arg', change: () => set_prepared_arg('n', 3), check: () => stores().fileTaskManager.prepared.args.n, want: 3 },
  { name: 'prepared edit', change: () => edit_prepared((p) => (p.file_function_name = 'f')), check: () => stores().fileTaskManager.prepared.file_function_name, want: 'f' },
  { name: 'prepared reset', change: reset_prepared, check: () => stores().fileTaskManager.prepared.args, want: {} },
  { name: 'selection', change: () => set_selected_paths(['/a']), check: () => stores().fileProcessor.paths.selected, want: ['/a'] },
  { name: 'parse', change: () => set_parsed_paths([]), check: () => stores().fileProcessor.paths.parsed, want: [] },
  { name: 'file info', change: () => store_file_info(info('/a')), check: () => stores().fileInfos['/a']?.path, want: '/a' },
];

describe('store mutators', () => {
  beforeEach(() => {
    reset_stores();
    install_bridge(() => JSON.stringify({ status: 'ok', message: '', output_paths: [], content: null }));
  });

  it.each(cases)('$name changes the store and tells the readers once', ({ change, check, want }) => {
    let notices = 0;
    const stop = subscribe_stores(() => notices++);
    change();
    stop();
    expect(check()).toEqual(want);
    expect(notices).toBe(1);
  });

  it('claims a flag only once until it is set down', () => {
    expect(claim_flag('isLoading', 'x')).toBe(true);
    expect(claim_flag('isLoading', 'x')).toBe(false);
  });

  it('keeps a save-to target of one kind only', () => {
    const prepared = stores().fileTaskManager.prepared;
    set_save_target(prepared, 'output_dir', '/out');
    set_save_target(prepared, 'output_file', '/out/a.txt');
    expect(prepared.save_to).toEqual({ output_file: '/out/a.txt' });
  });

  it('files tasks by their type', () => {
    add_task(task('tool'));
    add_task(task('file'));
    expect(Object.keys(stores().toolTasks)).toEqual(['t1']);
    expect(Object.keys(stores().fileTaskManager.tasks)).toEqual(['t1']);
  });

  it('hands task changes to the row that shows the task', () => {
    const shown = task('file');
    const seen: unknown[] = [];
    shown.update_task_status = (c) => seen.push(c);
    shown.update_task_progress = (c) => seen.push(c);
    update_task_status(shown, { running: true });
    update_task_progress(shown, { value: 1 });
    expect(seen).toEqual([{ running: true }, { value: 1 }]);
    const hidden = task('file');
    update_task_status(hidden, { running: true });
    update_task_progress(hidden, { value: 1 });
    expect([hidden.status.running, hidden.progress]).toEqual([true, { value: 1 }]);
  });

  it('drops a file record only while it is the current one', () => {
    const old = info('/a');
    store_file_info(old);
    const newer = info('/a');
    store_file_info(newer);
    drop_file_info(old);
    expect(stores().fileInfos['/a']).toBe(newer);
    drop_file_info(newer);
    expect(stores().fileInfos['/a']).toBeUndefined();
  });
});
