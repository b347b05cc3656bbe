async function main({ action, task }) {
  const p = await qm_params(task, action);
  let pattern;
  try {
    pattern = new RegExp(String(p.name_pattern));
  } catch (e) {
    throw new Error('Invalid pattern: ' + qm_error_text(e));
  }
  await qm_each_file(task, p.input_paths, async (file) => {
    if (!pattern.test(qm_base_name(file))) return;
    await qm_call(task, 'path.delete', { input_paths: [file] });
    qm_ok(task, file, [], null, 'Moved to the Trash');
  });
  task.result.output = { cleared: task.result.counter.file_ok };
}
