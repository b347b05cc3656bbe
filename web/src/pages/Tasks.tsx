import MainLayout from '../layouts/MainLayout';
import { useShared } from '../context';
import { useStore } from '../lib/stores';
import TaskRow from '../views/tasks/TaskRow';
import TaskResultDialog from '../views/tasks/TaskResultDialog';

export default function Tasks() {
  const { T } = useShared();
  const tasks = useStore((s) => Object.values(s.fileTaskManager.tasks).reverse());
  return (
    <MainLayout>
      <div className="flex flex-col gap-2 p-4">
        <p className="text-center text-small text-default-500">{T('app.tasks.description')}</p>
        {tasks.map((task) => (
          <TaskRow key={task.task_id} task={task} />
        ))}
        <TaskResultDialog />
        <div className="bottom-base-line" />
      </div>
    </MainLayout>
  );
}
