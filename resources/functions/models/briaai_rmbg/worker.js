// Where the pack maker publishes the model, and its size for the progress bar. The model is
// fetched over verified HTTPS into the application-data folder, where the package's bin path
// points.
const MODEL_URL = 'https://releases.quillmarsh.invalid/models/briaai_rmbg/v1.4/model.onnx';
const MODEL_BYTES = 176153355;
const MODEL_VERSION = '1.4';

// The model's files in the application-data folder: the model itself, the download in progress
// beside it (kept when a download breaks off, so the next install continues it) and the size the
// completed download had, which a model file must still have to count as installed.
async function model_files(task) {
  const data_dir = (await qm_tool_call(task, 'env.app_data_dir', {})).content;
  const model = (await qm_tool_call(task, 'path.join', { parts: [data_dir, 'models', 'briaai_rmbg', 'model.onnx'] })).content;
  return { model, part: model + '.part', size: model + '.size' };
}

// The file's size in bytes, or -1 when there is none.
async function file_size(task, path) {
  try {
    const size = Number((await qm_tool_call(task, 'file.info.basic', { input_file: path })).content.FileSize);
    return Number.isFinite(size) ? size : -1;
  } catch (e) {
    return -1;
  }
}

async function recorded_size(task, files) {
  try {
    const text = (await qm_tool_call(task, 'file.read', { input_file: files.size })).content;
    return /^\d+$/.test(String(text).trim()) ? Number(text) : -1;
  } catch (e) {
    return -1;
  }
}

async function remove(task, paths) {
  const present = [];
  for (const path of paths) if ((await file_size(task, path)) >= 0) present.push(path);
  if (present.length) await qm_tool_call(task, 'path.delete', { input_paths: present });
}

// True when a model file is there whole. An empty file, or one whose size is not the size its
// download completed with, is what an interrupted or failed install left: it is removed, so that
// the Tools page offers the install again. Installs that recorded no size fetched MODEL_URL.
async function model_is_whole(task, files) {
  const size = await file_size(task, files.model);
  if (size < 0) return false;
  const recorded = await recorded_size(task, files);
  if (size > 0 && size === (recorded >= 0 ? recorded : MODEL_BYTES)) return true;
  await remove(task, [files.model, files.size]);
  return false;
}

async function install(task) {
  const files = await model_files(task);
  task.methods.progress(0, 'app.functions.downloading-model');
  // The download answers once at the end; the file's growth shows the progress meanwhile.
  const timer = setInterval(async () => {
    const size = await file_size(task, files.part);
    if (size > 0) task.methods.progress(Math.min(99, Math.floor((size / MODEL_BYTES) * 100)), 'app.functions.downloading-model');
  }, 500);
  try {
    await qm_tool_call(task, 'http.download_file', { url: MODEL_URL, output_file: files.part, resume: true });
  } finally {
    clearInterval(timer);
  }
  const size = await file_size(task, files.part);
  if (size <= 0) {
    await remove(task, [files.part]);
    throw new Error('The server sent an empty model file.');
  }
  // The size first: a model in place always has the size it must keep.
  await qm_tool_call(task, 'file.write', { output_file: files.size, content: String(size) });
  await qm_tool_call(task, 'file.rename', { input_file: files.part, output_file: files.model });
  task.methods.progress(100, 'app.functions.done');
  task.result.output = { path: files.model };
}

async function main({ action, task }) {
  if (action.name === 'get_version') {
    let installed = await model_is_whole(task, await model_files(task));
    if (installed) {
      const answer = await task.methods.invoke('tool.model.briaai_rmbg', { arguments: ['--version'] }).catch(() => null);
      installed = !!answer && answer.content === 'is_exists';
    }
    task.result.output = { version: installed ? MODEL_VERSION : '' };
    return;
  }
  if (action.name === 'install') return install(task);
  throw new Error('Unknown action: ' + action.name);
}
