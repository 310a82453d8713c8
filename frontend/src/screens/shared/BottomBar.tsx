// A bar fixed to the window's foot, from the sidebar's edge to the right
// edge, moving with the sidebar's width.
import type { ReactNode } from 'react';

export function BottomBar({
  sidebarCollapsed,
  className = '',
  testId,
  children,
}: {
  sidebarCollapsed: boolean;
  className?: string;
  testId: string;
  children: ReactNode;
}) {
  return (
    <footer
      className={`fixed right-0 bottom-0 z-20 border-t border-white/5 bg-bg-dark/85 px-8 py-3 backdrop-blur-xl transition-[left] duration-200 ${className}`}
      style={{ left: sidebarCollapsed ? 80 : 200 }}
      data-testid={testId}
    >
      {children}
    </footer>
  );
}
