import MainLayout from '../layouts/MainLayout';
import { useShared } from '../context';

export default function Cleaner() {
  const { T } = useShared();
  return (
    <MainLayout>
      <div className="flex h-full flex-col items-center justify-center gap-2 p-6">
        <p className="text-3xl font-bold">{T('Coming Soon')}</p>
        <p className="text-small text-default-500">
          {T('This feature is under development and will be available in the next release.')}
        </p>
      </div>
    </MainLayout>
  );
}
