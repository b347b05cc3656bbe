// Process-wide stores of the front end. They live on the window object so that every page
// (and a developer in the inspector) reads and mutates the same objects in place. Whoever
// changes one calls `notify_stores`; components read them through `useStore`.

import { useSyncExternalStore } from 'react';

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

export const app = (): AppStore => window.app;
export const fileTaskManager = (): FileTaskManager => window.fileTaskManager;
export const fileProcessor = (): FileProcessor => window.fileProcessor;

// Change notices. The stores are mutated in place, so a selected object may be the same
// object after a change; the snapshot is therefore a revision number and every reader renders
// again on each notice (they are few: start-up answers, task and tool changes).
type Listener = () => void;
const listeners = new Set<Listener>();
let revision = 0;

export function subscribe_stores(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function notify_stores(): void {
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

const current_revision = () => revision;

// The one way components read the global stores: the selected value, read again after every
// `notify_stores`.
export function useStore<T>(selector: (stores: Stores) => T): T {
  useSyncExternalStore(subscribe_stores, current_revision);
  return selector(window);
}
