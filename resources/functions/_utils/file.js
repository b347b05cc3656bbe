// Shared helpers handed to every file function's script. The worker script runs right after this
// one in the same frame, so everything here is a global of the worker.

// Path pieces, the way the core writes paths ("/" separated).
function qm_base_name(path) {
  const trimmed = path.replace(/\/+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('/') + 1);
}
function qm_dir_name(path) {
  const trimmed = path.replace(/\/+$/, '');
  const cut = trimmed.lastIndexOf('/');
  return cut <= 0 ? (cut === 0 ? '/' : '') : trimmed.slice(0, cut);
}
// The extension without its dot (case kept); "" for ".bashrc" and names without a dot.
function qm_ext(path) {
  const name = qm_base_name(path);
  const dot = name.lastIndexOf('.');
  return dot <= 0 ? '' : name.slice(dot + 1);
}
function qm_stem(path) {
  const name = qm_base_name(path);
  const dot = name.lastIndexOf('.');
  return dot <= 0 ? name : name.slice(0, dot);
}
// `path` written relative to `folder` when it lies inside it, else unchanged.
function qm_relative_to(folder, path) {
  const prefix = folder.endsWith('/') ? folder : folder + '/';
  return path.startsWith(prefix) ? path.slice(prefix.length) : path;
}

// One core command; answers its whole result (status, content, output paths), failing on an error.
async function qm_call_result(task, command, params) {
  const result = await task.methods.invoke(command, params);
  if (result && result.status === 'error') throw new Error(result.message || command + ' failed');
  return result || { status: 'ok', content: null, output_paths: [] };
}
// One core command; answers the result's content.
async function qm_call(task, command, params) {
  return (await qm_call_result(task, command, params)).content;
}
// Removes a file or folder of the application's temporary folder (for good, not to the Trash);
// what cannot be removed is only logged, the task's work being done.
async function qm_remove_temp(task, path) {
  try {
    await qm_call(task, 'path.delete', { input_paths: [path] });
  } catch (e) {
    console.warn('Cannot remove ' + path + ': ' + qm_error_text(e));
  }
}
async function qm_join(task, ...parts) {
  return qm_call(task, 'path.join', { parts });
}

// Path results and counters, as the Tasks page shows them.
function qm_ok(task, src_path, dest_paths = [], output = null, message = '') {
  task.result.path_results.push({ status: 'ok', src_path, dest_paths, output, message });
  task.result.counter.file_ok += 1;
}
function qm_error(task, src_path, message) {
  task.result.path_results.push({ status: 'error', src_path, dest_paths: [], output: null, message: String(message) });
  task.result.counter.file_error += 1;
}
function qm_ignored(task, src_path, message) {
  task.result.path_results.push({ status: 'ignored', src_path, dest_paths: [], output: null, message });
  task.result.counter.file_ignored += 1;
}
function qm_error_text(e) {
  return typeof e === 'string' ? e : e && e.message ? e.message : String(e);
}

// Calls `fn(file, input_path)` for every file below the input paths (each input file itself, and
// every file inside an input folder), one at a time. A failing file is recorded and the walk goes
// on; progress moves from 0 to 100 over the input paths.
async function qm_each_file(task, input_paths, fn, depth = -1) {
  const total = input_paths.length;
  for (let i = 0; i < total; i++) {
    const input_path = input_paths[i];
    await task.methods.walk_path(task.task_id, [input_path], depth, async (file) => {
      try {
        await fn(file, input_path);
      } catch (e) {
        qm_error(task, file, qm_error_text(e));
      }
      const walk = task.counter.walk;
      const share = walk.path_total > 0 ? Math.min(1, walk.path_index / walk.path_total) : 1;
      task.methods.progress(Math.round(((i + share) / total) * 100), qm_base_name(file));
    });
  }
  task.methods.progress(100, 'app.functions.done');
}

// The parameters every file function gets: the selection, then save-to, then the form values. A
// save-to path typed without a leading "/" is taken from the selection's folder ("~/" from the
// home folder), never from the folder the program happened to start in; a save-to folder that
// does not exist yet is made only when an output is put there (`qm_output_dir`, or by the core
// when `qm_write_new` claims an output's name), so a run that writes nothing leaves no folder.
async function qm_params(task, action) {
  const p = action.parameters || {};
  const params = { ...p, input_paths: Array.isArray(p.input_paths) ? p.input_paths : [] };
  for (const key of ['output_dir', 'output_file']) {
    if (typeof params[key] === 'string' && params[key]) params[key] = await qm_full_path(task, params[key], params.input_paths[0]);
  }
  if (params.output_dir) await qm_is_dir(task, params.output_dir);
  // A save-to file that names a folder means "into this folder", under the name the form proposes.
  if (params.output_file && ((await qm_call(task, 'path.read', { path: params.output_file })) || {}).is_dir) {
    params.output_file = await qm_join(task, params.output_file, qm_default_name(params));
  }
  return params;
}
// The name the form proposes for a save-to file: the first selected path's, with the function's format.
function qm_default_name(params) {
  const first = params.input_paths.find((p) => typeof p === 'string' && p) || 'output';
  const ext = typeof params.to_format === 'string' && params.to_format ? params.to_format : qm_ext(first);
  return qm_stem(first) + (ext ? '.' + ext : '');
}
async function qm_full_path(task, path, beside) {
  if (path.startsWith('/')) return path;
  if (path === '~' || path.startsWith('~/')) {
    const [full] = await qm_call(task, 'path.absolute.with_home_dir', { input_paths: [path === '~' ? '~/' : path] });
    return full;
  }
  if (typeof beside !== 'string' || !beside.startsWith('/')) throw new Error('The save-to path must be a full path: ' + path);
  return qm_join(task, qm_dir_name(beside), path);
}
// True when `dir` is a folder, false when nothing is there yet; anything else fails.
async function qm_is_dir(task, dir) {
  const info = await qm_call(task, 'path.read', { path: dir });
  if (info && info.is_exists && !info.is_dir) throw new Error('The save-to path is not a folder: ' + dir);
  return !!(info && info.is_dir);
}
async function qm_make_dir(task, dir) {
  if (await qm_is_dir(task, dir)) return;
  try {
    // The temporary-path command makes its folder with the parents and creates no file.
    await qm_call(task, 'path.new_temp_file_path', { dir });
  } catch (e) {
    throw new Error(`Cannot create the folder ${dir}: ${qm_error_text(e)}`);
  }
}

// The save-to folder `p.output_dir`, made with the folders above it the first time a run asks
// (once per run). A worker that puts an output there itself (not through `qm_write_new`) calls it
// right before it does, once that output is whole.
const qm_made_dirs = new WeakMap();
function qm_output_dir(task, p) {
  if (!qm_made_dirs.has(p)) qm_made_dirs.set(p, qm_make_dir(task, p.output_dir).then(() => p.output_dir));
  return qm_made_dirs.get(p);
}

// True when `path` is `folder` or lies inside it (whole path components).
function qm_is_same_or_inside(path, folder) {
  const trim = (p) => (p.length > 1 ? p.replace(/\/+$/, '') : p);
  const f = trim(folder);
  const p = trim(path);
  return p === f || p.startsWith(f === '/' ? '/' : f + '/');
}

// Runs a command that writes one output where `params.output_file` says (the pieces of a split
// into `params.output_dir`; an unpacked archive as the folder `params.output_dir`), so that each
// output lands under its name or the first "stem-N.ext" free at the instant it is put there: the
// core writes it without a name (in the nearest folder that exists, the output's folders being
// made only once it is whole) and names it without ever replacing a file, however many tasks
// write into the folder at once. Answers the command's result, `output_paths` holding the names
// taken.
async function qm_write_new(task, command, params) {
  return qm_call_result(task, 'file.write_to_unused_path', { command, params });
}

// A hidden draft folder beside `path`, to be filled as any folder, that takes the name `path`
// (or the first free "name-N" beside it) only when `qm_claim_draft_dir` is called, once it is
// whole: a stopped run leaves nothing under the name (the core removes the draft). Answers the
// draft's path.
async function qm_new_draft_dir(task, path) {
  return qm_call(task, 'dir.new_draft', { dir: path });
}
// Gives the draft its name; answers the name taken.
async function qm_claim_draft_dir(task, draft) {
  return qm_call(task, 'dir.claim_draft', { draft });
}
// Removes the draft with its content; what cannot be removed is only logged (the core removes it
// when the program ends).
async function qm_drop_draft_dir(task, draft) {
  try {
    await qm_call(task, 'dir.drop_draft', { draft });
  } catch (e) {
    console.warn('Cannot remove ' + draft + ': ' + qm_error_text(e));
  }
}

// The name an output of `file` wants directly inside `output_dir`: its stem with a new ending.
async function qm_wanted_name(task, output_dir, file, suffix) {
  return qm_join(task, output_dir, qm_stem(file) + suffix);
}

// Writes a list (digests, matches, fonts), one entry a line, where `p.output_file` says, under a
// free name; its path result comes first, where the Tasks row looks for a task's output. A run in
// which every file failed writes no list. Answers the list's path, or null.
async function qm_write_list(task, p, lines, output = null, message = '') {
  const { file_ok, file_error } = task.result.counter;
  if (file_ok === 0 && file_error > 0) return null;
  const content = lines.join('\n') + (lines.length ? '\n' : '');
  const [output_file] = (await qm_write_new(task, 'file.write', { output_file: p.output_file, content })).output_paths;
  task.result.path_results.unshift({ status: 'ok', src_path: output_file, dest_paths: [output_file], output, message });
  return output_file;
}

// The core reads pictures by extension and knows JPEG and TIFF only under their long names; such
// a picture is read from a copy under the long name in the application's temporary folder,
// removed afterwards.
const QM_LONG_IMAGE_EXTS = { jpg: 'jpeg', tif: 'tiff' };
async function qm_with_readable_image(task, file, fn) {
  const long = QM_LONG_IMAGE_EXTS[qm_ext(file).toLowerCase()];
  if (!long) return fn(file);
  const copy = await qm_call(task, 'path.new_temp_file_path', { ext: long });
  try {
    await qm_call(task, 'file.copy', { input_file: file, output_file: copy });
    return await fn(copy);
  } finally {
    await qm_remove_temp(task, copy);
  }
}
