import type { ReactNode } from 'react';
import { Button, Link, Table, TableBody, TableCell, TableColumn, TableHeader, TableRow, Tooltip } from '@heroui/react';
import { LuCheck, LuCircleAlert, LuCircleSlash, LuFiles, LuFolderSearch } from 'react-icons/lu';
import { useShared } from '../context';
import type { TaskResult } from '../lib/stores';
import { locate_paths } from '../lib/utils';
import { detail_counters, detail_rows, type DetailRow, type DetailTarget } from './details';

const D = 'app.result.detail.';

function Counter({ tooltip, icon, value }: { tooltip: string; icon: ReactNode; value: number }) {
  if (value <= 0) return null;
  return (
    <Tooltip content={tooltip}>
      <span aria-label={tooltip} className="flex items-center gap-1">
        {icon}
        <span>{value}</span>
      </span>
    </Tooltip>
  );
}

// A written path with a button that shows it in the file manager.
export function TargetLine({ target }: { target: DetailTarget }) {
  return (
    <div className="flex items-center gap-1 break-all">
      <span>{target.shown}</span>
      <Button
        isIconOnly
        size="sm"
        variant="light"
        className="h-5 w-5 min-w-5"
        aria-label={`Reveal ${target.shown}`}
        onPress={() => locate_paths([target.full])}
      >
        <LuFolderSearch size={12} />
      </Button>
    </div>
  );
}

function StatusIcon({ row, dryRun }: { row: DetailRow; dryRun: boolean }) {
  if (row.status === 'ok') return dryRun ? <span data-status="ok">✓</span> : <LuCheck data-status="ok" className="text-success" />;
  if (row.status === 'ignored') return <LuCircleSlash data-status="ignored" className="text-default-400" />;
  return <LuCircleAlert data-status="error" className="text-danger" />;
}

// The per-path outcome of a task: counters, then one row per path result.
export default function FileDetails({ result }: { result: TaskResult }) {
  const { T } = useShared();
  const results = Array.isArray(result?.path_results) ? result.path_results : [];
  if (results.length === 0) return null;
  const counters = detail_counters(results);
  const rows = detail_rows(results);
  const columns = ['file.serial', 'file.status', 'file.source', 'file.target', 'file.message'].map((k) => T(D + k));
  return (
    <div className="flex flex-col gap-3">
      <div aria-label="File Details Counters" className="flex items-center gap-4 text-small">
        <Counter tooltip={T(D + 'counter.path')} icon={<LuFiles />} value={counters.path} />
        <Counter tooltip={T(D + 'counter.ok')} icon={<LuCheck className="text-success" />} value={counters.ok} />
        <Counter tooltip={T(D + 'counter.failed')} icon={<LuCircleAlert className="text-danger" />} value={counters.failed} />
        <Counter tooltip={T(D + 'counter.ignored')} icon={<LuCircleSlash />} value={counters.ignored} />
      </div>
      <Table aria-label="File Details" removeWrapper isCompact className="select-text">
        <TableHeader>
          {columns.map((label, i) => (
            <TableColumn key={`${i}-${label}`}>{label}</TableColumn>
          ))}
        </TableHeader>
        <TableBody>
          {rows.map((row) => (
            <TableRow key={row.serial} className={row.isError ? 'text-error' : undefined}>
              <TableCell className="text-default-400">{row.serial}</TableCell>
              <TableCell>
                <StatusIcon row={row} dryRun={result.dry_run === true} />
              </TableCell>
              <TableCell className="break-all">
                {row.source && (
                  <Link
                    as="button"
                    size="sm"
                    color="foreground"
                    underline="hover"
                    className="text-left break-all"
                    onPress={() => locate_paths([row.source!.full])}
                  >
                    {row.source.shown}
                  </Link>
                )}
              </TableCell>
              <TableCell>
                {row.targets.map((target, i) => (
                  <TargetLine key={i} target={target} />
                ))}
              </TableCell>
              <TableCell>{row.message ? T(row.message, [], false) : ''}</TableCell>
            </TableRow>
          ))}
        </TableBody>
      </Table>
    </div>
  );
}
