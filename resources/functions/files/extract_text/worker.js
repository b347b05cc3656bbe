async function main({ action, task }) {
  const p = await qm_params(task, action);
  // A pattern the core cannot compile fails the task before any file is read or written.
  try {
    await qm_call(task, 'text.regex.find_all', { text: ' ', pattern: String(p.pattern) });
  } catch (e) {
    throw new Error(`The pattern "${p.pattern}" is not a valid regular expression (${qm_error_text(e)})`);
  }
  const found = [];
  const seen = new Set();
  await qm_each_file(task, p.input_paths, async (file) => {
    let text;
    try {
      text = await qm_call(task, 'file.read', { input_file: file, format: 'text' });
    } catch (e) {
      return qm_ignored(task, file, 'Not a text file');
    }
    const matches = (await qm_call(task, 'text.regex.find_all', { text, pattern: p.pattern })) || [];
    let count = 0;
    for (const value of matches) {
      if (typeof value !== 'string') continue;
      if (p.unique !== false && seen.has(value)) continue;
      seen.add(value);
      found.push(value);
      count++;
    }
    qm_ok(task, file, [], { matches: count });
  });
  task.result.output = { output_file: await qm_write_list(task, p, found), matches: found.length };
}
