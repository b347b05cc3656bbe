async function main({ action, task }) {
  const p = await qm_params(task, action);
  const used = new Set();
  await qm_each_file(task, p.input_paths, async (file) => {
    if (qm_ext(file).toLowerCase() !== 'svg') return qm_ignored(task, file, 'Not an SVG file');
    const dest = await qm_flat_target(task, p.output_dir, file, '.png', used);
    const result = await qm_call_result(task, 'file.svg_to_png', { input_file: file, output_file: dest, width: p.width || 0, height: p.height || 0 });
    qm_ok(task, file, result.output_paths.length ? result.output_paths : [dest], result.content);
  });
}
