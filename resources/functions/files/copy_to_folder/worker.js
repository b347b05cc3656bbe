async function main({ action, task }) {
  const p = await qm_params(task, action);
  // Each selected folder is copied into a hidden draft beside the folder it is to become, which
  // takes that name (or the first free "name-N") once its files are copied: a stopped copy leaves
  // nothing under the name, and one in which every file failed leaves no folder. A folder saved
  // into itself is copied beside it, as a file saved into its own folder is (the form proposes
  // the folder's parent, which comes to the same); into a folder below itself it would copy its
  // own copies.
  const copies = new Map();
  const inputs = [];
  try {
    for (const input_path of p.input_paths) {
      try {
        if ((await qm_call(task, 'path.read', { path: input_path })).is_dir) {
          const inside = qm_is_same_or_inside(p.output_dir, input_path);
          const same = inside && qm_is_same_or_inside(input_path, p.output_dir);
          if (inside && !same) throw new Error('A folder cannot be copied into a folder inside itself: choose a folder outside it');
          const wanted = await qm_join(task, same ? qm_dir_name(input_path) : p.output_dir, qm_base_name(input_path));
          copies.set(input_path, { wanted, draft: await qm_new_draft_dir(task, wanted), copied: [], failed: 0 });
        }
        inputs.push(input_path);
      } catch (e) {
        qm_error(task, input_path, qm_error_text(e));
      }
    }
    await qm_each_file(task, inputs, async (file, input_path) => {
      const copy = copies.get(input_path);
      if (!copy) {
        const dest = await qm_join(task, p.output_dir, qm_base_name(file));
        const written = await qm_write_new(task, 'file.copy', { input_file: file, output_file: dest });
        return qm_ok(task, file, written.output_paths);
      }
      const relative = qm_relative_to(input_path, file).split('/');
      try {
        await qm_write_new(task, 'file.copy', { input_file: file, output_file: await qm_join(task, copy.draft, ...relative) });
        copy.copied.push([file, relative]);
      } catch (e) {
        copy.failed += 1;
        // The draft is hidden: the message names the folder the copy is to become.
        throw new Error(qm_error_text(e).split(copy.draft).join(copy.wanted));
      }
    });
    for (const copy of copies.values()) {
      // An empty folder is copied as an empty folder; one whose every file failed is not copied.
      if (copy.copied.length === 0 && copy.failed > 0) continue;
      const draft = copy.draft;
      copy.draft = null;
      try {
        const claimed = await qm_claim_draft_dir(task, draft);
        for (const [file, relative] of copy.copied) qm_ok(task, file, [await qm_join(task, claimed, ...relative)]);
      } catch (e) {
        for (const [file] of copy.copied) qm_error(task, file, qm_error_text(e));
      }
    }
  } finally {
    for (const copy of copies.values()) if (copy.draft) await qm_drop_draft_dir(task, copy.draft);
  }
}
