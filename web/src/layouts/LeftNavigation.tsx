import type { ReactNode } from 'react';
import { Button, Tooltip } from '@heroui/react';
import { useLocation, useNavigate } from 'react-router';
import { LuEye, LuWandSparkles, LuBrush, LuListChecks, LuWrench, LuSettings } from 'react-icons/lu';
import { useShared } from '../context';
import { useStore } from '../lib/stores';
import { task_verdict } from '../views/tasks/result';
import { VerdictIcon } from '../views/tasks/TaskRow';

interface NavItem {
  aria: string;
  label: string;
  tooltip?: string;
  route: string;
  icon: ReactNode;
}

function NavButton({ item, active, badge }: { item: NavItem; active: boolean; badge?: ReactNode }) {
  const { T } = useShared();
  const navigate = useNavigate();
  const button = (
    <Button
      aria-label={item.aria}
      variant={active ? 'solid' : 'light'}
      color={active ? 'primary' : 'default'}
      className="relative h-14 w-[4.5rem] min-w-0 flex-col gap-0.5 px-1 text-tiny"
      onPress={() => navigate(item.route)}
    >
      {item.icon}
      <span className="w-full truncate">{T(item.label)}</span>
      {badge}
    </Button>
  );
  if (!item.tooltip) return button;
  return (
    <Tooltip content={T(item.tooltip)} placement="right" delay={800} closeDelay={50}>
      {button}
    </Tooltip>
  );
}

// Running tasks come first, then unread failures, then unread runs that did nothing, then unread
// successes.
const BADGE_ORDER = ['failed', 'skipped', 'ok'] as const;

function TasksBadge() {
  const tasks = useStore((s) => Object.values(s.fileTaskManager.tasks));
  let content: ReactNode;
  if (tasks.some((t) => t.status.running)) content = null;
  else {
    const unread = tasks.filter((t) => !t.status.result_read).map((t) => task_verdict(t.result));
    const verdict = BADGE_ORDER.map((kind) => unread.find((v) => v?.kind === kind)).find((v) => v);
    if (!verdict) return null;
    content = <VerdictIcon verdict={verdict} size={12} />;
  }
  return (
    <span
      aria-label="Tasks Badge"
      className="absolute right-1 top-1 flex h-3.5 w-3.5 items-center justify-center rounded-full bg-default-200"
    >
      {content}
    </span>
  );
}

const TOP: NavItem[] = [
  { aria: 'Navigate to Viewer page', label: 'app.nav.view', tooltip: 'View file metadata', route: '/', icon: <LuEye size={20} /> },
  {
    aria: 'Navigate to Processor page',
    label: 'app.nav.process',
    tooltip: 'File rename, format conversion, parsing, synthesis and other processing',
    route: '/processor',
    icon: <LuWandSparkles size={20} />,
  },
  { aria: 'Navigate to Cleaner page', label: 'app.nav.clean', tooltip: 'Clean up junk files', route: '/cleaner', icon: <LuBrush size={20} /> },
];
const TASKS: NavItem = {
  aria: 'Navigate to Tasks',
  label: 'app.tasks.title',
  tooltip: 'Task records for file processing',
  route: '/tasks',
  icon: <LuListChecks size={20} />,
};
const BOTTOM: NavItem[] = [
  { aria: 'Navigate to Tools', label: 'app.tools.title', route: '/tools', icon: <LuWrench size={20} /> },
  { aria: 'Navigate to Settings', label: 'app.settings.title', route: '/settings', icon: <LuSettings size={20} /> },
];

export default function LeftNavigation() {
  const { pathname } = useLocation();
  const hasTasks = useStore((s) => Object.keys(s.fileTaskManager.tasks).length > 0);
  return (
    <nav aria-label="Left Navigation" className="flex h-screen w-[5.25rem] shrink-0 flex-col items-center justify-between py-3">
      <div className="flex flex-col items-center gap-2">
        {TOP.map((item) => (
          <NavButton key={item.route} item={item} active={pathname === item.route} />
        ))}
        {hasTasks && (
          <div aria-label="Navigate to Tasks Page">
            <NavButton item={TASKS} active={pathname === '/tasks'} badge={pathname === '/tasks' ? null : <TasksBadge />} />
          </div>
        )}
      </div>
      <div className="flex flex-col items-center gap-2">
        {BOTTOM.map((item) => (
          <NavButton key={item.route} item={item} active={pathname === item.route} />
        ))}
      </div>
    </nav>
  );
}
