import { stores, type I18nText, type Translation } from './stores';

const own = (obj: any, key: string) =>
  obj !== null && typeof obj === 'object' && Object.prototype.hasOwnProperty.call(obj, key);

// The language in use, as two lower-case letters.
export function get_lang(): string {
  const fromQuery = new URLSearchParams(window.location.search).get('lang');
  const candidates = [
    fromQuery,
    stores().app?.config?.ui?.lang,
    document.documentElement.getAttribute('lang'),
    typeof navigator !== 'undefined' ? navigator.language : undefined,
  ];
  const lang = candidates.find((c) => typeof c === 'string' && c !== '') as string | undefined;
  return (lang ?? 'en').toLowerCase().slice(0, 2);
}

export function set_lang(code: string): void {
  if (!code) return;
  document.documentElement.setAttribute('lang', code);
}

// Looks a key up in the loaded translation.
export function translate(key: string, args: unknown[] = [], walk = true): string {
  return translate_in(stores().app?.translation, key, args, walk);
}

// Dotted keys walk the nested tables, English sentences live in "raw", and a key without any
// translation answers itself.
export function translate_in(translation: Translation | undefined, key: string, args: unknown[] = [], walk = true): string {
  if (!translation || !key) return '';
  if (typeof key !== 'string') {
    console.error('key_path is not string', key);
    return '';
  }
  let found: unknown = undefined;
  if (walk) {
    let node: any = translation;
    for (const part of key.split('.')) {
      if (!own(node, part)) {
        node = undefined;
        break;
      }
      node = node[part];
    }
    found = node;
  } else if (own(translation, key)) {
    found = (translation as any)[key];
  }
  if (found == null && own(translation.raw, key)) found = translation.raw![key];
  if (found == null) found = key;
  if (typeof found !== 'string') return '';
  let text = found;
  args.forEach((arg, i) => {
    text = text.split(`{${i}}`).join(String(arg));
  });
  return text;
}

// Package-supplied labels (and titles, release notes) are a text or a map from language code to
// text: the language's own, else English, else (unless the caller has a better fallback) the first.
export function pick_i18n_text(value: I18nText | unknown, { lang = get_lang(), or_first = true } = {}): string {
  if (value == null) return '';
  if (typeof value === 'string') return value;
  if (typeof value !== 'object') return String(value);
  const map = value as Record<string, unknown>;
  const chosen = own(map, lang) ? map[lang] : own(map, 'en') ? map.en : or_first ? Object.values(map)[0] : undefined;
  return typeof chosen === 'string' ? chosen : '';
}
