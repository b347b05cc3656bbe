async function main({ action, task }) {
  const p = await qm_params(task, action);
  await qm_each_file(task, p.input_paths, async (file) => {
    if (qm_ext(file).toLowerCase() !== 'zip') return qm_ignored(task, file, 'Not a ZIP archive');
    const output_dir = await qm_new_dir(task, await qm_join(task, p.output_dir, qm_stem(file)));
    await qm_call(task, 'zip.unzip_file', { input_file: file, output_dir });
    qm_ok(task, file, [output_dir]);
  }, 1);
}
