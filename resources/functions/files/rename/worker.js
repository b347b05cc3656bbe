// Renames the selected paths themselves (files and folders), in selection order.
function new_name(pattern, path, n, find, replace_with, digits) {
  let name = qm_stem(path);
  const ext = qm_ext(path);
  if (find) name = name.split(find).join(replace_with || '');
  const today = new Date();
  const pad = (v) => String(v).padStart(2, '0');
  const date = `${today.getFullYear()}-${pad(today.getMonth() + 1)}-${pad(today.getDate())}`;
  let out = pattern
    .split('{name}').join(name)
    .split('{ext}').join(ext)
    .split('{n}').join(String(n).padStart(digits, '0'))
    .split('{date}').join(date);
  // A name without extension must not end in the dot that stood before {ext}.
  if (!ext) out = out.replace(/\.$/, '');
  return out;
}

async function main({ action, task }) {
  const p = await qm_params(task, action);
  const digits = Math.max(1, Math.min(9, Number(p.digits) || 3));
  let n = Number.isInteger(p.start) ? p.start : 1;
  const total = p.input_paths.length;
  for (let i = 0; i < total; i++) {
    const src = p.input_paths[i];
    try {
      const name = new_name(String(p.pattern || '{name}'), src, n++, p.find, p.replace_with, digits);
      if (!name || name === '.' || name === '..' || name.includes('/')) throw new Error('Invalid new name: ' + name);
      const dest = await qm_join(task, qm_dir_name(src), name);
      if (dest === src) {
        qm_ignored(task, src, 'The name does not change');
      } else {
        // Never replace another file: a taken name gets a free variant.
        const moved = await qm_call_result(task, 'file.move_to_unused_path', { input_file: src, output_file: dest });
        qm_ok(task, src, moved.output_paths);
      }
    } catch (e) {
      qm_error(task, src, qm_error_text(e));
    }
    task.methods.progress(Math.round(((i + 1) / total) * 100), qm_base_name(src));
  }
}
