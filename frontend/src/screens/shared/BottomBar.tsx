// A bar fixed to the window's foot, from the sidebar's edge to the right
// edge, moving with the sidebar's width. What a page shows about its last
// action goes in `above`, on the bar, where no fixed bar can cover it; the
// page's flow ends with room as tall as the bar, so nothing stays under it.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';

export function BottomBar({
  sidebarCollapsed,
  className = '',
  testId,
  above,
  children,
}: {
  sidebarCollapsed: boolean;
  className?: string;
  testId: string;
  above?: ReactNode;
  children: ReactNode;
}) {
  const bar = useRef<HTMLElement>(null);
  const [height, setHeight] = useState(0);
  useLayoutEffect(() => {
    const el = bar.current;
    if (!el) return;
    const measure = () => setHeight(el.offsetHeight);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    return () => watch.disconnect();
  }, []);
  return (
    <>
      <div aria-hidden="true" className="shrink-0" style={{ height }} data-testid={`${testId}-room`} />
      <footer
        ref={bar}
        className="frosted-bar fixed right-0 bottom-0 z-20 flex flex-col gap-3 border-t border-white/5 bg-bg-dark/85 px-8 py-3 backdrop-blur-xl transition-[left] duration-200"
        style={{ left: sidebarCollapsed ? 80 : 200 }}
        data-testid={testId}
        data-bar="bottom"
      >
        {above}
        <div className={className}>{children}</div>
      </footer>
    </>
  );
}
