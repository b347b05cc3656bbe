import { readFileSync } from 'node:fs';
import path from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { compute_display_status } from '../lib/function-task-taker';
import { translate } from '../lib/i18n';
import { reset_stores } from '../test/setup';
import { count_tables } from './counts';
import { detail_counters, detail_rows, written_files } from './details';
import { result_parts, task_verdict, verdict_text } from './tasks/result';

describe('count tables', () => {
  it('shows the totals, one row per counted path and the merged types', () => {
    const counts = {
      '~/b': { dir_quantity: 1, file_quantity: 1, file_type_quantity: 1, file_size_sum: 1500, file_quantity_of_types: { png: 1 }, file_size_of_types: { png: 1500 } },
      '~/a': { dir_quantity: 2, file_quantity: 2, file_type_quantity: 2, file_size_sum: 20, file_quantity_of_types: { '': 1, png: 1 }, file_size_of_types: { '': 10, png: 10 } },
      total: { dir_quantity: 3, file_quantity: 3, file_type_quantity: 2, file_size_sum: 1520, file_quantity_of_types: { '': 1, png: 2 }, file_size_of_types: { '': 10, png: 1510 } },
    };
    const K = 'app.quambs.file.count_files.';
    expect(count_tables(counts)).toEqual({
      total: [
        [K + 'dir_quantity', '3'],
        [K + 'file_quantity', '3'],
        [K + 'file_type_quantity', '2'],
        [K + 'total_size', '1.5 KB (1520 bytes)'],
      ],
      paths: [
        ['~/b', '1', '1', '1.5 KB'],
        ['~/a', '2', '2', '20 B'],
      ],
      types: [
        ['', '1', '10 B'],
        ['png', '2', '1.5 KB'],
      ],
    });
  });

  it('shows empty tables for a result without counts', () => {
    const tables = count_tables(null);
    expect(tables.paths).toEqual([]);
    expect(tables.types).toEqual([]);
    expect(tables.total[3][1]).toBe('0 B (0 bytes)');
  });
});

describe('file details', () => {
  const results = [
    { status: 'OK', src_path: '/home/u/a', rel_src_path: '~/a', dest_paths: ['/home/u/o/a'], rel_dest_paths: ['~/o/a'], output: null, message: '' },
    { status: 'error', src_path: '/home/u/b', dest_paths: [], output: null, message: 'Path does not exist' },
    { status: 'ignored', src_path: '', dest_paths: ['/x/1', '/x/2'], output: null, message: '' },
    { status: 'strange', src_path: '/c', dest_paths: [], output: null, message: '' },
  ];

  it('counts paths by status, lower-cased', () => {
    expect(detail_counters(results)).toEqual({ path: 4, ok: 1, failed: 1, ignored: 1 });
  });

  it('numbers the rows, prefers the short paths and reveals the full ones', () => {
    const rows = detail_rows(results);
    expect(rows.map((r) => [r.serial, r.status, r.isError])).toEqual([
      [1, 'ok', false],
      [2, 'error', true],
      [3, 'ignored', false],
      [4, 'error', false],
    ]);
    expect(rows[0].source).toEqual({ shown: '~/a', full: '/home/u/a' });
    expect(rows[0].targets).toEqual([{ shown: '~/o/a', full: '/home/u/o/a' }]);
    expect(rows[1].source).toEqual({ shown: '/home/u/b', full: '/home/u/b' });
    expect(rows[2].source).toBeUndefined();
    expect(rows[2].targets.map((t) => t.shown)).toEqual(['/x/1', '/x/2']);
    expect(rows[1].message).toBe('Path does not exist');
  });
});

describe('result dialog parts', () => {
  const display = (isError: boolean, errorMessage = '') => ({ isError, isOk: !isError, errorMessage });

  it.each([
    ['an error without details', { status: 'error', message: 'boom', output: null, path_results: [], displayStatus: display(true, 'boom') }, { verdict: { kind: 'failed', message: 'boom', more: 0, noneSucceeded: false }, isOk: false, hasOutputs: false, hasDetails: false, errorMessage: 'boom', written: [], failure: null }],
    ['details', { status: 'ok', message: '', output: null, path_results: [{ status: 'ok', src_path: '/a', dest_paths: [], output: null, message: '' }], displayStatus: display(false) }, { verdict: { kind: 'ok' }, isOk: true, hasOutputs: false, hasDetails: true, errorMessage: '', written: [], failure: null }],
    ['neither', { status: 'ok', message: '', output: {}, path_results: [], displayStatus: display(false) }, { verdict: { kind: 'ok' }, isOk: true, hasOutputs: false, hasDetails: false, errorMessage: '', written: [], failure: null }],
    ['outputs', { status: 'ok', message: '', output: { total: {} }, displayStatus: display(false) }, { verdict: { kind: 'ok' }, isOk: true, hasOutputs: true, hasDetails: false, errorMessage: '', written: [], failure: null }],
  ])('%s', (_name, result, expected) => {
    expect(result_parts(result as any)).toEqual(expected);
  });

  const row = (status: string, message = '') => ({ status, src_path: '/h/' + message, dest_paths: [], output: null, message });
  it.each([
    ['every file failed: the first reason, the rest under Details', 'ok', [row('error', 'first'), row('ignored'), row('error', 'second')], { message: 'first', more: 1 }],
    ['one file failed', 'ok', [row('error', 'only')], { message: 'only', more: 0 }],
    ["the task's own failure comes first", 'error', [row('error', 'first')], { message: 'the script broke', more: 1 }],
    ['a file succeeded', 'ok', [row('error', 'first'), row('ok')], null],
    ['every file was skipped', 'ok', [row('ignored'), row('ignored')], null],
  ])('%s', (_name, status, path_results, failure) => {
    const result = { status, message: status === 'error' ? 'the script broke' : '', output: null, path_results, displayStatus: display(true, 'x') };
    expect(result_parts(result as any).failure).toEqual(failure);
  });
});

describe('task verdict', () => {
  beforeAll(() => {
    reset_stores();
    const i18n = path.resolve(__dirname, '../../../resources/i18n/en');
    const load = (name: string) => JSON.parse(readFileSync(path.join(i18n, name), 'utf8'));
    window.app.translation = { app: load('app.json'), raw: load('raw.json') };
  });

  const row = (status: string, message = '') => ({ status, src_path: '/h/p', dest_paths: [], output: null, message });
  const skipped = (n: number, message = 'No date taken') => Array.from({ length: n }, () => row('ignored', message));
  // The runner's own display status is stored first, as after a real run.
  const finished = (path_results: any[], status = 'ok', message = '') => {
    const task = { result: { status, message, output: null, path_results } as any };
    compute_display_status(task);
    return task.result;
  };

  it.each([
    ['one skipped photo', finished(skipped(1)), 'skipped', 'Nothing was done: No date taken (1 file)'],
    ['two skipped photos', finished(skipped(2)), 'skipped', 'Nothing was done: No date taken (2 files)'],
    ['skipped for two reasons, each named once', finished([...skipped(2), row('ignored', 'Path does not exist')]), 'skipped', 'Nothing was done: No date taken; The path does not exist (3 files)'],
    ['skipped without a reason', finished([row('ignored'), row('ignored')]), 'skipped', 'Nothing was done (2 files)'],
    ['one renamed, one skipped', finished([row('ok'), ...skipped(1)]), 'ok', ''],
    ['one skipped, one failed: the failure', finished([...skipped(1), row('error', 'Permission denied')]), 'failed', 'Permission denied'],
    ['two failed: the first, as the dialog shows it', finished([row('error', 'first'), row('error', 'second')]), 'failed', 'first'],
    ['one failed before one succeeded', finished([row('error', 'first'), row('ok')]), 'ok', ''],
    ["the task's own failure over skipped files", finished(skipped(2), 'error', 'main failed: boom'), 'failed', 'main failed: boom'],
    ['no path results', finished([]), 'ok', ''],
  ])('%s', (_name, result, kind, text) => {
    const verdict = task_verdict(result);
    expect(verdict?.kind).toBe(kind);
    expect(verdict_text(verdict, translate)).toBe(text);
    // The dialog reads the same verdict as the row.
    expect(result_parts(result).verdict).toEqual(verdict);
  });

  it('has none while the task runs', () => {
    expect(task_verdict({ status: 'ok', message: '', output: null, path_results: [] })).toBeNull();
  });
});

describe('written files', () => {
  const ok = (src: string, dest: string[], rel?: string[]) => ({ status: 'ok', src_path: src, dest_paths: dest, rel_dest_paths: rel, output: null, message: '' });
  it.each([
    ['two converted pictures, short paths once known', [ok('/h/a.jpg', ['/h/a.png'], ['~/a.png']), ok('/h/b.gif', ['/h/b.png'])], ['~/a.png', '/h/b.png']],
    ['a failed or skipped path names nothing written', [{ status: 'error', src_path: '/h/c', dest_paths: ['/h/c.png'], output: null, message: 'x' }, { status: 'ignored', src_path: '/h/d', dest_paths: ['/h/d'], output: null, message: '' }], []],
    ['a file named by two results counts once', [ok('/h/a', ['/h/digests.txt']), ok('/h/b', ['/h/digests.txt'])], ['/h/digests.txt']],
    ['results without targets', [ok('/h/a', [])], []],
  ])('%s', (_name, results, shown) => {
    expect(written_files(results as any).map((t) => t.shown)).toEqual(shown);
  });

  it('reveals the full path of a short one', () => {
    expect(written_files([ok('/h/a.jpg', ['/h/a.png'], ['~/a.png'])] as any)).toEqual([{ shown: '~/a.png', full: '/h/a.png' }]);
  });
});
