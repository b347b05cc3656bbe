async function main({ action, task }) {
  const p = await qm_params(task, action);
  const hash_type = ['md5', 'sha1', 'sha256', 'sha512'].includes(p.hash_type) ? p.hash_type : 'sha256';
  const list_dir = qm_dir_name(p.output_file);
  const lines = [];
  await qm_each_file(task, p.input_paths, async (file) => {
    const digest = await qm_call(task, 'file.hash', { input_file: file, hash_type });
    lines.push(`${digest}  ${qm_relative_to(list_dir, file)}`);
    qm_ok(task, file, [], { [hash_type]: digest });
  });
  task.result.output = { output_file: await qm_write_list(task, p, lines), files: lines.length };
}
