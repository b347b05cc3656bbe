import { useEffect, useRef, useState, type RefObject } from 'react';
import { Button, Chip, Tooltip } from '@heroui/react';
import { LuLayoutGrid } from 'react-icons/lu';
import { useShared } from '../../context';
import { set_selected_file_function } from '../../lib/selection';
import { get_function_summary, get_function_title } from '../../lib/utils';
import { useStore, type AppStore } from '../../lib/stores';

// No entry counts as starred.
export function is_starred(quambs: AppStore['config']['quambs'] | undefined, name: string): boolean {
  return quambs?.[name]?.star !== false;
}

// A row that scrolls sideways: a plain mouse wheel scrolls it, and a fade at either end shows
// that more chips lie that way.
function useSideScroll(row: RefObject<HTMLDivElement>, content: unknown): { left: boolean; right: boolean } {
  const [more, setMore] = useState({ left: false, right: false });
  useEffect(() => {
    const el = row.current;
    if (!el) return;
    const measure = () => {
      const left = el.scrollLeft > 1;
      const right = el.scrollLeft + el.clientWidth < el.scrollWidth - 1;
      setMore((m) => (m.left === left && m.right === right ? m : { left, right }));
    };
    const wheel = (e: WheelEvent) => {
      if (Math.abs(e.deltaY) <= Math.abs(e.deltaX) || el.scrollWidth <= el.clientWidth) return;
      e.preventDefault();
      el.scrollLeft += e.deltaY;
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    el.addEventListener('scroll', measure);
    el.addEventListener('wheel', wheel, { passive: false });
    return () => {
      observer.disconnect();
      el.removeEventListener('scroll', measure);
      el.removeEventListener('wheel', wheel);
    };
  }, [row, content]);
  return more;
}

function fade_mask({ left, right }: { left: boolean; right: boolean }): string | undefined {
  if (!left && !right) return undefined;
  return `linear-gradient(to right, ${left ? 'transparent 0, black 2.5rem' : 'black 0'}, ${right ? 'black calc(100% - 2.5rem), transparent 100%' : 'black 100%'})`;
}

export default function FunctionBar() {
  const props = useShared();
  const { T, supportedFileFunctions, setShowModalQuamb, setShowModalQuambFinder } = props;
  const names: string[] = supportedFileFunctions.names ?? [];
  const quambs = useStore((s) => s.app.config.quambs);
  const shownNames = names.filter((name) => is_starred(quambs, name));
  const row = useRef<HTMLDivElement>(null);
  const more = useSideScroll(row, shownNames.join('\n'));
  const mask = fade_mask(more);
  return (
    <div aria-label="BarQuambs" className="flex items-center gap-2">
      <span className="shrink-0 text-small font-bold">{T('app.quambs.title')}</span>
      <div
        ref={row}
        aria-label="Function Chips"
        data-more-left={more.left || undefined}
        data-more-right={more.right || undefined}
        className="flex flex-1 gap-2 overflow-x-auto scrollbar-hide"
        style={{ maskImage: mask, WebkitMaskImage: mask }}
      >
        {shownNames.map((name) => {
          const pkg = supportedFileFunctions.items?.[name];
          const summary = get_function_summary(pkg);
          const chip = (
            <Chip
              as="button"
              variant="flat"
              color="primary"
              className="shrink-0 cursor-pointer"
              data-function={name}
              onClick={() => {
                set_selected_file_function({ value: name, stateProps: props });
                setShowModalQuamb(true);
              }}
            >
              {get_function_title(pkg)}
            </Chip>
          );
          return summary ? (
            <Tooltip key={name} content={summary} delay={50} closeDelay={400}>
              {chip}
            </Tooltip>
          ) : (
            <span key={name}>{chip}</span>
          );
        })}
      </div>
      <Tooltip content={T('app.quambs.expand-all')} delay={50}>
        <Button isIconOnly size="sm" variant="light" aria-label={T('app.quambs.expand-all')} onPress={() => setShowModalQuambFinder(true)}>
          <LuLayoutGrid size={18} />
        </Button>
      </Tooltip>
    </div>
  );
}
