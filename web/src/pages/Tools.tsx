import MainLayout from '../layouts/MainLayout';
import { useShared } from '../context';

export default function Tools() {
  const { T } = useShared();
  return (
    <MainLayout>
      <div className="p-6 text-xl font-bold">{T('app.tools.title')}</div>
    </MainLayout>
  );
}
