async function main({ action, task }) {
  const p = await qm_params(task, action);
  // Each selected folder is copied as a folder of its own name, made at once under a free name.
  // A folder saved into itself is copied beside it, as a file saved into its own folder is (the
  // form proposes the folder's parent, which comes to the same); into a folder below itself it
  // would copy its own copies.
  const copies = new Map();
  const inputs = [];
  for (const input_path of p.input_paths) {
    try {
      if ((await qm_call(task, 'path.read', { path: input_path })).is_dir) {
        const inside = qm_is_same_or_inside(p.output_dir, input_path);
        const same = inside && qm_is_same_or_inside(input_path, p.output_dir);
        if (inside && !same) throw new Error('A folder cannot be copied into a folder inside itself: choose a folder outside it');
        const into = same ? qm_dir_name(input_path) : p.output_dir;
        copies.set(input_path, await qm_new_dir(task, await qm_join(task, into, qm_base_name(input_path))));
      }
      inputs.push(input_path);
    } catch (e) {
      qm_error(task, input_path, qm_error_text(e));
    }
  }
  await qm_each_file(task, inputs, async (file, input_path) => {
    const copy = copies.get(input_path);
    const dest = copy ? await qm_join(task, copy, ...qm_relative_to(input_path, file).split('/')) : await qm_join(task, p.output_dir, qm_base_name(file));
    const written = await qm_write_new(task, 'file.copy', { input_file: file, output_file: dest });
    qm_ok(task, file, written.output_paths);
  });
}
