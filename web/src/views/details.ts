import type { PathResult } from '../lib/stores';

export interface DetailCounters {
  path: number;
  ok: number;
  failed: number;
  ignored: number;
}

const status_of = (r: PathResult) => String(r?.status ?? '').toLowerCase();

export function detail_counters(results: PathResult[]): DetailCounters {
  const counters = { path: results.length, ok: 0, failed: 0, ignored: 0 };
  for (const r of results) {
    const s = status_of(r);
    if (s === 'ok') counters.ok++;
    else if (s === 'error') counters.failed++;
    else if (s === 'ignored') counters.ignored++;
  }
  return counters;
}

export interface DetailTarget {
  shown: string;
  full: string;
}

export interface DetailRow {
  serial: number;
  status: 'ok' | 'ignored' | 'error';
  isError: boolean;
  source?: DetailTarget;
  targets: DetailTarget[];
  message: string;
}

const texts = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string' && v !== '') : [];

// The short form of a path (home as "~") is shown when the runner resolved it; revealing
// uses the full path.
export function detail_rows(results: PathResult[]): DetailRow[] {
  return results.map((r, i) => {
    const s = status_of(r);
    const status = s === 'ok' || s === 'ignored' ? s : 'error';
    const src = typeof r?.src_path === 'string' ? r.src_path : '';
    const relSrc = typeof r?.rel_src_path === 'string' ? r.rel_src_path : '';
    const dest = texts(r?.dest_paths);
    const relDest = texts(r?.rel_dest_paths);
    const targets = (relDest.length > 0 ? relDest : dest).map((shown, j) => ({ shown, full: dest[j] ?? shown }));
    return {
      serial: i + 1,
      status,
      isError: s === 'error',
      source: relSrc || src ? { shown: relSrc || src, full: src || relSrc } : undefined,
      targets,
      message: typeof r?.message === 'string' ? r.message : r?.message == null ? '' : String(r.message),
    };
  });
}

// The files a task wrote: the targets of its successful path results, each once, in order.
export function written_files(results: PathResult[]): DetailTarget[] {
  const seen = new Set<string>();
  const written: DetailTarget[] = [];
  for (const row of detail_rows(results)) {
    if (row.status !== 'ok') continue;
    for (const target of row.targets) {
      if (seen.has(target.full)) continue;
      seen.add(target.full);
      written.push(target);
    }
  }
  return written;
}
