async function main({ action, task }) {
  const p = await qm_params(task, action);
  const used = new Set();
  await qm_each_file(task, p.input_paths, async (file) => {
    if (!file.endsWith('.001')) return qm_ignored(task, file, 'Not the first piece (.001)');
    const name = qm_base_name(file).replace(/(\.001)+$/, '');
    const output_file = await qm_output_path(task, await qm_join(task, p.output_dir, name), used);
    const joined = await qm_call_result(task, 'file.binary.join', { input_file: file, output_file });
    qm_ok(task, file, joined.output_paths);
  }, 1);
}
