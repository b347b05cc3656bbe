import MainLayout from '../layouts/MainLayout';

export default function NotFound() {
  return (
    <MainLayout>
      <div className="flex h-full items-center justify-center text-3xl font-bold">404</div>
    </MainLayout>
  );
}
