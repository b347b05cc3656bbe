async function main({ action, task }) {
  const p = await qm_params(task, action);
  const used = new Set();
  // A folder copied into itself (or below itself) would copy its own copies.
  const inputs = [];
  for (const input_path of p.input_paths) {
    if (qm_is_same_or_inside(p.output_dir, input_path)) qm_error(task, input_path, 'A folder cannot be copied into itself: choose a folder outside it');
    else inputs.push(input_path);
  }
  await qm_each_file(task, inputs, async (file, input_path) => {
    // Into the file's own folder, too, the copy gets a free name beside the original.
    const dest = await qm_output_path(task, await qm_target_in(task, p.output_dir, file, input_path), used);
    await qm_call(task, 'file.copy', { input_file: file, output_file: dest });
    qm_ok(task, file, [dest]);
  });
}
