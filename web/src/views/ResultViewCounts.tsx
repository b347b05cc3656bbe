import { Table, TableBody, TableCell, TableColumn, TableHeader, TableRow } from '@heroui/react';
import type { translate } from '../lib/i18n';
import { count_tables, PATH_COLUMNS, TOTAL_COLUMNS, TYPE_COLUMNS, type CountResult } from './counts';

function CountTable({ label, columns, rows, T, translateFirst = false }: {
  label: string;
  columns: string[];
  rows: string[][];
  T: typeof translate;
  translateFirst?: boolean;
}) {
  return (
    <Table aria-label={label} removeWrapper isCompact className="select-text">
      <TableHeader>
        {columns.map((key, i) => (
          <TableColumn key={key || `column-${i}`}>{key ? T(key) : ''}</TableColumn>
        ))}
      </TableHeader>
      <TableBody>
        {rows.map((row, r) => (
          <TableRow key={`${r}-${row[0]}`}>
            {row.map((cell, c) => (
              <TableCell key={c} className={c === 0 ? 'break-all' : 'whitespace-nowrap'}>
                {c === 0 && translateFirst ? T(cell) : cell}
              </TableCell>
            ))}
          </TableRow>
        ))}
      </TableBody>
    </Table>
  );
}

// The three tables of a file-count result: the totals, one row per counted path, one per type.
export default function ResultViewCounts({ T, counts }: { T: typeof translate; counts: CountResult | null | undefined }) {
  const tables = count_tables(counts);
  return (
    <div className="flex flex-col gap-4">
      <CountTable label="Count Files - Total" columns={TOTAL_COLUMNS} rows={tables.total} T={T} translateFirst />
      <CountTable label="Count Files - Paths" columns={PATH_COLUMNS} rows={tables.paths} T={T} />
      <CountTable label="Count Files File Types" columns={TYPE_COLUMNS} rows={tables.types} T={T} />
    </div>
  );
}
