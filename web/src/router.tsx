import { lazy, Suspense, useEffect, type ComponentType } from 'react';
import { createHashRouter, Outlet, ScrollRestoration, useBlocker, useHref, useNavigate } from 'react-router';
import { HeroUIProvider, Spinner } from '@heroui/react';
import MainLayout from './layouts/MainLayout';
import Toasts from './components/Toasts';
import { useShared } from './context';

function PageSpinner() {
  return (
    <div className="flex h-screen w-full items-center justify-center">
      <Spinner aria-label="Loading" />
    </div>
  );
}

function page(load: () => Promise<{ default: ComponentType }>) {
  const Page = lazy(load);
  return (
    <Suspense fallback={<PageSpinner />}>
      <Page />
    </Suspense>
  );
}

// Pages change only through the application's own navigation: back and forward are refused.
function NavigationBlocker() {
  const blocker = useBlocker(({ historyAction }) => historyAction === 'POP');
  useEffect(() => {
    if (blocker.state === 'blocked') blocker.reset();
  }, [blocker]);
  return null;
}

function Frame() {
  const navigate = useNavigate();
  return (
    <HeroUIProvider navigate={navigate} useHref={useHref}>
      <Outlet />
      <ScrollRestoration />
      <Toasts />
      <NavigationBlocker />
      <div className="hidden" id="function-worker-container" />
    </HeroUIProvider>
  );
}

function PageError() {
  const { T } = useShared();
  return (
    <MainLayout>
      <div className="p-8">{T('Page error')}</div>
    </MainLayout>
  );
}

export const router = createHashRouter([
  {
    path: '/',
    element: <Frame />,
    children: [
      { index: true, element: page(() => import('./pages/Viewer')), errorElement: <PageError /> },
      { path: 'processor', element: page(() => import('./pages/Processor')), errorElement: <PageError /> },
      { path: 'cleaner', element: page(() => import('./pages/Cleaner')), errorElement: <PageError /> },
      { path: 'settings', element: page(() => import('./pages/Settings')), errorElement: <PageError /> },
      { path: 'tools', element: page(() => import('./pages/Tools')), errorElement: <PageError /> },
      { path: 'tasks', element: page(() => import('./pages/Tasks')), errorElement: <PageError /> },
      { path: '*', element: page(() => import('./pages/NotFound')), errorElement: <PageError /> },
    ],
  },
]);
