async function main({ action, task }) {
  const p = await qm_params(task, action);
  await qm_each_file(task, p.input_paths, async (file) => {
    if (qm_ext(file).toLowerCase() !== 'zip') return qm_ignored(task, file, 'Not a ZIP archive');
    // Unpacked into a hidden folder beside it, which takes the folder's name (or the first free
    // "name-N") only once the archive is whole: a stopped or broken unpack leaves no folder.
    const wanted = await qm_join(task, p.output_dir, qm_stem(file));
    const unpacked = await qm_write_new(task, 'zip.unzip_file', { input_file: file, output_dir: wanted });
    qm_ok(task, file, unpacked.output_paths);
  }, 1);
}
