// The pieces of `base`: base.001, base.002 …, and the one after the last, which a join would take
// in too. The core names the pieces "stem.ext.001" (so "README..001" for a name without extension).
async function pieces_free(task, dir, base, count) {
  for (let n = 1; n <= count + 1; n++) {
    if (await qm_call(task, 'path.exists', { path: await qm_join(task, dir, `${base}.${String(n).padStart(3, '0')}`) })) return false;
  }
  return true;
}

async function main({ action, task }) {
  const p = await qm_params(task, action);
  await qm_each_file(task, p.input_paths, async (file) => {
    const size = Number((await qm_call(task, 'file.info.basic', { input_file: file })).FileSize) || 0;
    const count = p.chunk_size > 0 ? Math.ceil(size / p.chunk_size) : 0;
    const [stem, ext] = [qm_stem(file), qm_ext(file)];
    let base = `${stem}.${ext}`;
    if (await pieces_free(task, p.output_dir, base, count)) {
      const parts = await qm_call_result(task, 'file.binary.split', { input_file: file, chunk_size: p.chunk_size, output_dir: p.output_dir });
      return qm_ok(task, file, parts.output_paths, { parts: parts.output_paths.length });
    }
    // Pieces of that name are there already: this set gets a free name ("name-1.ext.001" …),
    // split in the temporary folder and moved over.
    for (let n = 1; !(await pieces_free(task, p.output_dir, base, count)); n++) base = `${stem}-${n}.${ext}`;
    const temp = await qm_call(task, 'path.new_temp_file_path', { ext: 'pieces' });
    const moved = [];
    try {
      const parts = await qm_call_result(task, 'file.binary.split', { input_file: file, chunk_size: p.chunk_size, output_dir: temp });
      for (const part of parts.output_paths) {
        const dest = await qm_join(task, p.output_dir, `${base}.${qm_ext(part)}`);
        await qm_call(task, 'file.rename', { input_file: part, output_file: dest });
        moved.push(dest);
      }
    } finally {
      await qm_remove_temp(task, temp);
    }
    qm_ok(task, file, moved, { parts: moved.length });
  }, 1);
}
