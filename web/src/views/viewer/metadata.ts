import type { translate } from '../../lib/i18n';

// Facts the header and the basic rows already show, and the tool's own bookkeeping.
const HIDDEN_KEYS = new Set([
  'file',
  'exiftool',
  'sourcefile',
  'directory',
  'filename',
  'filesize',
  'filecreatedate',
  'filemodifydate',
  'fileaccessdate',
]);

export type MetadataNode =
  | { kind: 'group'; key: string; label: string; children: MetadataNode[] }
  | { kind: 'value'; key: string; label: string; value: string };

const PREFIX = 'file-info.';

// A tag without a translation shows its own name rather than the lookup key.
export function metadata_label(key: string, T: typeof translate): string {
  const text = T(PREFIX + key);
  return text.startsWith(PREFIX) ? text.slice(PREFIX.length) : text;
}

export function value_text(value: unknown): string {
  if (typeof value === 'string') return value;
  return String(value);
}

// Whether a tree shows any value at all (groups alone are empty headings).
export function has_values(nodes: MetadataNode[]): boolean {
  return nodes.some((n) => n.kind === 'value' || has_values(n.children));
}

// The tree of rows for a metadata object: objects and lists become groups, null an empty one.
export function metadata_nodes(data: unknown, T: typeof translate): MetadataNode[] {
  if (data === null || typeof data !== 'object') return [];
  const nodes: MetadataNode[] = [];
  for (const [key, value] of Object.entries(data as Record<string, unknown>)) {
    if (HIDDEN_KEYS.has(key.toLowerCase())) continue;
    const label = metadata_label(key, T);
    if (value === null || typeof value === 'object') {
      nodes.push({ kind: 'group', key, label, children: metadata_nodes(value, T) });
    } else {
      nodes.push({ kind: 'value', key, label, value: value_text(value) });
    }
  }
  return nodes;
}
