async function main({ action, task }) {
  const p = await qm_params(task, action);
  const size_of = async (path) => Number(((await qm_call(task, 'file.info.basic', { input_file: path })) || {}).FileSize);
  await qm_each_file(task, p.input_paths, async (file) => {
    if (qm_ext(file).toLowerCase() !== 'png') return qm_ignored(task, file, 'Not a PNG file');
    // Into the file's own folder it is rewritten in place only when the user chose that.
    const wanted = await qm_wanted_name(task, p.output_dir, file, '.' + qm_ext(file));
    const size_before = await size_of(file);
    const params = { input_file: file, output_file: wanted };
    const result = p.in_place === true && wanted === file
      ? await qm_call_result(task, 'file.image.png_optimize', params)
      : await qm_write_new(task, 'file.image.png_optimize', params);
    const [dest] = result.output_paths;
    qm_ok(task, file, [dest], { size_before, size_after: await size_of(dest) });
  });
}
