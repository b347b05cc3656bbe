async function main({ action, task }) {
  const p = qm_params(action);
  const used = new Set();
  await qm_each_file(task, p.input_paths, async (file) => {
    const dest = await qm_flat_target(task, p.output_dir, file, '-nobg.png', used);
    const result = await task.methods.invoke('file.image.remove_background', { input_file: file, output_file: dest });
    if (result.status !== 'ok') return qm_error(task, file, result.message);
    qm_ok(task, file, result.output_paths.length ? result.output_paths : [dest]);
  });
}
