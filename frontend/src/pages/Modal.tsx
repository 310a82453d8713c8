import type { ReactNode } from 'react';

// A dialog over the whole window; a press on the dimmed backdrop closes it.
export function Modal({ onClose, width, label, children }: { onClose: () => void; width: string; label: string; children: ReactNode }) {
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 p-6 backdrop-blur-xl"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={label}
        className="flex max-h-full w-full flex-col rounded-xl border border-border-dark bg-surface-dark shadow-2xl"
        style={{ maxWidth: width }}
      >
        {children}
      </div>
    </div>
  );
}
