import { beforeEach, describe, expect, it, vi } from 'vitest';
import { load_file_info, reparse_selection, update_selected_paths } from './selection';
import { install_bridge, reset_stores } from '../test/setup';

function props() {
  return {
    setSelectedTaskId: vi.fn(),
    setSelectedFileFunctionName: vi.fn(),
    setSupportedFileFunctions: vi.fn(),
    setParsedPaths: vi.fn(),
  };
}

const parsed_reply = (paths: string[]) =>
  JSON.stringify({
    status: 'ok',
    message: '',
    output_paths: [],
    content: {
      paths: paths.map((full) => ({ full })),
      file_exts: ['txt', '/file'],
      file_functions: { names: ['file.x'], items: {} },
      is_multiple_files: paths.length > 1,
      is_multiple_dirs: false,
    },
  });

describe('update_selected_paths', () => {
  beforeEach(reset_stores);

  it('keeps the selection in order without duplicates and resets the prepared run', async () => {
    install_bridge((_c, args) => parsed_reply(JSON.parse(args.params).input_paths));
    const p = props();
    update_selected_paths({ action: 'append', paths: ['/a', '/b'], stateProps: p });
    window.fileTaskManager.prepared.args.quality = 5;
    update_selected_paths({ action: 'append', paths: new Set(['/b', '/c', '/a']), stateProps: p });
    expect(window.fileProcessor.paths.selected).toEqual(['/a', '/b', '/c']);
    expect(window.fileTaskManager.prepared.args.quality).toBeUndefined();
    expect(p.setSelectedFileFunctionName).toHaveBeenLastCalledWith('');
    update_selected_paths({ action: 'remove', paths: ['/b'], stateProps: p });
    expect(window.fileProcessor.paths.selected).toEqual(['/a', '/c']);
    update_selected_paths({ action: 'rotate', paths: ['/z'], stateProps: p });
    expect(window.fileProcessor.paths.selected).toEqual(['/a', '/c']);
    await vi.waitFor(() => expect(p.setParsedPaths).toHaveBeenLastCalledWith([{ full: '/a' }, { full: '/c' }]));
    expect(window.fileTaskManager.prepared.args['@from_format']).toEqual(['txt', '/file']);
    update_selected_paths({ action: 'clear', stateProps: p });
    expect(window.fileProcessor.paths.selected).toEqual([]);
    expect(p.setParsedPaths).toHaveBeenLastCalledWith([]);
  });

  it('drops a parse answer that is older than the newest request', async () => {
    const answers: ((v: string) => void)[] = [];
    const bridge = install_bridge(
      (_c, args) => new Promise<string>((resolve) => answers.push(() => resolve(parsed_reply(JSON.parse(args.params).input_paths)))),
    );
    const p = props();
    update_selected_paths({ action: 'replace', paths: ['/old'], stateProps: p });
    update_selected_paths({ action: 'replace', paths: ['/new'], stateProps: p });
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1]('');
    await vi.waitFor(() => expect(p.setParsedPaths).toHaveBeenCalledTimes(1));
    answers[0]('');
    await new Promise((r) => setTimeout(r, 10));
    expect(p.setParsedPaths).toHaveBeenCalledTimes(1);
    expect(p.setParsedPaths).toHaveBeenLastCalledWith([{ full: '/new' }]);
    expect((window.fileProcessor.paths.parsed as any).paths).toEqual([{ full: '/new' }]);
    expect(bridge.calls).toHaveLength(2);
  });
});

describe('reparse_selection', () => {
  beforeEach(reset_stores);

  it.each([
    ['a selection made before the packages arrived gets their functions', ['/early.txt'], 1],
    ['no selection asks nothing', [], 0],
  ])('%s', async (_name, selected, asked) => {
    let names: string[] = [];
    const bridge = install_bridge(() => {
      const reply = JSON.parse(parsed_reply(selected));
      reply.content.file_functions.names = names;
      return JSON.stringify(reply);
    });
    const p = props();
    if (selected.length > 0) update_selected_paths({ action: 'replace', paths: selected, stateProps: p });
    await vi.waitFor(() => expect(bridge.calls).toHaveLength(asked));
    window.fileTaskManager.prepared.args.label = 'kept';
    names = ['file.x'];
    reparse_selection(p);
    await new Promise((r) => setTimeout(r, 10));
    expect(bridge.calls).toHaveLength(asked * 2);
    if (asked) expect(p.setSupportedFileFunctions).toHaveBeenLastCalledWith({ names: ['file.x'], items: {} });
    expect(window.fileTaskManager.prepared.args.label).toBe('kept');
  });
});

describe('load_file_info', () => {
  beforeEach(reset_stores);

  it('asks the core once per path and renames extended attribute keys', async () => {
    const bridge = install_bridge((_c, args) => {
      if (args.action === 'file.info.basic') return JSON.stringify({ content: { PathName: '/a' } });
      if (args.action === 'file.info.metadata') throw 'No metadata here';
      throw 'unexpected';
    });
    const [first, second] = await Promise.all([load_file_info('/a'), load_file_info('/a')]);
    expect(first).toBe(second);
    expect(await load_file_info('/a')).toBe(first);
    expect(bridge.calls).toHaveLength(2);
    expect(first.basic.data).toEqual({ PathName: '/a' });
    expect(first.metadata.error).toBe('No metadata here');

    install_bridge((_c, args) =>
      JSON.stringify({ content: args.action === 'file.info.basic' ? {} : { 'Extended file attributes': { 'user.tag.x': '1' } } }),
    );
    const other = await load_file_info('/b');
    expect(other.metadata.data).toEqual({ 'Extended file attributes': { user_tag_x: '1' } });
  });
});
