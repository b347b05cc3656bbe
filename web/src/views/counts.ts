import { human_readable_byte_size } from '../lib/utils';

export interface Counts {
  dir_quantity?: number;
  file_quantity?: number;
  file_type_quantity?: number;
  file_size_sum?: number;
  file_quantity_of_types?: Record<string, number>;
  file_size_of_types?: Record<string, number>;
}

export type CountResult = { total?: Counts } & Record<string, Counts | undefined>;

const K = 'app.quambs.file.count_files.';

export const TOTAL_COLUMNS = [K + 'total_sum', ''];
export const PATH_COLUMNS = [K + 'file_path', K + 'dir_quantity', K + 'file_quantity', K + 'file_size_sum'];
export const TYPE_COLUMNS = [K + 'file_type', K + 'file_quantity', K + 'total_size'];

const object_of = (value: unknown): Record<string, any> =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, any>) : {};
const size = (bytes: unknown) => human_readable_byte_size(bytes);
const number = (value: unknown) => (value === undefined || value === null ? '' : String(value));

// Rows of the three count tables; the first cell of a total row is a translation key.
export function count_tables(counts: CountResult | null | undefined): {
  total: string[][];
  paths: string[][];
  types: string[][];
} {
  const all = object_of(counts);
  const total = object_of(all.total);
  const quantities = object_of(total.file_quantity_of_types);
  return {
    total: [
      [K + 'dir_quantity', number(total.dir_quantity)],
      [K + 'file_quantity', number(total.file_quantity)],
      [K + 'file_type_quantity', number(total.file_type_quantity)],
      [K + 'total_size', `${size(total.file_size_sum)} (${number(total.file_size_sum ?? 0)} bytes)`],
    ],
    paths: Object.keys(all)
      .filter((key) => key !== 'total')
      .map((key) => {
        const c = object_of(all[key]);
        return [key, number(c.dir_quantity), number(c.file_quantity), size(c.file_size_sum)];
      }),
    types: Object.entries(object_of(total.file_size_of_types)).map(([ext, bytes]) => [
      ext,
      number(quantities[ext]),
      size(bytes),
    ]),
  };
}
