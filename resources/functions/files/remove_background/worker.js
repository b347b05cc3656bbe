async function main({ action, task }) {
  const p = await qm_params(task, action);
  await qm_each_file(task, p.input_paths, async (file) => {
    const dest = await qm_wanted_name(task, p.output_dir, file, '-nobg.png');
    const result = await qm_with_readable_image(task, file, (input_file) =>
      qm_write_new(task, 'file.image.remove_background', { input_file, output_file: dest }));
    qm_ok(task, file, result.output_paths);
  });
}
