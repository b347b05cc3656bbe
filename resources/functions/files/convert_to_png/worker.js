// The picture is decoded by the web engine the window runs on, then written as PNG through the core.
async function decode_to_png(bytes) {
  const bitmap = await createImageBitmap(new Blob([new Uint8Array(bytes)]));
  let blob;
  if (typeof OffscreenCanvas === 'function') {
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    canvas.getContext('2d').drawImage(bitmap, 0, 0);
    blob = await canvas.convertToBlob({ type: 'image/png' });
  } else {
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    canvas.getContext('2d').drawImage(bitmap, 0, 0);
    blob = await new Promise((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('no PNG'))), 'image/png'));
  }
  bitmap.close();
  const png = new Uint8Array(await blob.arrayBuffer());
  let binary = '';
  for (let i = 0; i < png.length; i += 0x8000) binary += String.fromCharCode.apply(null, png.subarray(i, i + 0x8000));
  return btoa(binary);
}

async function main({ action, task }) {
  const p = await qm_params(task, action);
  await qm_each_file(task, p.input_paths, async (file) => {
    const dest = await qm_wanted_name(task, p.output_dir, file, '.png');
    if (dest === file) return qm_ignored(task, file, 'Already a PNG file');
    let content;
    try {
      content = await decode_to_png(await qm_call(task, 'file.read', { input_file: file, format: 'bytes' }));
    } catch (e) {
      throw new Error('Cannot decode the picture: ' + qm_error_text(e));
    }
    const written = await qm_write_new(task, 'file.write', { output_file: dest, format: 'base64', content });
    qm_ok(task, file, written.output_paths);
  });
}
