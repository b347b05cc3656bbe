import { useEffect, useState } from 'react';
import { Button, CircularProgress, Link } from '@heroui/react';
import { LuCheck, LuCircleAlert, LuCircleSlash } from 'react-icons/lu';
import { useShared } from '../../context';
import type { TaskRecord } from '../../lib/stores';
import { get_function_title, locate_paths } from '../../lib/utils';
import { detail_rows } from '../details';
import { task_verdict, verdict_text, type Verdict } from './result';

const STATUS = { ok: 'ok', failed: 'error', skipped: 'skipped' } as const;

export function VerdictIcon({ verdict, size }: { verdict: Verdict; size: number }) {
  if (verdict.kind === 'failed') return <LuCircleAlert className="text-danger" size={size} />;
  if (verdict.kind === 'skipped') return <LuCircleSlash className="text-default-500" size={size} />;
  return <LuCheck className="text-success" size={size} />;
}

// One task: title and start time, progress while it runs, then its outcome and a way to the
// result dialog. The runner's callbacks reach the row through the setters it installs.
export default function TaskRow({ task }: { task: TaskRecord }) {
  const { T, setSelectedTaskId, setShowTaskResult } = useShared();
  const [status, setStatus] = useState({ ...task.status });
  const [progress, setProgress] = useState({ ...task.progress });
  useEffect(() => {
    task.update_task_status = (changes) => {
      Object.assign(task.status, changes);
      setStatus({ ...task.status });
    };
    task.update_task_progress = (changes) => {
      Object.assign(task.progress, changes);
      setProgress({ ...task.progress });
    };
    // Changes made between the first render and now (a fast task) are picked up here.
    setStatus({ ...task.status });
    setProgress({ ...task.progress });
    return () => {
      delete task.update_task_status;
      delete task.update_task_progress;
    };
  }, [task]);

  const result = task.result;
  const verdict = task_verdict(result);
  // A task whose scripts are still being read is neither running nor finished yet.
  const finished = !status.running && !!verdict;
  const said = finished ? verdict_text(verdict, T) : '';
  const firstTarget = detail_rows((result?.path_results ?? []).slice(0, 1))[0]?.targets[0];
  const hasValue = typeof progress.value === 'number';
  return (
    <div
      aria-label="Task Row"
      data-task-id={task.task_id}
      className="flex min-h-12 items-center gap-3 rounded-lg px-3 py-2 hover:bg-default-100"
    >
      <span className="shrink-0 font-bold">{get_function_title(task.the_function)}</span>
      <span className="shrink-0 text-tiny text-default-400">({task.start_time})</span>
      {status.running && (
        <span className="flex min-w-0 items-center gap-2">
          <CircularProgress
            size="sm"
            color="success"
            aria-label="Task progress"
            value={hasValue ? progress.value : undefined}
            isIndeterminate={!hasValue}
            showValueLabel={hasValue}
          />
          {progress.message && <span className="truncate text-small">{T(progress.message)}</span>}
        </span>
      )}
      {/* The verdict wraps rather than being cut: its reason and count are what it is for. */}
      {said && (
        <span
          aria-label={verdict?.kind === 'skipped' ? 'Task skipped' : 'Task error'}
          className={`min-w-0 break-words text-small ${verdict?.kind === 'skipped' ? 'text-default-500' : 'text-error'}`}
        >
          {said}
        </span>
      )}
      {firstTarget && (
        <Link
          as="button"
          size="sm"
          color="foreground"
          underline="hover"
          aria-label="Task output"
          className="min-w-0 truncate text-default-500"
          onPress={() => locate_paths([firstTarget.full])}
        >
          {firstTarget.shown}
        </Link>
      )}
      <span className="flex-1" />
      {finished && !status.result_read && (
        <span aria-label="Unread result" className="h-2 w-2 shrink-0 rounded-full bg-success-300" />
      )}
      {finished && verdict && (
        <Button
          isIconOnly
          size="sm"
          variant="light"
          radius="full"
          aria-label="Task Status"
          data-status={STATUS[verdict.kind]}
          onPress={() => {
            setSelectedTaskId(task.task_id);
            setShowTaskResult(true);
          }}
        >
          <VerdictIcon verdict={verdict} size={18} />
        </Button>
      )}
    </div>
  );
}
