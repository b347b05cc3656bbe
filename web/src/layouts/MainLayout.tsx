import type { ReactNode } from 'react';
import { Divider } from '@heroui/react';
import LeftNavigation from './LeftNavigation';
import AppPopover from './AppPopover';

export default function MainLayout({ children }: { children?: ReactNode }) {
  return (
    <div aria-label="Main Layout" className="flex h-screen w-full flex-row">
      <LeftNavigation />
      <Divider orientation="vertical" />
      <main className="h-screen flex-1 overflow-y-auto scrollbar-hide">{children}</main>
      <AppPopover />
    </div>
  );
}
