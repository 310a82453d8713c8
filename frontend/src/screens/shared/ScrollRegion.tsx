// A region that scrolls and holds no control of its own (a list to read):
// while its content overflows it is a Tab stop named after that content, and
// the arrow keys, Page Up, Page Down, Home and End scroll it.
import { useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';

const LINE_PX = 40;

/** Where a key moves the view of a box `view` px tall over content `content` px tall, from `top`; null for other keys. */
export function scrolledTo(key: string, top: number, view: number, content: number): number | null {
  const page = Math.max(LINE_PX, view - LINE_PX);
  const to: Record<string, number> = {
    ArrowDown: top + LINE_PX,
    ArrowUp: top - LINE_PX,
    PageDown: top + page,
    PageUp: top - page,
    Home: 0,
    End: content - view,
  };
  return key in to ? Math.max(0, Math.min(content - view, to[key])) : null;
}

export function ScrollRegion({
  label,
  className,
  testId,
  children,
}: {
  label: string;
  className: string;
  testId?: string;
  children: ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [overflows, setOverflows] = useState(false);
  // Measured after every render: the content may have changed with it.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setOverflows(el.scrollHeight > el.clientHeight + 1);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    return () => watch.disconnect();
  });
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const el = ref.current;
    if (!el || e.target !== el || e.altKey || e.ctrlKey || e.metaKey) return;
    const to = scrolledTo(e.key, el.scrollTop, el.clientHeight, el.scrollHeight);
    if (to === null) return;
    e.preventDefault();
    el.scrollTop = to;
  };
  return (
    <div
      ref={ref}
      role="region"
      aria-label={label}
      tabIndex={overflows ? 0 : undefined}
      onKeyDown={onKeyDown}
      className={`${className} outline-none focus-visible:ring-2 focus-visible:ring-primary/60 focus-visible:ring-inset`}
      data-testid={testId}
    >
      {children}
    </div>
  );
}
