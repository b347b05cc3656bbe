// Process-wide stores of the front end. They live on the window object so that every page
// (and a developer in the inspector) reads the same objects. Changes go through the mutators
// below, each of which tells the readers; components read through `useStore`, other code
// through `stores()`.

import { useSyncExternalStore } from 'react';
import { set_config_items } from './ipc';

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = { [key: string]: any };
export type I18nText = string | Record<string, string> | undefined | null;

export interface Translation {
  app?: JsonObject;
  'file-info'?: JsonObject;
  raw?: Record<string, string>;
  [key: string]: any;
}

export interface VersionRecord {
  current: string;
  latest: string;
  checking: boolean;
  updating: boolean;
  newAppReady: boolean;
  newVerInfo: any;
  newAppDownloaded?: boolean;
  installerPath?: string;
  // Why the last application check failed; false once one succeeds.
  checkFailed?: 'unavailable' | 'unreachable' | false;
}

export interface ToolRecord extends JsonObject {
  name: string;
  func_type?: string;
  profile?: { title?: I18nText; summary?: I18nText; website?: string; [key: string]: any };
  required_bin_version?: { min?: string; max?: string };
  installation?: { auto?: boolean; manual?: Record<string, { links?: { url: string; text: string }[] }> } | null;
  worker_file: string;
  worker_utils_file: string;
  available: boolean | null;
  version: string | null;
  installing: boolean;
  checking?: boolean;
  checked?: boolean;
  error?: string;
  installProgress?: { value?: number; message?: string };
  update_tool_states?: (changes: Partial<ToolRecord>) => void;
}

export interface AppStore {
  languages: { code: string; name: string }[] & { error?: string };
  translation?: Translation;
  isLoading: Record<string, boolean>;
  isUpdating: Record<string, boolean>;
  version: VersionRecord;
  config: { ui: JsonObject; quambs: Record<string, { star?: boolean } & JsonObject> };
  event_bounds: Record<string, boolean>;
  tools: { items: Record<string, ToolRecord>; exe_names: string[]; model_names: string[] } | null;
  // The file-function packages have been asked for; before that no selection has functions.
  fileFunctionsLoaded: boolean;
}

export interface PreparedRun {
  file_function_name: string;
  save_to: { output_dir?: string; output_file?: string; [key: string]: any };
  args: Record<string, any>;
}

export interface FileFunction extends JsonObject {
  name: string;
  profile?: { title?: I18nText; summary?: I18nText; [key: string]: any };
  matches?: JsonObject;
  variables?: any;
  worker_file: string;
  worker_utils_file: string;
}

export interface PathInfo extends JsonObject {
  full: string;
  rel_full?: string;
  stem?: string;
  ext?: string;
  is_dir?: boolean;
}

export interface ParsedPaths {
  paths: PathInfo[];
  file_exts: string[];
  file_functions: { names: string[]; items: Record<string, FileFunction> };
  is_multiple_files: boolean;
  is_multiple_dirs: boolean;
}

export interface DisplayStatus {
  isError: boolean;
  isOk: boolean;
  errorMessage: string;
}

export interface PathResult {
  status: 'ok' | 'error' | 'ignored' | string;
  src_path: string;
  dest_paths: string[];
  output: any;
  message: string;
  rel_src_path?: string;
  rel_dest_paths?: string[];
}

export interface TaskResult extends JsonObject {
  status: string;
  message: string;
  output: any;
  path_results?: PathResult[];
  counter?: Record<string, number>;
  dry_run?: boolean;
  displayStatus?: DisplayStatus;
}

export interface TaskRecord {
  task_id: string;
  task_type: 'file' | 'tool';
  function_name: string;
  the_function: FileFunction;
  status: { running: boolean; result_read_times: number; result_read: boolean };
  progress: { value?: number; message?: string };
  start_time: string;
  action: { name: string; parameters: JsonObject };
  result: TaskResult;
  counter: { walk: { path_index: number; path_total: number } };
  methods: JsonObject;
  worker?: JsonObject;
  update_task_status?: (changes: JsonObject) => void;
  update_task_progress?: (changes: JsonObject) => void;
}

export interface FileInfoPart {
  data: any;
  error?: string;
}

export interface FileInfoRecord {
  path: string;
  basic: FileInfoPart;
  metadata: FileInfoPart;
  hash: Record<'md5' | 'sha1' | 'sha256', { data: string; loading: boolean; error?: string }>;
  counts: any;
}

export interface FileTaskManager {
  tasks: Record<string, TaskRecord>;
  prepared: PreparedRun;
  init_prepared: () => void;
}

export interface PathMethods {
  append: (paths: Iterable<string>) => void;
  remove: (paths: Iterable<string>) => void;
  clear: () => void;
  replace: (paths: Iterable<string>) => void;
}

export interface FileProcessor {
  pathMethods: Partial<PathMethods>;
  paths: { selected: string[]; parsed: ParsedPaths | [] };
}

declare global {
  interface Window {
    app: AppStore;
    fileTaskManager: FileTaskManager;
    toolTasks: Record<string, TaskRecord>;
    fileInfos: Record<string, FileInfoRecord>;
    fileProcessor: FileProcessor;
  }
}

function fresh_prepared(): PreparedRun {
  return { file_function_name: '', save_to: {}, args: {} };
}

// Builds the stores once per script life; a second call keeps what is there.
export function create_stores(): void {
  const w = window;
  if (w.app) return;
  w.app = {
    languages: [],
    translation: undefined,
    isLoading: {},
    isUpdating: {},
    version: {
      current: '',
      latest: '',
      checking: false,
      updating: false,
      newAppReady: false,
      newVerInfo: {},
    },
    config: { ui: { loaded: false }, quambs: {} },
    event_bounds: {},
    tools: null,
    fileFunctionsLoaded: false,
  };
  const manager: FileTaskManager = {
    tasks: {},
    prepared: fresh_prepared(),
    init_prepared() {
      manager.prepared = fresh_prepared();
    },
  };
  w.fileTaskManager = manager;
  w.toolTasks = {};
  w.fileInfos = {};
  w.fileProcessor = { pathMethods: {}, paths: { selected: [], parsed: [] } };
}

// Change notices. The stores are mutated in place, so a selected object may be the same
// object after a change; the snapshot is therefore a revision number and every reader renders
// again on each notice (start-up answers, settings, the selection and the prepared run, task
// and tool changes).
type Listener = () => void;
const listeners = new Set<Listener>();
let revision = 0;

export function subscribe_stores(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function notify_stores(): void {
  revision += 1;
  for (const l of [...listeners]) l();
}

export interface Stores {
  app: AppStore;
  fileTaskManager: FileTaskManager;
  toolTasks: Record<string, TaskRecord>;
  fileInfos: Record<string, FileInfoRecord>;
  fileProcessor: FileProcessor;
}

// Reads outside components (handlers, the update flow, the task runner).
export const stores = (): Stores => window;

const current_revision = () => revision;

// The one way components read the global stores: the selected value, read again after every
// `notify_stores`.
export function useStore<T>(selector: (stores: Stores) => T): T {
  useSyncExternalStore(subscribe_stores, current_revision);
  return selector(window);
}

// The mutators: the one way the stores change. Each tells the readers.

export function set_app_version(key: keyof VersionRecord, value: unknown): void {
  window.app.version = { ...window.app.version, [key]: value };
  notify_stores();
}

// The settings objects are replaced, never mutated, so a reader sees a new object.
export function set_ui_config(config: JsonObject): void {
  window.app.config.ui = config;
  notify_stores();
}

export function set_quamb_config(quambs: AppStore['config']['quambs']): void {
  window.app.config.quambs = quambs;
  notify_stores();
}

// A settings change the core keeps as well.
export function save_ui_config(items: JsonObject): void {
  set_ui_config({ ...window.app.config.ui, ...items });
  void set_config_items('ui', items);
}

export function save_quamb_config(items: JsonObject): void {
  set_quamb_config({ ...window.app.config.quambs, ...items });
  void set_config_items('file_function', items);
}

export function set_languages(languages: AppStore['languages']): void {
  window.app.languages = languages;
  notify_stores();
}

export function set_languages_error(error: string): void {
  window.app.languages.error = error;
  notify_stores();
}

export function set_translation(translation: Translation | undefined): void {
  window.app.translation = translation;
  notify_stores();
}

export function set_tools(tools: AppStore['tools']): void {
  window.app.tools = tools;
  notify_stores();
}

export function mark_file_functions_loaded(): void {
  window.app.fileFunctionsLoaded = true;
  notify_stores();
}

// Changes live on the shared record, so a check made once survives leaving the page.
export function update_tool(record: ToolRecord, changes: Partial<ToolRecord>): void {
  Object.assign(record, changes);
  notify_stores();
}

type FlagGroup = 'isLoading' | 'isUpdating' | 'event_bounds';

// Guards of work done once at a time: true when the flag was down and is now raised.
export function claim_flag(group: FlagGroup, name: string): boolean {
  if (window.app[group][name]) return false;
  set_flag(group, name, true);
  return true;
}

export function set_flag(group: FlagGroup, name: string, value: boolean): void {
  window.app[group][name] = value;
  notify_stores();
}

export function reset_prepared(): void {
  window.fileTaskManager.init_prepared();
  notify_stores();
}

// Changes of the prepared run; `prepared` is the run they were made for, which may have been
// replaced by a newer selection meanwhile.
export function edit_prepared(edit: (prepared: PreparedRun) => void, prepared = window.fileTaskManager.prepared): void {
  edit(prepared);
  notify_stores();
}

// Inputs write their value into the prepared run: conditions of other variables and the
// save-to target's format are evaluated again.
export function set_prepared_arg(name: string, value: unknown): void {
  edit_prepared((prepared) => {
    prepared.args[name] = value;
  });
}

export function set_save_target(prepared: PreparedRun, key: 'output_dir' | 'output_file', path: string): void {
  edit_prepared((p) => {
    delete p.save_to.output_dir;
    delete p.save_to.output_file;
    p.save_to[key] = path;
  }, prepared);
}

export function set_selected_paths(selected: string[]): void {
  window.fileProcessor.paths.selected = selected;
  notify_stores();
}

export function set_parsed_paths(parsed: ParsedPaths | []): void {
  window.fileProcessor.paths.parsed = parsed;
  notify_stores();
}

export function set_path_methods(methods: PathMethods): void {
  Object.assign(window.fileProcessor.pathMethods, methods);
  notify_stores();
}

export function add_task(task: TaskRecord): void {
  const store = task.task_type === 'tool' ? window.toolTasks : window.fileTaskManager.tasks;
  store[task.task_id] = task;
  notify_stores();
}

// A shown row installs setters that re-render it; without one the record changes alone.
export function update_task_status(task: TaskRecord, changes: Partial<TaskRecord['status']>): void {
  if (task.update_task_status) task.update_task_status(changes);
  else Object.assign(task.status, changes);
  notify_stores();
}

export function update_task_progress(task: TaskRecord, changes: TaskRecord['progress']): void {
  if (task.update_task_progress) task.update_task_progress(changes);
  else task.progress = changes;
  notify_stores();
}

// Other changes of a task record (its result as it comes in).
export function edit_task(task: TaskRecord, edit: (task: TaskRecord) => void): void {
  edit(task);
  notify_stores();
}

export function store_file_info(record: FileInfoRecord): void {
  window.fileInfos[record.path] = record;
  notify_stores();
}

// Parts of a record filled in later (digests, counts).
export function edit_file_info(record: FileInfoRecord, edit: (record: FileInfoRecord) => void): void {
  edit(record);
  notify_stores();
}

// Only the record given goes; a newer one for the same path stays.
export function drop_file_info(record: FileInfoRecord): void {
  if (window.fileInfos[record.path] !== record) return;
  delete window.fileInfos[record.path];
  notify_stores();
}
