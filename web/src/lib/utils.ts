import toast from 'react-hot-toast/headless';
import { call_action, error_text, log_error } from './ipc';
import { pick_i18n_text, translate } from './i18n';
import { CODE_HOST_URL, WEBSITE_URL } from './settings';
import type { FileFunction } from './stores';

function with_query_param(url: string, param: string): string {
  const hashAt = url.indexOf('#');
  const base = hashAt < 0 ? url : url.slice(0, hashAt);
  const fragment = hashAt < 0 ? '' : url.slice(hashAt);
  return base + (base.includes('?') ? '&' : '?') + param + fragment;
}

function starts_with_prefix(url: string, prefix: string): boolean {
  const p = prefix.replace(/\/+$/, '');
  return url === p || url.startsWith(p + '/') || url.startsWith(p + '?') || url.startsWith(p + '#');
}

// The address that open_link sends to the system, or an error text for a link it refuses:
// only web and mail links leave the application.
export function link_to_open(url: string): { url: string } | { error: string } {
  if (typeof url !== 'string' || url === '') return { error: 'Empty link' };
  if (/^mailto:/i.test(url)) return { url };
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return { error: `Invalid link: ${url}` };
  }
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') {
    return { error: `Refused to open a link that is not http, https or mailto: ${url}` };
  }
  if (starts_with_prefix(url, CODE_HOST_URL)) return { url };
  if (starts_with_prefix(url, WEBSITE_URL)) return { url: with_query_param(url, 'referrer=app') };
  return { url: with_query_param(url, 'referrer=' + encodeURIComponent(WEBSITE_URL + '/?app')) };
}

export async function open_link(url: string): Promise<void> {
  try {
    const target = link_to_open(url);
    if ('error' in target) throw target.error;
    await call_action('url.open', { url: target.url });
  } catch (e) {
    console.error('open.link error:', e);
    toast.error(error_text(e), { duration: 3000 });
  }
}

export async function locate_paths(paths: string[]): Promise<void> {
  try {
    await call_action('path.locate', { input_paths: paths });
  } catch (e) {
    console.error('path.locate error:', e);
    toast.error(error_text(e), { duration: 3000 });
  }
}

export async function make_unused_file_path({
  path,
  ext,
  callback,
}: {
  path: string;
  ext?: string;
  callback: (free: string) => void;
}): Promise<void> {
  try {
    const reply = await call_action('path.make_unused_path', { input_file: path, ext });
    callback(reply?.content);
  } catch (e) {
    console.error('make_unused_file_path error:', e);
    log_error({ 'make_unused_file_path error': e });
  }
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB', 'EB', 'ZB', 'YB'];

// Sizes come from the core as numbers or digit texts; anything that is not a sensible size
// reads as zero, and sizes past the last unit stay in it.
export function human_readable_byte_size(size: unknown, decimal = true): string {
  const n = typeof size === 'number' ? size : typeof size === 'string' && size.trim() !== '' ? Number(size) : NaN;
  if (!Number.isFinite(n) || n <= 0) return '0 B';
  const base = decimal ? 1000 : 1024;
  const exponent = Math.min(Math.max(Math.floor(Math.log(n) / Math.log(base)), 0), UNITS.length - 1);
  const value = Math.round((n / Math.pow(base, exponent)) * 10) / 10;
  const unit = decimal || exponent === 0 ? UNITS[exponent] : UNITS[exponent].replace('B', 'iB');
  return `${String(value).replace(/\.0$/, '')} ${unit}`;
}

// The page in the address ("/tasks"): it changes at once on navigation, while the page itself
// may still be loading.
export function current_route(): string {
  const route = new URL(window.location.hash.slice(1) || '/', 'http://page').pathname;
  return route.replace(/(.)\/$/, '$1');
}

// A profile without the language or English falls back to the translation's text.
const profile_text = (pkg: FileFunction | undefined, field: 'title' | 'summary') =>
  pick_i18n_text(pkg?.profile?.[field], { or_first: false });

export function get_function_title(pkg: FileFunction | undefined): string {
  const own = profile_text(pkg, 'title');
  if (own) return own;
  const key = `app.quambs.${pkg?.name ?? ''}.title`;
  const text = translate(key);
  // A package that brings no title and has none in the translation shows its name, not a key.
  return text && text !== key ? text : pkg?.name ?? '';
}

export function get_function_summary(pkg: FileFunction | undefined): string {
  const own = profile_text(pkg, 'summary');
  if (own) return own;
  const key = `app.quambs.${pkg?.name ?? ''}.summary`;
  const text = translate(key);
  return text !== key ? text : '';
}

export { pick_i18n_text };
