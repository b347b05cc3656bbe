async function main({ action, task }) {
  const p = qm_params(action);
  await qm_each_file(task, p.input_paths, async (file) => {
    const parts = await task.methods.invoke('file.binary.split', { input_file: file, chunk_size: p.chunk_size, output_dir: p.output_dir });
    qm_ok(task, file, parts.output_paths, { parts: parts.output_paths.length });
  }, 1);
}
