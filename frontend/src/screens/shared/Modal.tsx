import { useRef, type CSSProperties, type ReactNode } from 'react';

import { useDialog } from './useDialog';

interface FrameProps {
  label: string;
  // Escape, and a press on the backdrop where `backdropCloses`; a busy dialog
  // passes a function that does nothing.
  onCancel: () => void;
  backdropCloses: boolean;
  backdropClassName: string;
  className: string;
  style?: CSSProperties;
  backdropTestId?: string;
  children: ReactNode;
}

// The dimmed backdrop and the panel that behaves as a dialog: one place for
// the roles, the focus and the keys, whatever each dialog looks like.
export function DialogFrame({ label, onCancel, backdropCloses, backdropClassName, className, style, backdropTestId, children }: FrameProps) {
  const ref = useRef<HTMLDivElement>(null);
  const onKeyDown = useDialog(ref, onCancel);
  return (
    <div
      className={backdropClassName}
      data-testid={backdropTestId}
      onMouseDown={
        backdropCloses
          ? (e) => {
              if (e.target === e.currentTarget) onCancel();
            }
          : undefined
      }
    >
      <div ref={ref} role="dialog" aria-modal="true" aria-label={label} onKeyDown={onKeyDown} className={className} style={style}>
        {children}
      </div>
    </div>
  );
}

// A dialog over the whole window; a press on the dimmed backdrop or Escape
// closes it.
export function Modal({ onClose, width, label, children }: { onClose: () => void; width: string; label: string; children: ReactNode }) {
  return (
    <DialogFrame
      label={label}
      onCancel={onClose}
      backdropCloses
      backdropClassName="fixed inset-0 z-50 flex items-center justify-center bg-black/40 p-6 backdrop-blur-xl"
      className="dialog-surface flex max-h-full w-full flex-col rounded-xl border border-border-dark bg-surface-dark shadow-2xl"
      style={{ maxWidth: width }}
    >
      {children}
    </DialogFrame>
  );
}
