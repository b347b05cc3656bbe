import { beforeEach, describe, expect, it } from 'vitest';
import { get_lang, pick_i18n_text, translate } from './i18n';
import { reset_stores } from '../test/setup';

const translation = {
  app: { nav: { view: 'Viewer' }, paths: { landing: 'Drop {0} here, {1} or {0}' } },
  'file-info': { FileSize: 'Size' },
  raw: { Calculate: 'Compute', 'Failed to install {0}.': 'Could not install {0}.' },
  flat: 'Flat entry',
};

describe('translate', () => {
  beforeEach(() => {
    reset_stores();
    window.app.translation = structuredClone(translation);
  });

  it.each([
    ['app.nav.view', [], 'Viewer'],
    ['file-info.FileSize', [], 'Size'],
    ['Calculate', [], 'Compute'],
    ['Nothing like this', [], 'Nothing like this'],
    ['app.nav', [], ''],
    ['app.nav.view.deeper', [], 'app.nav.view.deeper'],
    ['Failed to install {0}.', ['ExifTool'], 'Could not install ExifTool.'],
    ['app.paths.landing', ['files', 'folders'], 'Drop files here, folders or files'],
    ['constructor', [], 'constructor'],
    ['', [], ''],
  ])('%s', (key, args, expected) => {
    expect(translate(key, args)).toBe(expected);
  });

  it('reads whole keys without walking', () => {
    expect(translate('flat', [], false)).toBe('Flat entry');
    expect(translate('app.nav.view', [], false)).toBe('app.nav.view');
    expect(translate('Calculate', [], false)).toBe('Compute');
  });

  it('answers nothing before a translation is loaded', () => {
    window.app.translation = undefined;
    expect(translate('app.nav.view')).toBe('');
  });
});

describe('get_lang', () => {
  beforeEach(() => {
    reset_stores();
    document.documentElement.removeAttribute('lang');
    window.history.replaceState(null, '', '/');
  });

  it('prefers the address, then the setting, then the document, then the browser', () => {
    Object.defineProperty(navigator, 'language', { value: 'en-US', configurable: true });
    expect(get_lang()).toBe('en');
    document.documentElement.setAttribute('lang', 'fr');
    expect(get_lang()).toBe('fr');
    window.app.config.ui.lang = 'zh-CN';
    expect(get_lang()).toBe('zh');
    window.history.replaceState(null, '', '/?lang=DE');
    expect(get_lang()).toBe('de');
  });
});

describe('pick_i18n_text', () => {
  beforeEach(() => {
    reset_stores();
    window.app.config.ui.lang = 'de';
  });

  it.each([
    [undefined, ''],
    ['plain', 'plain'],
    [{ de: 'Hallo', en: 'Hello' }, 'Hallo'],
    [{ fr: 'Salut', en: 'Hello' }, 'Hello'],
    [{ fr: 'Salut', es: 'Hola' }, 'Salut'],
  ])('%j', (value, expected) => {
    expect(pick_i18n_text(value)).toBe(expected);
  });

  // Callers with a fallback of their own (a translated title) and a language of their own.
  it.each([
    [{ fr: 'Salut', es: 'Hola' }, { or_first: false }, ''],
    [{ fr: 'Salut', en: 'Hello' }, { or_first: false }, 'Hello'],
    [{ de: 'Hallo', en: 'Hello' }, { lang: 'en', or_first: false }, 'Hello'],
    [{ de: 'Hallo', fr: 'Salut' }, { lang: 'fr' }, 'Salut'],
  ])('%j with %j', (value, options, expected) => {
    expect(pick_i18n_text(value, options)).toBe(expected);
  });
});
