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

// One core command; answers the result's content.
async function qm_call(task, command, params) {
  const result = await task.methods.invoke(command, params);
  if (result && result.status === 'error') throw new Error(result.message || command + ' failed');
  return result ? result.content : null;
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

// The path of `file` inside `output_dir`, keeping the folders below the input folder it came from.
async function qm_target_in(task, output_dir, file, input_path) {
  if (file === input_path) return qm_join(task, output_dir, qm_base_name(file));
  const inside = qm_relative_to(qm_dir_name(input_path), file);
  return qm_join(task, output_dir, ...inside.split('/'));
}

// The parameters every file function gets: the selection, then save-to, then the form values.
function qm_params(action) {
  const p = action.parameters || {};
  return { ...p, input_paths: Array.isArray(p.input_paths) ? p.input_paths : [] };
}

// `path` when nothing is there, else the first free "stem-N.ext" beside it (no dot is added to a
// name without extension).
async function qm_free_path(task, path, taken = () => false) {
  const free = async (p) => !taken(p) && !(await qm_call(task, 'path.exists', { path: p }));
  if (await free(path)) return path;
  const dir = qm_dir_name(path);
  const ext = qm_ext(path);
  for (let n = 1; ; n++) {
    const candidate = await qm_join(task, dir, `${qm_stem(path)}-${n}${ext ? '.' + ext : ''}`);
    if (await free(candidate)) return candidate;
  }
}

// A target named after `file` with a new extension, directly inside `output_dir` (the media commands
// don't create folders). Two inputs with one name don't overwrite each other within a run.
async function qm_flat_target(task, output_dir, file, suffix, used) {
  let dest = await qm_join(task, output_dir, qm_stem(file) + suffix);
  if (used.has(dest)) dest = await qm_free_path(task, dest, (p) => used.has(p));
  used.add(dest);
  return dest;
}
