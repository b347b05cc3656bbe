import { useEffect } from 'react';
import { useNavigate, type NavigateFunction } from 'react-router';
import { current_props } from '../context';
import { listen } from './ipc';
import { claim_flag, set_flag, stores } from './stores';
import { current_route } from './utils';

export interface DropTarget {
  pathname: string;
  navigate: (to: string) => void;
  setPathOfFileView: (path: string) => void;
  append: (paths: string[]) => void;
}

// Where dropped paths go: the Viewer shows the first one; any other page adds them all to the
// selection and moves to the Processor.
export function route_file_drop(payload: unknown, target: DropTarget): void {
  console.log('drag-drop', payload);
  const raw = (payload as { paths?: unknown } | null)?.paths;
  const paths = Array.isArray(raw) ? raw.filter((p): p is string => typeof p === 'string' && p !== '') : [];
  if (paths.length === 0) return;
  if (target.pathname === '/') {
    target.setPathOfFileView(paths[0]);
    return;
  }
  target.append(paths);
  if (target.pathname !== '/processor') target.navigate('/processor');
}

// The subscription lives for the whole script; it reads the page it lands on when a drop comes.
let navigateTo: NavigateFunction | null = null;

function on_drop(payload: unknown): void {
  const props = current_props();
  if (!navigateTo || !props) return;
  route_file_drop(payload, {
    pathname: current_route(),
    navigate: navigateTo,
    setPathOfFileView: props.setPathOfFileView,
    append: (paths) => stores().fileProcessor.pathMethods.append?.(paths),
  });
}

// Called by the page frame, so a drop works on whatever page the window opened on.
export function useFileDrop(): void {
  const navigate = useNavigate();
  useEffect(() => {
    navigateTo = navigate;
  }, [navigate]);
  useEffect(() => {
    if (!claim_flag('event_bounds', 'file_drop')) return;
    listen('drag-drop', on_drop).catch((e) => {
      // Left unset so that the next page shown tries again.
      set_flag('event_bounds', 'file_drop', false);
      console.error('Failed to listen to drag-drop:', e);
    });
  }, []);
}
