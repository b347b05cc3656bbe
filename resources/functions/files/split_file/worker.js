async function main({ action, task }) {
  const p = await qm_params(task, action);
  await qm_each_file(task, p.input_paths, async (file) => {
    // The pieces come as "name.ext.001" …, or as "name-1.ext.001" … when a piece of that set, or
    // the one after its last, which a join would take in too, is there already.
    const parts = await qm_write_new(task, 'file.binary.split', { input_file: file, chunk_size: p.chunk_size, output_dir: p.output_dir });
    qm_ok(task, file, parts.output_paths, { parts: parts.output_paths.length });
  }, 1);
}
