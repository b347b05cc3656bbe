import { pick_i18n_text, translate } from './i18n';
import { human_readable_byte_size } from './utils';

export interface FunctionVariable {
  name: string;
  type: string;
  label?: unknown;
  placeholder?: unknown;
  description?: unknown;
  value_descriptions?: Record<string, unknown>;
  unit?: unknown;
  default?: unknown;
  required?: boolean;
  hidden?: boolean;
  style_width?: string;
  min?: number;
  max?: number;
  step?: number;
  validation?: { regex?: string };
  options?: { value: unknown; label?: unknown }[];
  true?: { label?: unknown };
  false?: { label?: unknown };
  filters?: { name?: unknown; extensions?: string[] }[];
  is_dir?: boolean;
  // "@save_to": a selected folder's target is proposed in its parent folder, as a file's is, for
  // a function that copies a folder whole and so cannot write into it.
  propose_parent?: boolean;
  to_format?: string;
  when_matches?: unknown;
  when_not_matches?: unknown;
  [key: string]: unknown;
}

export const DEFAULT_STYLE_WIDTH = ' w-5/12 max-w-screen-lg min-w-fit ';

function check_condition(variable: FunctionVariable, key: 'when_matches' | 'when_not_matches') {
  const condition = variable[key];
  const valid =
    condition !== null &&
    typeof condition === 'object' &&
    !Array.isArray(condition) &&
    Object.keys(condition).length > 0 &&
    Object.values(condition).every(Array.isArray);
  if (!valid) throw new Error(`Invalid ${variable.name}.${key} structure`);
  return condition as Record<string, unknown[]>;
}

const shares = (a: unknown[], b: unknown[]) => a.some((x) => b.includes(x));

// Whether a variable applies to the arguments prepared so far; throws on malformed conditions.
export function is_variable_applicable(variable: FunctionVariable, args: Record<string, unknown>): boolean {
  const hasMatches = variable.when_matches !== undefined;
  const hasNotMatches = variable.when_not_matches !== undefined;
  if (!hasMatches && !hasNotMatches) return true;
  const matches = hasMatches ? check_condition(variable, 'when_matches') : null;
  const notMatches = hasNotMatches ? check_condition(variable, 'when_not_matches') : null;
  if (matches) {
    for (const [key, values] of Object.entries(matches)) {
      const arg = args[key];
      if (arg === undefined || arg === null || arg === '' || arg === 0 || arg === false) return false;
      if (Array.isArray(arg) ? !shares(arg, values) : !values.includes(arg)) return false;
    }
  }
  if (notMatches) {
    for (const [key, values] of Object.entries(notMatches)) {
      const arg = args[key];
      if (Array.isArray(arg) ? shares(arg, values) : values.includes(arg)) return false;
    }
  }
  return true;
}

// A chosen function's variables start from their defaults; a value already prepared (entered
// for this selection, maybe in another function) stays. The output's format is the function's
// own: its save-to variable's `to_format`, unless a variable of the function lets the user choose
// it. Another function's format would name this one's output after the other's.
export function fill_defaults(variables: unknown, args: Record<string, unknown>): void {
  if (!Array.isArray(variables)) return;
  const empty = (v: unknown) => v === undefined || v === null || v === '';
  const listed = (variables as unknown[]).filter((v): v is FunctionVariable => !!v && typeof v === 'object');
  for (const v of listed) {
    if (args[v.name] === undefined && v.default !== undefined) args[v.name] = v.default;
  }
  const chosen = listed.some((v) => v.name === 'to_format');
  if (chosen && !empty(args.to_format)) return;
  const own = listed.find((v) => v.type === '@save_to' && v.to_format !== undefined)?.to_format;
  if (own !== undefined) args.to_format = own;
  else if (!chosen) delete args.to_format;
}

// The choices of a select input; entries that are not records (a package's mistake) are left out
// rather than breaking the whole form.
export function select_options(variable: FunctionVariable): { value: unknown; label?: unknown }[] {
  const options = variable.options;
  if (!Array.isArray(options)) return [];
  return options.filter((o) => o !== null && typeof o === 'object' && !Array.isArray(o));
}

export function variable_description(value: unknown, variable: FunctionVariable): string {
  const byValue = variable.value_descriptions?.[String(value)];
  let text = byValue !== undefined ? pick_i18n_text(byValue) : '';
  if (!text) text = pick_i18n_text(variable.description);
  if (text === '@human_readable_byte_size') {
    text = `${human_readable_byte_size(value)} (${human_readable_byte_size(value, false)})`;
  }
  return text === '' ? ' ' : text;
}

// Whole-number fields keep digits up to the first other character ("12.7" is 12); a text
// without any leading digits keeps the previous value.
export function parse_whole_number(text: string, previous: unknown): unknown {
  const n = parseInt(text, 10);
  return Number.isNaN(n) ? previous : n;
}

export function parse_decimal(text: string, previous: unknown): unknown {
  const n = parseFloat(text);
  return Number.isNaN(n) ? previous : n;
}

// The first rule a value breaks, as the text shown for it; the empty text when it breaks none.
// A pattern tests the text as typed; the bounds test numbers.
export function value_error(variable: FunctionVariable, value: unknown, typed: unknown = value): string {
  const pattern = variable.validation?.regex;
  if (pattern && !matches_pattern(pattern, typed)) return translate('Invalid input, please check the format.');
  if (typeof value === 'number') {
    if (typeof variable.min === 'number' && value < variable.min) return translate('The value must be at least {0}.', [variable.min]);
    if (typeof variable.max === 'number' && value > variable.max) return translate('The value must be at most {0}.', [variable.max]);
  }
  return '';
}

// What a field shows under a value that breaks a rule: the rule's text and, for a pattern, the
// pattern itself, so that the user sees what the value has to look like.
export function field_error(variable: FunctionVariable, value: unknown, typed: unknown = value): string[] {
  const error = value_error(variable, value, typed);
  if (!error) return [];
  const pattern = variable.validation?.regex;
  if (pattern && !matches_pattern(pattern, typed)) return [error, translate('The text must match the pattern {0}.', [pattern])];
  return [error];
}

export function matches_pattern(pattern: string, value: unknown): boolean {
  try {
    return new RegExp(pattern).test(value === undefined || value === null ? '' : String(value));
  } catch {
    return false;
  }
}
