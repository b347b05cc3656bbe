async function main({ action, task }) {
  const p = qm_params(action);
  await qm_each_file(task, p.input_paths, async (file, input_path) => {
    const dest = await qm_target_in(task, p.output_dir, file, input_path);
    if (dest === file) return qm_ignored(task, file, 'Source and target are the same file');
    await qm_call(task, 'file.copy', { input_file: file, output_file: dest });
    qm_ok(task, file, [dest]);
  });
}
