function name_for(format, date_text, path) {
  const m = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/.exec(date_text);
  if (!m) return null;
  const [, y, mo, d, h, mi, s] = m;
  const ext = qm_ext(path);
  let stem;
  if (format === 'compact') stem = `${y}${mo}${d}_${h}${mi}${s}`;
  else if (format === 'date_name') stem = `${y}-${mo}-${d} ${qm_stem(path)}`;
  else stem = `${y}-${mo}-${d} ${h}.${mi}.${s}`;
  return ext ? `${stem}.${ext}` : stem;
}

async function main({ action, task }) {
  const p = await qm_params(task, action);
  await qm_each_file(task, p.input_paths, async (file) => {
    let tags;
    try {
      tags = await qm_call(task, 'file.exif.get', { input_file: file, tags: ['DateTimeOriginal'] });
    } catch (e) {
      return qm_ignored(task, file, qm_error_text(e));
    }
    const date = tags && tags.DateTimeOriginal;
    const name = name_for(p.format, typeof date === 'string' ? date : '', file);
    if (!name) return qm_ignored(task, file, 'No date taken');
    const dest = await qm_join(task, qm_dir_name(file), name);
    if (dest === file) return qm_ignored(task, file, 'The name does not change');
    const moved = await qm_call_result(task, 'file.move_to_unused_path', { input_file: file, output_file: dest });
    qm_ok(task, file, moved.output_paths, { date });
  });
}
