async function main({ action, task }) {
  const p = await qm_params(task, action);
  const used = new Set();
  await qm_each_file(task, p.input_paths, async (file) => {
    const dest = await qm_flat_target(task, p.output_dir, file, '-nobg.png', used);
    const result = await qm_with_readable_image(task, file, (input_file) =>
      qm_call_result(task, 'file.image.remove_background', { input_file, output_file: dest }));
    qm_ok(task, file, result.output_paths.length ? result.output_paths : [dest]);
  });
}
