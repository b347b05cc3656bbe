// Where the pack maker publishes the model, and its exact size. The model is fetched over
// verified HTTPS into the application-data folder, where the package's bin path points. Only a
// file of this size that loads as a model takes the model's place: a captive portal's page or a
// proxy's error would otherwise count as installed.
const MODEL_URL = 'https://releases.quillmarsh.invalid/models/briaai_rmbg/v1.4/model.onnx';
const MODEL_BYTES = 176153355;
const MODEL_VERSION = '1.4';
const TOOL_ID = 'tool.model.briaai_rmbg';

// The model's files in the application-data folder: the model itself, the download in progress
// beside it (kept when a download breaks off, so the next install continues it) and the size
// record that earlier installs wrote beside the model (no longer read; removed with the model).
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

async function remove(task, paths) {
  const present = [];
  for (const path of paths) if ((await file_size(task, path)) >= 0) present.push(path);
  if (present.length) await qm_tool_call(task, 'path.delete', { input_paths: present });
}

// 176153355 as "176,153,355".
function grouped(count) {
  return String(count).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

// True when the model file has the published size. A file of any other size is what a failed
// install left (an earlier version installed whatever the server sent): it is removed, so that
// the Tools page offers the install again.
async function model_has_its_size(task, files) {
  const size = await file_size(task, files.model);
  if (size === MODEL_BYTES) return true;
  await remove(task, [files.model, files.size]);
  return false;
}

// Whether the file loads as the model, the way Remove background loads it.
async function loads_as_model(task, path) {
  try {
    await qm_tool_call(task, 'tool_data.check_model', { tool_name: TOOL_ID, input_file: path });
    return true;
  } catch (e) {
    return false;
  }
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
  // The download ended whole, so what is there is all the server had to send: when it is not the
  // model it is dropped, and the next install starts from nothing.
  const size = Math.max(0, await file_size(task, files.part));
  if (size !== MODEL_BYTES) {
    await remove(task, [files.part]);
    throw new Error(`The server sent ${grouped(size)} bytes instead of the model (${grouped(MODEL_BYTES)} bytes)`);
  }
  if (!(await loads_as_model(task, files.part))) {
    await remove(task, [files.part]);
    throw new Error(`The server sent ${grouped(size)} bytes that do not load as the model`);
  }
  await remove(task, [files.size]);
  await qm_tool_call(task, 'file.rename', { input_file: files.part, output_file: files.model });
  task.methods.progress(100, 'app.functions.done');
  task.result.output = { path: files.model };
}

async function main({ action, task }) {
  if (action.name === 'get_version') {
    // A model of the right size that does not load stays (the next install replaces it), but
    // counts as missing, so the Tools page offers the install.
    let installed = await model_has_its_size(task, await model_files(task));
    if (installed) {
      const answer = await task.methods.invoke(TOOL_ID, { arguments: ['--version'] }).catch(() => null);
      installed = !!answer && answer.content === 'is_exists';
    }
    task.result.output = { version: installed ? MODEL_VERSION : '' };
    return;
  }
  if (action.name === 'install') return install(task);
  throw new Error('Unknown action: ' + action.name);
}
