async function main({ action, task }) {
  const p = qm_params(action);
  task.methods.progress(10, 'app.functions.reading-fonts');
  const answer = await qm_call(task, 'font.list_system_fonts', {});
  const fonts = (answer && Array.isArray(answer.fonts) && answer.fonts) || [];
  const lines = [];
  for (const font of fonts) {
    const name = font.full_name || font.family_name || font.local_name;
    if (name) lines.push(`${name}\t${font.path}`);
  }
  await qm_call(task, 'file.write', { output_file: p.output_file, content: lines.join('\n') + (lines.length ? '\n' : '') });
  task.result.output = { output_file: p.output_file, fonts: lines.length };
  qm_ok(task, p.output_file, [p.output_file], { fonts: lines.length });
  task.methods.progress(100, 'app.functions.done');
}
