async function main({ action, task }) {
  const p = await qm_params(task, action);
  const used = new Set();
  const size_of = async (path) => Number(((await qm_call(task, 'file.info.basic', { input_file: path })) || {}).FileSize);
  await qm_each_file(task, p.input_paths, async (file) => {
    if (qm_ext(file).toLowerCase() !== 'png') return qm_ignored(task, file, 'Not a PNG file');
    // Into the file's own folder it is rewritten in place only when the user chose that.
    const dest = await qm_flat_target(task, p.output_dir, file, '.' + qm_ext(file), used, { own: p.in_place === true });
    const size_before = await size_of(file);
    await qm_call(task, 'file.image.png_optimize', { input_file: file, output_file: dest });
    qm_ok(task, file, [dest], { size_before, size_after: await size_of(dest) });
  });
}
