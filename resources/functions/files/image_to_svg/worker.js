async function main({ action, task }) {
  const p = await qm_params(task, action);
  const used = new Set();
  await qm_each_file(task, p.input_paths, async (file) => {
    const dest = await qm_flat_target(task, p.output_dir, file, '.svg', used);
    const result = await qm_with_readable_image(task, file, (input_file) =>
      qm_call_result(task, 'file.image_to_svg', { input_file, output_file: dest, color_colorful: p.color_colorful === true }));
    if (result.status === 'ignored') return qm_ignored(task, file, result.message);
    qm_ok(task, file, result.output_paths.length ? result.output_paths : [dest]);
  }, -1);
}
