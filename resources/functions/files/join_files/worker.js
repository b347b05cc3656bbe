// The pieces of `name` beside the first one must run 001, 002 … without a gap: the core would
// stop at the gap and leave every piece after it out of the joined file.
async function check_pieces(task, first, name) {
  const pattern = '^' + name.replace(/[\\^$.*+?()[\]{}|]/g, '\\$&') + '\\.[0-9]{3,}$';
  const numbers = new Set();
  for (const piece of await qm_call(task, 'dir.list', { dir: qm_dir_name(first), pattern })) {
    const suffix = qm_ext(piece);
    const n = Number(suffix);
    if (String(n).padStart(3, '0') === suffix) numbers.add(n);
  }
  const last = Math.max(...numbers);
  const piece = (n) => `${name}.${String(n).padStart(3, '0')}`;
  for (let n = 1; n < last; n++) {
    if (!numbers.has(n)) throw new Error(`The piece ${piece(n)} is missing (the pieces go up to ${piece(last)}): nothing was joined`);
  }
}

async function main({ action, task }) {
  const p = await qm_params(task, action);
  await qm_each_file(task, p.input_paths, async (file) => {
    if (!file.endsWith('.001')) return qm_ignored(task, file, 'Not the first piece (.001)');
    const name = qm_base_name(file).replace(/(\.001)+$/, '');
    await check_pieces(task, file, name);
    const output_file = await qm_join(task, p.output_dir, name);
    const joined = await qm_write_new(task, 'file.binary.join', { input_file: file, output_file });
    qm_ok(task, file, joined.output_paths);
  }, 1);
}
