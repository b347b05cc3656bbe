import { beforeEach, describe, expect, it } from 'vitest';
import { current_route, get_function_summary, get_function_title, human_readable_byte_size, link_to_open } from './utils';
import { reset_stores } from '../test/setup';
import { file_type_group } from '../components/file-type-icon';

describe('human_readable_byte_size', () => {
  it.each([
    [0, true, '0 B'],
    ['0', true, '0 B'],
    [undefined, true, '0 B'],
    ['abc', true, '0 B'],
    [999, true, '999 B'],
    [1000, true, '1 KB'],
    [1500, true, '1.5 KB'],
    ['1500', true, '1.5 KB'],
    [1536, false, '1.5 KiB'],
    [1048576, false, '1 MiB'],
    [512, false, '512 B'],
    [0.5, true, '0.5 B'],
    [-5, true, '0 B'],
    [NaN, true, '0 B'],
    [Infinity, true, '0 B'],
    [1e30, true, '1000000 YB'],
  ])('%s (decimal %s)', (size, decimal, expected) => {
    expect(human_readable_byte_size(size, decimal)).toBe(expected);
  });
});

describe('link_to_open', () => {
  it.each([
    ['mailto:team@example.org?subject=Hi', 'mailto:team@example.org?subject=Hi'],
    ['https://code.quillmarsh.app/quillmarsh/issues', 'https://code.quillmarsh.app/quillmarsh/issues'],
    ['https://quillmarsh.app/download', 'https://quillmarsh.app/download?referrer=app'],
    ['https://quillmarsh.app/download?lang=en', 'https://quillmarsh.app/download?lang=en&referrer=app'],
    ['https://quillmarsh.app/docs#install', 'https://quillmarsh.app/docs?referrer=app#install'],
    ['https://example.org/page', 'https://example.org/page?referrer=https%3A%2F%2Fquillmarsh.app%2F%3Fapp'],
    ['https://example.org/a?b=1#c', 'https://example.org/a?b=1&referrer=https%3A%2F%2Fquillmarsh.app%2F%3Fapp#c'],
  ])('%s', (url, expected) => {
    expect(link_to_open(url)).toEqual({ url: expected });
  });

  it.each(['file:///etc/passwd', 'javascript:alert(1)', 'smb://host/share', 'not a link', ''])('refuses %s', (url) => {
    expect(link_to_open(url)).toHaveProperty('error');
  });
});

describe('current_route', () => {
  it.each([
    ['', '/'],
    ['#/', '/'],
    ['#/tasks', '/tasks'],
    ['#/tasks/', '/tasks'],
    ['#/processor?x=1', '/processor'],
    ['#/viewer#part', '/viewer'],
  ])('%j is %j', (hash, expected) => {
    window.location.hash = hash;
    expect(current_route()).toBe(expected);
  });
});

describe('function titles', () => {
  beforeEach(() => {
    reset_stores();
    window.app.config.ui.lang = 'de';
    window.app.translation = { app: { quambs: { file: { rename: { title: 'Rename files' } } } }, raw: {} } as any;
  });

  it.each([
    [{ name: 'file.x', profile: { title: 'Own title' } }, 'Own title'],
    [{ name: 'file.x', profile: { title: { de: 'Titel', en: 'Title' } } }, 'Titel'],
    [{ name: 'file.x', profile: { title: { fr: 'Titre', en: 'Title' } } }, 'Title'],
    [{ name: 'file.rename', profile: { title: { fr: 'Renommer' } } }, 'Rename files'],
    [{ name: 'file.unknown', profile: {} }, 'file.unknown'],
  ])('%j', (pkg, expected) => {
    expect(get_function_title(pkg as any)).toBe(expected);
  });

  it('shows no key as a summary', () => {
    expect(get_function_summary({ name: 'file.unknown', profile: {} } as any)).toBe('');
  });
});

describe('file_type_group', () => {
  it('tests the groups in order', () => {
    expect(file_type_group(false, 'HTML')).toBe(file_type_group(false, 'md'));
    expect(file_type_group(false, 'js')).not.toBe(file_type_group(false, 'md'));
    expect(file_type_group(false, undefined)).toBe(-1);
    expect(file_type_group(true, 'png')).toBe(-1);
  });
});
