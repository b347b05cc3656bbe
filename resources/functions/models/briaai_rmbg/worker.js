// Where the pack maker publishes the model, and its size for the progress bar. The model is
// fetched over verified HTTPS into the application-data folder, where the package's bin path
// points.
const MODEL_URL = 'https://releases.quillmarsh.invalid/models/briaai_rmbg/v1.4/model.onnx';
const MODEL_BYTES = 176153355;
const MODEL_VERSION = '1.4';

async function model_path(task) {
  const data_dir = (await qm_tool_call(task, 'env.app_data_dir', {})).content;
  return (await qm_tool_call(task, 'path.join', { parts: [data_dir, 'models', 'briaai_rmbg', 'model.onnx'] })).content;
}

async function file_size(task, path) {
  try {
    return Number((await qm_tool_call(task, 'file.info.basic', { input_file: path })).content.FileSize) || 0;
  } catch (e) {
    return 0;
  }
}

async function install(task) {
  const output_file = await model_path(task);
  task.methods.progress(0, 'app.functions.downloading-model');
  // The download answers once at the end; the file's growth shows the progress meanwhile.
  const timer = setInterval(async () => {
    const size = await file_size(task, output_file);
    if (size > 0) task.methods.progress(Math.min(99, Math.floor((size / MODEL_BYTES) * 100)), 'app.functions.downloading-model');
  }, 500);
  try {
    await qm_tool_call(task, 'http.download_file', { url: MODEL_URL, output_file, resume: true });
  } finally {
    clearInterval(timer);
  }
  task.methods.progress(100, 'app.functions.done');
  task.result.output = { path: output_file };
}

async function main({ action, task }) {
  if (action.name === 'get_version') {
    const answer = await task.methods.invoke('tool.model.briaai_rmbg', { arguments: ['--version'] }).catch(() => null);
    task.result.output = { version: answer && answer.content === 'is_exists' ? MODEL_VERSION : '' };
    return;
  }
  if (action.name === 'install') return install(task);
  throw new Error('Unknown action: ' + action.name);
}
