import { beforeEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../../lib/i18n';
import type { FileInfoRecord } from '../../lib/stores';
import { install_bridge, reset_stores } from '../../test/setup';
import { calculate_digest, has_basic_data } from './file-info';
import { metadata_nodes } from './metadata';
import { route_file_drop } from '../../lib/file-drop';

function record(path: string, basic: any = { PathName: 'a.txt', PathType: 'FILE' }): FileInfoRecord {
  const empty = () => ({ data: '', loading: false });
  return { path, basic: { data: basic }, metadata: { data: {} }, hash: { md5: empty(), sha1: empty(), sha256: empty() }, counts: null };
}

describe('metadata tree', () => {
  beforeEach(() => {
    reset_stores();
    window.app.translation = { 'file-info': { EXIF: 'EXIF tags', Make: 'Camera maker' }, raw: {} };
  });

  it('hides the facts shown elsewhere at every depth and labels known tags', () => {
    const nodes = metadata_nodes(
      {
        SourceFile: '/x/a.jpg',
        File: { FileName: 'a.jpg' },
        EXIF: { Make: 'Acme', FileName: 'inner', ISO: 100, Flash: false },
        Tags: ['a', 'b'],
        Empty: null,
        'odd.key': '<b>bold</b>',
      },
      translate,
    );
    expect(nodes).toEqual([
      {
        kind: 'group',
        key: 'EXIF',
        label: 'EXIF tags',
        children: [
          { kind: 'value', key: 'Make', label: 'Camera maker', value: 'Acme' },
          { kind: 'value', key: 'ISO', label: 'ISO', value: '100' },
          { kind: 'value', key: 'Flash', label: 'Flash', value: 'false' },
        ],
      },
      {
        kind: 'group',
        key: 'Tags',
        label: 'Tags',
        children: [
          { kind: 'value', key: '0', label: '0', value: 'a' },
          { kind: 'value', key: '1', label: '1', value: 'b' },
        ],
      },
      { kind: 'group', key: 'Empty', label: 'Empty', children: [] },
      { kind: 'value', key: 'odd.key', label: 'odd.key', value: '<b>bold</b>' },
    ]);
  });

  it('has no rows for a value that is not an object', () => {
    for (const data of [null, undefined, 'text', 3]) expect(metadata_nodes(data, translate)).toEqual([]);
  });
});

describe('digest on demand', () => {
  beforeEach(reset_stores);

  it('sends one request for two quick presses and keeps the digest', async () => {
    let answer!: (v: string) => void;
    const bridge = install_bridge(() => new Promise<string>((resolve) => (answer = resolve)));
    const r = record('/home/u/a.txt');
    const changed = vi.fn();
    const first = calculate_digest(r, 'sha256', changed);
    const second = calculate_digest(r, 'sha256', changed);
    expect(r.hash.sha256.loading).toBe(true);
    await vi.waitFor(() => expect(bridge.calls).toHaveLength(1));
    answer(JSON.stringify({ status: 'ok', message: '', output_paths: [], content: 'ab12' }));
    await Promise.all([first, second]);
    expect(bridge.calls[0]).toEqual({
      command: 'action_call',
      args: { action: 'file.hash', params: JSON.stringify({ input_file: '/home/u/a.txt', hash_type: 'sha256' }) },
    });
    expect(r.hash.sha256).toEqual({ data: 'ab12', loading: false });
    await calculate_digest(r, 'sha256', changed);
    expect(bridge.calls).toHaveLength(1);
  });

  it('keeps a failure on the digest and lets the user try again', async () => {
    let fail = true;
    install_bridge(() => {
      if (fail) throw 'Permission denied (os error 13)';
      return JSON.stringify({ status: 'ok', message: '', output_paths: [], content: 'ff' });
    });
    const r = record('/a');
    await calculate_digest(r, 'md5', () => {});
    expect(r.hash.md5).toEqual({ data: '', loading: false, error: 'Permission denied (os error 13)' });
    fail = false;
    await calculate_digest(r, 'md5', () => {});
    expect(r.hash.md5).toEqual({ data: 'ff', loading: false });
  });
});

describe('showing a record', () => {
  it('needs the basic facts, and takes the root folder with its empty name', () => {
    expect(has_basic_data(record('/', { PathName: '', PathType: 'DIR' }))).toBe(true);
    expect(has_basic_data(record('/gone', {}))).toBe(false);
    expect(has_basic_data(null)).toBe(false);
  });
});

describe('a drop on the window', () => {
  const target = (pathname: string) => ({
    pathname,
    navigate: vi.fn(),
    setPathOfFileView: vi.fn(),
    append: vi.fn(),
  });
  const drop = { paths: ['/a', '/b', '/c'], position: { x: 1, y: 2 } };

  it.each([
    ['/', { view: '/a', append: null, to: null }],
    ['/tasks', { view: null, append: ['/a', '/b', '/c'], to: '/processor' }],
    ['/processor', { view: null, append: ['/a', '/b', '/c'], to: null }],
  ])('on %s', (pathname, expected) => {
    const t = target(pathname);
    route_file_drop(drop, t);
    expect(t.setPathOfFileView.mock.calls).toEqual(expected.view ? [[expected.view]] : []);
    expect(t.append.mock.calls).toEqual(expected.append ? [[expected.append]] : []);
    expect(t.navigate.mock.calls).toEqual(expected.to ? [[expected.to]] : []);
  });

  it('ignores a payload without usable paths', () => {
    for (const payload of [null, {}, { paths: [] }, { paths: [3, ''] }, { paths: '/a' }]) {
      const t = target('/tasks');
      route_file_drop(payload, t);
      expect(t.append).not.toHaveBeenCalled();
      expect(t.navigate).not.toHaveBeenCalled();
    }
  });
});
