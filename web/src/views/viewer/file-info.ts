import { call_action, error_text } from '../../lib/ipc';
import { edit_file_info, type FileInfoRecord } from '../../lib/stores';

export type HashType = 'md5' | 'sha1' | 'sha256';

export const HASH_ROWS: [HashType, string][] = [
  ['md5', 'MD5:'],
  ['sha1', 'SHA1:'],
  ['sha256', 'SHA256:'],
];

// The core answered basic facts for the path. The root folder has an empty name, so the
// key's presence is the test, not its text.
export function has_basic_data(record: FileInfoRecord | null | undefined): boolean {
  const data = record?.basic?.data;
  return !!data && typeof data === 'object' && typeof data.PathName === 'string';
}

export function is_dir(record: FileInfoRecord): boolean {
  return record.basic.data?.PathType === 'DIR';
}

// The extension for the header's icon: the one the metadata tool reported from the content,
// else the name's own (without the tool every image would get the generic icon).
export function file_type_extension(record: FileInfoRecord): string | undefined {
  const group = record.metadata?.data?.File;
  const ext = group && typeof group === 'object' ? group.FileTypeExtension : undefined;
  if (typeof ext === 'string' && ext !== '') return ext;
  const name = record.path.split('/').pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1) : undefined;
}

// Digests live in the cached record, so they survive leaving the page; the mark is set before
// the request so that a second press while it runs sends nothing.
export async function calculate_digest(record: FileInfoRecord, type: HashType, changed: () => void): Promise<void> {
  const entry = record.hash[type];
  if (entry.data || entry.loading) return;
  edit_file_info(record, () => {
    entry.loading = true;
    delete entry.error;
  });
  changed();
  let outcome: { data?: string; error?: string };
  try {
    const reply = await call_action('file.hash', { input_file: record.path, hash_type: type });
    outcome = { data: typeof reply?.content === 'string' ? reply.content : '' };
  } catch (e) {
    console.error('file.hash error:', e);
    outcome = { error: error_text(e) };
  }
  edit_file_info(record, () => Object.assign(entry, outcome, { loading: false }));
  changed();
}
