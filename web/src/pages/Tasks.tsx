import { useEffect, useState } from 'react';
import { CircularProgress } from '@heroui/react';
import { LuCheck, LuCircleAlert } from 'react-icons/lu';
import MainLayout from '../layouts/MainLayout';
import { useShared } from '../context';
import type { TaskRecord } from '../lib/stores';
import { get_function_title } from '../lib/utils';

function TaskRow({ task }: { task: TaskRecord }) {
  const { T } = useShared();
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
    setStatus({ ...task.status });
    setProgress({ ...task.progress });
    return () => {
      delete task.update_task_status;
      delete task.update_task_progress;
    };
  }, [task]);
  const display = task.result.displayStatus;
  return (
    <div aria-label="Task Row" data-task-id={task.task_id} className="flex items-center gap-3 rounded-lg px-3 py-2 hover:bg-default-100">
      <span className="font-bold">{get_function_title(task.the_function)}</span>
      <span className="text-tiny text-default-400">({task.start_time})</span>
      {status.running && (
        <span className="flex items-center gap-2">
          <CircularProgress
            size="sm"
            color="success"
            aria-label="Task progress"
            value={progress.value}
            isIndeterminate={progress.value === undefined}
            showValueLabel={progress.value !== undefined}
          />
          {progress.message && <span className="text-small">{T(progress.message)}</span>}
        </span>
      )}
      {!status.running && display?.isError && (
        <span className="truncate text-small text-error">{display.errorMessage}</span>
      )}
      <span className="flex-1" />
      {!status.running && display && (
        <span aria-label="Task Status" data-status={display.isError ? 'error' : 'ok'}>
          {display.isError ? <LuCircleAlert className="text-danger" /> : <LuCheck className="text-success" />}
        </span>
      )}
    </div>
  );
}

export default function Tasks() {
  const { T } = useShared();
  const tasks = Object.values(window.fileTaskManager.tasks).reverse();
  return (
    <MainLayout>
      <div className="flex flex-col gap-2 p-4">
        <p className="text-center text-small text-default-500">{T('app.tasks.description')}</p>
        {tasks.map((task) => (
          <TaskRow key={task.task_id} task={task} />
        ))}
        <div className="bottom-base-line" />
      </div>
    </MainLayout>
  );
}
