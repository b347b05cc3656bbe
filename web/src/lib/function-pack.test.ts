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
