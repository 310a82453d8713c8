// Asks before the Trash is emptied for good; stays open with the program's
// text when emptying fails.
import { useState } from 'react';

import { errorText, invoke } from '../../bridge';
import { formatBytes } from '../../lib/format';
import { DangerActions } from '../shared/DangerActions';
import { Spinner } from '../shared/Spinner';
import { DialogFrame } from '../shared/Modal';
import { itemCount } from './listing';
import type { TrashInfo } from './records';

interface Props {
  info: TrashInfo;
  onClose: () => void;
  onEmptied: () => void;
}

export function EmptyTrashDialog({ info, onClose, onEmptied }: Props) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const cancel = () => {
    if (!busy) onClose();
  };

  const empty = async () => {
    setBusy(true);
    setError(null);
    try {
      await invoke('empty_trash');
    } catch (e) {
      setBusy(false);
      setError(errorText(e));
      return;
    }
    onEmptied();
  };

  return (
    <DialogFrame
      label="Empty Trash?"
      onCancel={cancel}
      backdropCloses
      backdropClassName="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-4 backdrop-blur-sm"
      className="glass-panel max-h-full w-full max-w-[360px] overflow-y-auto rounded-xl p-5"
      backdropTestId="empty-trash-backdrop"
    >
      <div className="flex flex-col items-center gap-2 text-center">
        <span className="flex size-12 items-center justify-center rounded-xl bg-red-500/15">
          <span className="material-icons text-red-400" aria-hidden="true">delete</span>
        </span>
        <h3 className="text-[15px] font-semibold text-white">Empty Trash?</h3>
        <p className="text-text-tertiary" data-testid="empty-trash-summary">
          {itemCount(info.item_count)} · {formatBytes(info.size)}
        </p>
      </div>
      <p className="mt-3 text-center text-text-secondary">
        This will <span className="font-semibold text-red-400">permanently delete</span> all items in the Trash. This
        action cannot be undone.
      </p>
      {error !== null && (
        <div role="alert" className="mt-3 flex items-start gap-2 rounded-lg border border-red-500/30 bg-red-500/10 p-2.5 text-[12px] text-red-300">
          <span className="material-icons text-red-400" style={{ fontSize: 18 }} aria-hidden="true">
            error
          </span>
          <span className="min-w-0 flex-1 break-words whitespace-pre-wrap">{error}</span>
          <button
            type="button"
            aria-label="Dismiss error"
            className="shrink-0 rounded text-red-300 hover:text-white"
            onClick={() => setError(null)}
          >
            <span className="material-icons" style={{ fontSize: 16 }} aria-hidden="true">
              close
            </span>
          </button>
        </div>
      )}
      <DangerActions busy={busy} onCancel={onClose} onConfirm={() => void empty()}>
        {busy ? (
          <>
            <Spinner size={16} label="Deleting" className="text-white" />
            Deleting…
          </>
        ) : (
          'Empty Trash'
        )}
      </DangerActions>
    </DialogFrame>
  );
}
