import { useRef, type ReactNode } from 'react';

import { useDialog } from './useDialog';

// A dialog over the whole window; a press on the dimmed backdrop or Escape
// closes it.
export function Modal({ onClose, width, label, children }: { onClose: () => void; width: string; label: string; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const onKeyDown = useDialog(ref, onClose);
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 p-6 backdrop-blur-xl"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        ref={ref}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        onKeyDown={onKeyDown}
        className="dialog-surface flex max-h-full w-full flex-col rounded-xl border border-border-dark bg-surface-dark shadow-2xl"
        style={{ maxWidth: width }}
      >
        {children}
      </div>
    </div>
  );
}
