async function main({ action, task }) {
  const p = await qm_params(task, action);
  await qm_each_file(task, p.input_paths, async (file) => {
    if (qm_ext(file).toLowerCase() !== 'svg') return qm_ignored(task, file, 'Not an SVG file');
    const dest = await qm_wanted_name(task, p.output_dir, file, '.png');
    const result = await qm_write_new(task, 'file.svg_to_png', { input_file: file, output_file: dest, width: p.width || 0, height: p.height || 0 });
    qm_ok(task, file, result.output_paths, result.content);
  });
}
