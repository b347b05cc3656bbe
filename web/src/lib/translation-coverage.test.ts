import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { translate } from './i18n';
import { reset_stores } from '../test/setup';

// Every key the front end passes to translate must read as real English text, never as the key.
const src = path.resolve(__dirname, '..');
const i18n = path.resolve(__dirname, '../../../resources/i18n');

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) return sources(full);
    return /\.(ts|tsx)$/.test(name) && !name.includes('.test.') ? [full] : [];
  });
}

const text = sources(src).map((f) => readFileSync(f, 'utf8')).join('\n');
const dotted = new Set([...text.matchAll(/'((?:app|tasks|file-info)\.[A-Za-z0-9_.-]+[A-Za-z0-9_])'/g)].map((m) => m[1]));
const sentences = new Set(
  [...text.matchAll(/\b(?:T|translate)\('([^'.][^']*)'/g)].map((m) => m[1]).filter((k) => !/^(app|tasks|file-info)\./.test(k)),
);
const tooltips = [...text.matchAll(/tooltip: '([^']+)'/g)].map((m) => m[1]);

describe('the English translation', () => {
  beforeAll(() => {
    reset_stores();
    const load = (name: string) => JSON.parse(readFileSync(path.join(i18n, 'en', name), 'utf8'));
    window.app.translation = { app: load('app.json'), 'file-info': load('file-info.json'), raw: load('raw.json') };
  });

  it('finds the keys in the sources', () => {
    expect(dotted.size).toBeGreaterThan(20);
    expect(sentences.size).toBeGreaterThan(5);
  });

  it('shows no toast text that bypasses the translation', () => {
    expect([...text.matchAll(/\btoast(?:\.\w+)?\(\s*('[^']*'|"[^"]*"|`[^`$][^`]*`)/g)].map((m) => m[1])).toEqual([]);
  });

  it('lists English in languages.json', () => {
    const languages = JSON.parse(readFileSync(path.join(i18n, 'languages.json'), 'utf8'));
    expect(languages).toContainEqual({ code: 'en', name: 'English' });
  });

  it.each([...dotted].filter((k) => !k.endsWith('.')))('translates %s', (key) => {
    const value = translate(key);
    expect(value).not.toBe('');
    expect(value).not.toBe(key);
  });

  it.each([...sentences, ...tooltips])('has an entry for "%s"', (key) => {
    expect(window.app.translation!.raw).toHaveProperty([key]);
    expect(translate(key).trim()).not.toBe('');
  });
});
