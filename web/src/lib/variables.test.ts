import { beforeEach, describe, expect, it } from 'vitest';
import { field_error, fill_defaults, is_variable_applicable, parse_whole_number, select_options, variable_description } from './variables';
import { compute_display_status } from './function-task-taker';
import { reset_stores } from '../test/setup';

describe('is_variable_applicable', () => {
  const v = (extra: object) => ({ name: 'quality', type: 'int', ...extra });

  it.each([
    [{}, { '@from_format': ['png'] }, true],
    [{ when_matches: { '@from_format': ['png'] } }, { '@from_format': ['png', '/file'] }, true],
    [{ when_matches: { '@from_format': ['png'] } }, { '@from_format': ['jpg', '/file'] }, false],
    [{ when_matches: { mode: ['fast', 'slow'] } }, { mode: 'fast' }, true],
    [{ when_matches: { mode: ['fast'] } }, { mode: 'slow' }, false],
    [{ when_matches: { mode: ['fast'] } }, {}, false],
    [{ when_matches: { keep: [false] } }, { keep: false }, false],
    [{ when_matches: { level: [0, 1] } }, { level: 0 }, false],
    [{ when_not_matches: { '@from_format': ['/dirs'] } }, { '@from_format': ['png', '/files'] }, true],
    [{ when_not_matches: { '@from_format': ['/dirs'] } }, { '@from_format': ['/dirs'] }, false],
    [{ when_not_matches: { mode: ['fast'] } }, { mode: 'fast' }, false],
    [{ when_not_matches: { mode: ['fast'] } }, {}, true],
  ])('%j with %j', (conditions, args, expected) => {
    expect(is_variable_applicable(v(conditions), args)).toBe(expected);
  });

  it.each([
    [{ when_matches: { '@from_format': 'png' } }, 'Invalid quality.when_matches structure'],
    [{ when_matches: {} }, 'Invalid quality.when_matches structure'],
    [{ when_matches: ['png'] }, 'Invalid quality.when_matches structure'],
    [{ when_not_matches: null }, 'Invalid quality.when_not_matches structure'],
  ])('refuses %j', (conditions, message) => {
    expect(() => is_variable_applicable(v(conditions), {})).toThrow(message);
  });
});

describe('fill_defaults', () => {
  const saveTo = (to_format?: string) => ({ name: '@save_to', type: '@save_to', ...(to_format ? { to_format } : {}) });
  const choice = (extra: object = {}) => ({ name: 'to_format', type: 'select', ...extra });
  it.each([
    ['a first function brings its format', {}, [saveTo('digests.txt')], 'digests.txt'],
    ["another function's format gives way to this one's", { to_format: 'digests.txt' }, [saveTo('matches.txt')], 'matches.txt'],
    ["another function's format goes when this one has none", { to_format: 'digests.txt' }, [saveTo()], undefined],
    ['a format the user may choose stays chosen', { to_format: 'png' }, [choice(), saveTo('webp')], 'png'],
    ['a format to choose starts from its default', {}, [choice({ default: 'png' }), saveTo('webp')], 'png'],
    ['a format to choose without a default starts from the save-to one', {}, [choice(), saveTo('webp')], 'webp'],
  ])('%s', (_name, args: Record<string, unknown>, variables, want) => {
    fill_defaults(variables, args);
    expect(args.to_format).toBe(want);
  });

  it('keeps a value prepared in another function and fills the missing ones', () => {
    const args: Record<string, unknown> = { pattern: 'typed' };
    fill_defaults([{ name: 'pattern', type: 'text', default: 'x' }, { name: 'unique', type: 'switch', default: true }, null], args);
    expect(args).toEqual({ pattern: 'typed', unique: true });
  });
});

describe('select_options', () => {
  it.each([
    [[{ value: 1, label: 'One' }, { value: 'b' }], [{ value: 1, label: 'One' }, { value: 'b' }]],
    [[null, 'a', 3, ['x'], { value: 'kept' }], [{ value: 'kept' }]],
    [{ value: 1 }, []],
    [undefined, []],
  ])('of %j', (options, expected) => {
    expect(select_options({ name: 'mode', type: 'select', options } as any)).toEqual(expected);
  });
});

describe('variable_description', () => {
  beforeEach(reset_stores);

  it.each([
    [0, { value_descriptions: { '0': 'off' }, description: 'general' }, 'off'],
    [1, { value_descriptions: { '0': 'off' }, description: 'general' }, 'general'],
    [1048576, { description: '@human_readable_byte_size' }, '1 MB (1 MiB)'],
    [5, {}, ' '],
    [5, { description: { en: 'five', de: 'fünf' } }, 'five'],
  ])('%s with %j', (value, extra, expected) => {
    expect(variable_description(value, { name: 'n', type: 'int', ...extra })).toBe(expected);
  });
});

describe('parse_whole_number', () => {
  it.each([
    ['12.7', 3, 12],
    ['42', 3, 42],
    ['-4', 3, -4],
    ['abc', 3, 3],
    ['.5', 3, 3],
  ])('%s after %s', (text, previous, expected) => {
    expect(parse_whole_number(text, previous)).toBe(expected);
  });
});

describe('field_error', () => {
  const rename = { name: 'pattern', type: 'text', validation: { regex: '^[^/]+$' } };
  const times = { name: 'times', type: 'int', min: 1, max: 5 };

  it.each([
    ['a name with a slash names the pattern it breaks', rename, 'a/b', ['Invalid input, please check the format.', 'The text must match the pattern ^[^/]+$.']],
    ['a name that fits has no error', rename, '{name}-{n}.{ext}', []],
    ['a number out of bounds says which bound', times, 9, ['The value must be at most {0}.'.replace('{0}', '5')]],
    ['a pattern that does not compile refuses every value', { ...rename, validation: { regex: '([' } }, 'x', ['Invalid input, please check the format.', 'The text must match the pattern ([.']],
  ])('%s', (_name, variable, value, lines) => {
    reset_stores();
    window.app.translation = { raw: {} };
    expect(field_error(variable, value)).toEqual(lines);
  });
});

describe('compute_display_status', () => {
  const results = (...statuses: string[]) =>
    statuses.map((status, i) => ({ status, src_path: `/p${i}`, dest_paths: [], output: null, message: `m${i}` }));

  it.each([
    ['ok', [], false, ''],
    ['error', [], true, 'whole'],
    ['ok', results('ignored'), false, ''],
    ['ok', results('error'), true, 'm0'],
    ['ok', results('ignored', 'ignored'), true, ''],
    ['ok', results('error', 'ok'), false, ''],
    ['ok', results('ok', 'error'), false, ''],
    ['ok', results('error', 'error'), true, 'm1'],
    ['ok', results('error', 'ignored', 'ok'), false, ''],
  ])('status %s with %j', (status, path_results, isError, message) => {
    reset_stores();
    const task = { result: { status, message: 'whole', output: null, path_results } };
    compute_display_status(task);
    expect(task.result).toMatchObject({ displayStatus: { isError, isOk: !isError } });
    // Without a loaded translation nothing is shown, with one the message shows itself.
    window.app.translation = { raw: {} };
    compute_display_status(task);
    expect((task.result as any).displayStatus.errorMessage).toBe(isError ? message : '');
  });
});
