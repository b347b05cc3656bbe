import MainLayout from '../layouts/MainLayout';
import { useShared } from '../context';

export default function Settings() {
  const { T } = useShared();
  return (
    <MainLayout>
      <div className="p-6 text-xl font-bold">{T('app.settings.title')}</div>
    </MainLayout>
  );
}
