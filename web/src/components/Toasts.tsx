// The page's notices. The toast store is react-hot-toast's headless one: its ready-made toaster
// writes its styles into a <style> element, which the page's content policy refuses. Everything
// here is styled through class names and element style properties, which the policy allows.
import type { CSSProperties } from 'react';
import { resolveValue, useToaster, type Toast, type DefaultToastOptions } from 'react-hot-toast/headless';
import { LuCircleCheck, LuCircleX, LuLoaderCircle } from 'react-icons/lu';

const OPTIONS: DefaultToastOptions = {
  duration: 4000,
  success: { duration: 2000 },
  error: { duration: 4000 },
};

const BACKGROUND: Partial<Record<Toast['type'], string>> = { success: '#0e6b37', error: '#8f0b0b' };
const GUTTER = 18;

function icon_of(t: Toast) {
  if (t.icon) return typeof t.icon === 'string' ? <span aria-hidden>{t.icon}</span> : t.icon;
  if (t.type === 'success') return <LuCircleCheck aria-hidden className="shrink-0" />;
  if (t.type === 'error') return <LuCircleX aria-hidden className="shrink-0" />;
  if (t.type === 'loading') return <LuLoaderCircle aria-hidden className="shrink-0 animate-spin" />;
  return null;
}

export default function Toasts() {
  const { toasts, handlers } = useToaster(OPTIONS);
  const { startPause, endPause, calculateOffset, updateHeight } = handlers;
  return (
    <div
      className="pointer-events-none fixed inset-x-0 z-[9999] flex justify-center"
      style={{ top: 1, opacity: 0.9, filter: 'drop-shadow(0 1px 2px rgba(0,0,0,0.25))' }}
      onMouseEnter={startPause}
      onMouseLeave={endPause}
    >
      {toasts.map((t) => {
        const offset = calculateOffset(t, { reverseOrder: false, gutter: GUTTER, defaultPosition: 'top-center' });
        const measure = (el: HTMLDivElement | null) => {
          if (el && typeof t.height !== 'number') updateHeight(t.id, el.getBoundingClientRect().height);
        };
        const place: CSSProperties = {
          transform: `translateY(${offset + GUTTER / 2}px) scale(${t.visible ? 1 : 0.9})`,
          opacity: t.visible ? 1 : 0,
          transition: 'transform 230ms cubic-bezier(.21,1.02,.73,1), opacity 230ms ease',
        };
        return (
          <div key={t.id} ref={measure} className="absolute top-0 flex justify-center px-4" style={place}>
            <div
              className={`pointer-events-auto flex select-text items-center gap-2 text-[#eee] ${t.className ?? ''}`}
              style={{ background: BACKGROUND[t.type] ?? '#000', padding: 16, borderRadius: 24, maxWidth: 'fit-content', ...t.style }}
              {...t.ariaProps}
            >
              {icon_of(t)}
              <div className="whitespace-pre-line break-words">{resolveValue(t.message, t)}</div>
            </div>
          </div>
        );
      })}
    </div>
  );
}
