import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

// The pack shipped in resources/functions: every package must load in the core and run in the
// task runner, and every text it shows must have English.
const pack = path.resolve(__dirname, '../../../resources/functions');
const english = JSON.parse(readFileSync(path.resolve(__dirname, '../../../resources/i18n/en/app.json'), 'utf8'));
const variableTypes = ['integer', 'int', 'number', 'float', 'text', 'string', 'color', 'file', 'select', 'switch', '@save_to'];

const packages = ['files', 'executables', 'models'].flatMap((category) =>
  readdirSync(path.join(pack, category)).map((name) => ({ category, name, dir: path.join(pack, category, name) })),
);
const utils = (category: string) => readFileSync(path.join(pack, '_utils', category === 'files' ? 'file.js' : 'tool.js'), 'utf8');

describe('the shipped function pack', () => {
  it('has a version and packages in every category', () => {
    expect(readFileSync(path.join(pack, 'version.txt'), 'utf8').trim()).toMatch(/^\d+\.\d+\.\d+$/);
    expect(packages.filter((p) => p.category === 'files').length).toBeGreaterThanOrEqual(15);
    expect(packages.map((p) => `${p.category}/${p.name}`)).toEqual(expect.arrayContaining(['executables/exiftool', 'models/briaai_rmbg']));
  });

  it.each(packages)('$category/$name is a valid package', ({ category, dir }) => {
    const config = JSON.parse(readFileSync(path.join(dir, 'config.json'), 'utf8'));
    expect(config.type).toBe({ files: 'file', executables: 'tool.exe', models: 'tool.model' }[category]);
    expect(config.profile.title.en).toBeTruthy();
    expect(config.profile.summary.en).toBeTruthy();
    expect(config.matches.platforms.some((p: string) => p === '*' || p === 'linux')).toBe(true);
    expect(Array.isArray(config.matches.extensions)).toBe(true);
    if (category === 'files') {
      for (const v of config.variables) {
        expect(variableTypes).toContain(v.type);
        expect(v.name).toBeTruthy();
        if (v.validation?.regex) expect(() => new RegExp(v.validation.regex)).not.toThrow();
        if (v.type === 'select') expect(v.options.map((o: { value: string }) => o.value)).toContain(v.default);
      }
    } else {
      expect(config.bin.path['*']).toBeTruthy();
      if (config.type === 'tool.exe') expect(config.bin.version_arguments.length).toBeGreaterThan(0);
    }
    // The runner puts the utilities and the worker into one script; it must define main.
    const script = `${utils(category)}\n${readFileSync(path.join(dir, 'worker.js'), 'utf8')}\nreturn typeof main;`;
    expect(new Function(script)()).toBe('function');
  });

  it('has English for every key the scripts show', () => {
    const scripts = [
      ...packages.map((p) => readFileSync(path.join(p.dir, 'worker.js'), 'utf8')),
      utils('files'),
      utils('executables'),
    ].join('\n');
    const keys = [...new Set([...scripts.matchAll(/'app\.([a-z0-9_.-]+)'/g)].map((m) => m[1]))];
    expect(keys.length).toBeGreaterThan(0);
    for (const key of keys) {
      const text = key.split('.').reduce((node: any, part) => node?.[part], english);
      expect(typeof text, key).toBe('string');
    }
  });

  it('keeps every default of a pattern-checked variable valid', () => {
    for (const p of packages.filter((x) => x.category === 'files')) {
      const config = JSON.parse(readFileSync(path.join(p.dir, 'config.json'), 'utf8'));
      for (const v of config.variables) {
        if (v.validation?.regex && v.default !== undefined) expect(String(v.default)).toMatch(new RegExp(v.validation.regex));
      }
      expect(existsSync(path.join(p.dir, 'worker.js'))).toBe(true);
    }
  });
});

const fileConfigs = packages
  .filter((p) => p.category === 'files')
  .map((p) => ({ name: p.name, config: JSON.parse(readFileSync(path.join(p.dir, 'config.json'), 'utf8')) }));

describe('the forms of the file functions', () => {
  // An off switch beside a label that names the off state invites the opposite of what the user wants.
  it.each(fileConfigs.flatMap(({ name, config }) => config.variables.filter((v: any) => v.type === 'switch').map((v: any) => ({ name, v }))))(
    '$name: the switch $v.name reads the same on and off',
    ({ v }) => {
      expect(v.true.label).toEqual(v.false.label);
    },
  );

  // A list written beside its source, or into a folder that holds it, is named after what it holds.
  const lists = fileConfigs.filter(({ config }) => config.variables.some((v: any) => v.type === '@save_to' && v.is_dir === false));
  const defaultName = new Function(`${utils('files')}\nreturn qm_default_name;`)();
  it('names every list after what it holds, never as its source', () => {
    expect(lists.map((l) => l.name).sort()).toEqual(['extract_text', 'hash_files', 'list_fonts']);
    for (const source of ['/d/notes.txt', '/d/photos', '/d/README', '/d/archive.tar.gz', '/d/notes.digests.txt']) {
      const names = lists.map(({ config }) => {
        const to_format = config.variables.find((v: any) => v.type === '@save_to').to_format;
        return defaultName({ input_paths: [source], to_format }) as string;
      });
      for (const name of names) {
        expect(name).not.toBe(path.basename(source));
        expect(name.endsWith('.txt')).toBe(true);
      }
      expect(new Set(names).size, names.join(', ')).toBe(lists.length);
    }
  });
});

// The shared helpers of the file functions, over a fake core.
describe('the file functions’ paths', () => {
  const helpers = () => {
    const invoke = async (command: string, params: any) => {
      if (command === 'path.join') return { status: 'ok', content: params.parts.join('/').replace(/\/+/g, '/') };
      if (command === 'path.absolute.with_home_dir') return { status: 'ok', content: params.input_paths.map((p: string) => p.replace(/^~\//, '/home/u/')) };
      throw new Error('unexpected command ' + command);
    };
    const api = new Function(`${utils('files')}\nreturn { qm_is_same_or_inside, qm_full_path };`)();
    return { ...api, task: { methods: { invoke } } };
  };

  it.each([
    { path: '/a/b', folder: '/a/b', inside: true },
    { path: '/a/b/c', folder: '/a/b/', inside: true },
    { path: '/a/bc', folder: '/a/b', inside: false },
    { path: '/a', folder: '/a/b', inside: false },
    { path: '/x', folder: '/', inside: true },
  ])('$path inside $folder: $inside', ({ path: p, folder, inside }) => {
    expect(helpers().qm_is_same_or_inside(p, folder)).toBe(inside);
  });

  it.each([
    { typed: '/abs/out', want: '/abs/out' },
    { typed: 'out', want: '/sel/out' },
    { typed: '../up', want: '/sel/../up' },
    { typed: '~/out', want: '/home/u/out' },
  ])('a typed save-to path $typed is $want', async ({ typed, want }) => {
    const { qm_full_path, task } = helpers();
    expect(await qm_full_path(task, typed, '/sel/photo.jpg')).toBe(want);
  });
});

describe('the written lists', () => {
  const run = async (counter: { file_ok?: number; file_error?: number; file_ignored?: number }) => {
    const commands: string[] = [];
    const invoke = async (command: string, params: any) => {
      commands.push(command);
      return { status: 'ok', content: null, output_paths: [params.params.output_file] };
    };
    const qm_write_list = new Function(`${utils('files')}\nreturn qm_write_list;`)();
    const task = { methods: { invoke }, result: { path_results: [] as any[], counter: { file_ok: 0, file_error: 0, file_ignored: 0, ...counter } } };
    const written = await qm_write_list(task, { output_file: '/d/notes.digests.txt' }, ['a', 'b']);
    return { written, commands, first: task.result.path_results[0] };
  };

  it.each([
    { case: 'every file failed', counter: { file_error: 2 }, writes: false },
    { case: 'one of two failed', counter: { file_ok: 1, file_error: 1 }, writes: true },
    { case: 'no file to read', counter: {}, writes: true },
    { case: 'every file skipped', counter: { file_ignored: 2 }, writes: true },
  ])('$case: written $writes', async ({ counter, writes }) => {
    const { written, commands, first } = await run(counter);
    expect(commands).toEqual(writes ? ['file.write_to_unused_path'] : []);
    expect(written).toBe(writes ? '/d/notes.digests.txt' : null);
    expect(first?.dest_paths).toEqual(writes ? ['/d/notes.digests.txt'] : undefined);
  });
});
