import toast from 'react-hot-toast/headless';
import { call_action, error_text } from './ipc';
import { translate } from './i18n';
import { edit_prepared, reset_prepared, set_parsed_paths, set_selected_paths, store_file_info, stores, type FileInfoRecord, type ParsedPaths } from './stores';
import { fill_defaults } from './variables';

export interface SelectionProps {
  setSelectedTaskId: (id: string | null) => void;
  setSelectedFileFunctionName: (name: string) => void;
  setSupportedFileFunctions: (value: any) => void;
  setParsedPaths: (paths: any[]) => void;
}

export type SelectionAction = 'append' | 'remove' | 'clear' | 'replace';

export function set_selected_file_function({ value, stateProps }: { value?: string; stateProps: SelectionProps }) {
  const name = value ?? '';
  edit_prepared((prepared) => {
    prepared.file_function_name = name;
    const parsed = stores().fileProcessor.paths.parsed;
    if (name && !Array.isArray(parsed)) fill_defaults(parsed.file_functions?.items?.[name]?.variables, prepared.args);
  });
  stateProps.setSelectedFileFunctionName(name);
}

// Each selection change asks for a new parse; an answer that arrives after a newer request was
// made describes a selection that no longer exists and is dropped.
let latestParse = 0;

async function parse_paths_for_task(selected: string[], stateProps: SelectionProps): Promise<void> {
  const request = ++latestParse;
  let parsed: ParsedPaths | [] = [];
  try {
    try {
      const reply = await call_action('path.parse_for_task', { input_paths: selected });
      if (request !== latestParse) return;
      parsed = reply?.content ?? [];
      set_parsed_paths(parsed);
      if (!Array.isArray(parsed)) {
        stateProps.setParsedPaths(parsed.paths ?? []);
        stateProps.setSupportedFileFunctions(parsed.file_functions ?? {});
      }
    } catch (e) {
      if (request !== latestParse) return;
      console.error('path.parse_for_task error:', e);
    }
    const formats = Array.isArray(parsed) ? undefined : parsed.file_exts;
    edit_prepared((prepared) => {
      prepared.args['@from_format'] = formats;
    });
  } catch (e) {
    console.error('parse_paths_for_task error:', e);
  }
}

export function update_selected_paths({
  action = 'append',
  paths = [],
  notify = false,
  stateProps,
}: {
  action?: SelectionAction | string;
  paths?: Iterable<string>;
  notify?: boolean;
  stateProps: SelectionProps;
}): void {
  const list = [...paths];
  const current = stores().fileProcessor.paths.selected;
  reset_prepared();
  stateProps.setSelectedTaskId(null);
  let next: string[];
  switch (action) {
    case 'clear':
      next = [];
      break;
    case 'replace':
      next = list;
      break;
    case 'append':
      next = [...current, ...list];
      break;
    case 'remove': {
      const gone = new Set(list);
      next = current.filter((p) => !gone.has(p));
      break;
    }
    default:
      console.error('update_selected_paths action not supported:', action);
      return;
  }
  const selected = [...new Set(next)];
  set_selected_paths(selected);
  if (notify) toast(translate('tasks.selected-files-changed'), { icon: '📂', duration: 2000 });
  set_selected_file_function({ value: '', stateProps });
  set_parsed_paths([]);
  stateProps.setSupportedFileFunctions({});
  if (selected.length > 0) {
    void parse_paths_for_task([...selected], stateProps);
  } else {
    latestParse++;
    stateProps.setParsedPaths([]);
  }
}

// Asks again which functions apply to the selection as it stands, keeping the prepared run: the
// packages were loaded after it was parsed.
export function reparse_selection(stateProps: SelectionProps): void {
  const selected = stores().fileProcessor.paths.selected;
  if (selected.length > 0) void parse_paths_for_task([...selected], stateProps);
}

function rename_xattr_keys(metadata: any): any {
  const xattrs = metadata?.['Extended file attributes'];
  if (!xattrs || typeof xattrs !== 'object' || Array.isArray(xattrs)) return metadata;
  const renamed: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(xattrs)) renamed[key.split('.').join('_')] = value;
  return { ...metadata, 'Extended file attributes': renamed };
}

// One record per path for the whole run: the Viewer and the digests read it again later.
// A second request while the first is still loading shares its answer.
const loadingInfos = new Map<string, Promise<FileInfoRecord>>();

export function load_file_info(path: string): Promise<FileInfoRecord> {
  const cached = stores().fileInfos[path];
  if (cached) return Promise.resolve(cached);
  let pending = loadingInfos.get(path);
  if (!pending) {
    pending = build_file_info(path).finally(() => loadingInfos.delete(path));
    loadingInfos.set(path, pending);
  }
  return pending;
}

async function build_file_info(path: string): Promise<FileInfoRecord> {
  const empty = () => ({ data: '', loading: false });
  const record: FileInfoRecord = {
    path,
    basic: { data: {} },
    metadata: { data: {} },
    hash: { md5: empty(), sha1: empty(), sha256: empty() },
    counts: null,
  };
  try {
    record.basic.data = (await call_action('file.info.basic', { input_file: path }))?.content ?? {};
  } catch (e) {
    record.basic.error = error_text(e);
  }
  try {
    const metadata = (await call_action('file.info.metadata', { input_file: path }))?.content;
    record.metadata.data = rename_xattr_keys(metadata);
  } catch (e) {
    record.metadata.error = error_text(e);
  }
  store_file_info(record);
  return record;
}
