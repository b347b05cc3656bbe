// The user's own font folder lies beside the application's data folder (both in the user's data
// folder); a fresh account often has none, which means no fonts installed for this user.
async function font_folder_missing(task) {
  const app_data = await qm_call(task, 'env.app_data_dir', {});
  return !(await qm_call(task, 'path.exists', { path: await qm_join(task, qm_dir_name(app_data), 'fonts') }));
}

async function main({ action, task }) {
  const p = await qm_params(task, action);
  task.methods.progress(10, 'app.functions.reading-fonts');
  let fonts = [];
  try {
    const answer = await qm_call(task, 'font.list_system_fonts', {});
    fonts = (answer && Array.isArray(answer.fonts) && answer.fonts) || [];
  } catch (e) {
    if (!(await font_folder_missing(task))) throw e;
  }
  const lines = [];
  for (const font of fonts) {
    const name = font.full_name || font.family_name || font.local_name;
    if (name) lines.push(`${name}\t${font.path}`);
  }
  const output_file = await qm_write_list(task, p, lines, { fonts: lines.length }, lines.length ? '' : 'No fonts are installed for this user');
  task.result.output = { output_file, fonts: lines.length };
  task.result.counter.file_ok += 1;
  task.methods.progress(100, 'app.functions.done');
}
