// The foot of a dialog that asks before something is removed: "Cancel" and
// the red button that does it, both off while the work runs. Off, not
// disabled: the pressed button keeps the focus inside the dialog.
import type { ReactNode } from 'react';

interface Props {
  busy: boolean;
  onCancel: () => void;
  onConfirm: () => void;
  /** The red button's content, which may change while busy. */
  children: ReactNode;
}

export function DangerActions({ busy, onCancel, onConfirm, children }: Props) {
  return (
    // In a narrow card the red button goes below "Cancel" instead of out of the card.
    <div className="mt-4 flex flex-wrap gap-2">
      <button
        type="button"
        className="btn btn-ghost flex-[1_1_auto] px-3! whitespace-nowrap"
        aria-disabled={busy || undefined}
        onClick={busy ? undefined : onCancel}
      >
        Cancel
      </button>
      <button
        type="button"
        className="btn flex-[1.5_1_auto] gap-1.5 border border-red-500/40 bg-red-600/80 px-3! whitespace-nowrap text-white hover:bg-red-600"
        aria-disabled={busy || undefined}
        onClick={busy ? undefined : onConfirm}
      >
        {children}
      </button>
    </div>
  );
}
