async function main({ action, task }) {
  const p = await qm_params(task, action);
  task.methods.progress(10, 'app.functions.counting');
  const counts = await qm_call(task, 'file.count_files', { input_paths: p.input_paths });
  task.result.output = counts;
  for (const path of p.input_paths) qm_ok(task, path, [], null);
  task.methods.progress(100, 'app.functions.done');
}
