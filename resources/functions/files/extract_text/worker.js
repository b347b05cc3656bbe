async function main({ action, task }) {
  const p = qm_params(action);
  const found = [];
  const seen = new Set();
  await qm_each_file(task, p.input_paths, async (file) => {
    if (file === p.output_file) return qm_ignored(task, file, 'The output file itself');
    let text;
    try {
      text = await qm_call(task, 'file.read', { input_file: file, format: 'text' });
    } catch (e) {
      return qm_ignored(task, file, 'Not a text file');
    }
    const matches = (await qm_call(task, 'text.regex.find_all', { text, pattern: p.pattern })) || [];
    let count = 0;
    for (const m of matches) {
      const value = m;
      if (typeof value !== 'string') continue;
      if (p.unique !== false && seen.has(value)) continue;
      seen.add(value);
      found.push(value);
      count++;
    }
    qm_ok(task, file, [], { matches: count });
  });
  await qm_call(task, 'file.write', { output_file: p.output_file, content: found.join('\n') + (found.length ? '\n' : '') });
  task.result.output = { output_file: p.output_file, matches: found.length };
  task.result.path_results.push({ status: 'ok', src_path: p.output_file, dest_paths: [p.output_file], output: null, message: '' });
}
