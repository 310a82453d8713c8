import { useState } from 'react';

import { errorText, invoke } from '../../bridge';
import { criticalPathReason } from '../../lib/criticalPaths';
import { formatBytes } from '../../lib/format';
import { appStore, type TreeNode } from '../../store';
import { DangerActions } from '../shared/DangerActions';
import { MiddleCut } from '../shared/MiddleCut';
import { Spinner } from '../shared/Spinner';
import { DialogFrame } from '../shared/Modal';

/** Confirms moving one item to the Trash; on success the item leaves the explored tree. */
export function DeleteDialog({ node, onClose }: { node: TreeNode; onClose: () => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const cancel = () => {
    if (!busy) onClose();
  };
  const reason = node.path !== '' ? criticalPathReason(node.path, node.name) : null;

  const moveToTrash = async () => {
    setError(null);
    setBusy(true);
    const { path, size } = node;
    try {
      await invoke('delete_items', { paths: [path] });
    } catch (e) {
      setBusy(false);
      setError(errorText(e));
      return;
    }
    onClose();
    appStore.getState().removeNode(path, size);
  };

  return (
    <DialogFrame
      label="Move to Trash?"
      onCancel={cancel}
      backdropCloses={false}
      backdropClassName="absolute inset-0 z-20 flex items-center justify-center bg-black/50 p-3 backdrop-blur-sm"
      className="glass-panel max-h-full w-full max-w-[320px] overflow-y-auto rounded-xl p-4"
    >
      <div className="flex flex-col items-center gap-2 text-center">
        <span className="flex size-12 items-center justify-center rounded-full bg-red-500/15">
          <span className="material-icons text-red-400" aria-hidden="true">delete</span>
        </span>
        <h3 className="text-[15px] font-semibold text-white">Move to Trash?</h3>
        <p className="w-full text-text-tertiary" data-testid="delete-name">
          <MiddleCut text={node.name} after={` · ${formatBytes(node.size)}`} />
        </p>
      </div>
      <p className="mt-3 text-center text-text-secondary">You can restore it from Trash later.</p>
      <p className="mt-2 flex items-center justify-center gap-1.5 text-[12px] text-amber-300">
        <span className="material-icons" style={{ fontSize: 16 }} aria-hidden="true">
          lightbulb
        </span>
        Not sure? Consult AI first.
      </p>
      {reason && (
        // The warning the inspector shows, repeated next to the button that acts.
        <div role="note" className="mt-3 flex gap-2 rounded-lg border border-amber-500/30 bg-amber-500/10 p-2.5 text-[12px] text-amber-200">
          <span className="material-icons text-amber-400" style={{ fontSize: 18 }} aria-hidden="true">
            warning
          </span>
          <div className="min-w-0">
            <div className="font-semibold">Double check before deleting</div>
            <div className="text-amber-200/80">{reason}</div>
          </div>
        </div>
      )}
      {error !== null && (
        <div role="alert" className="mt-3 flex gap-2 rounded-lg border border-red-500/30 bg-red-500/10 p-2.5 text-[12px] text-red-300">
          <span className="material-icons text-red-400" style={{ fontSize: 18 }} aria-hidden="true">
            error
          </span>
          <div className="min-w-0">
            <div className="font-semibold">Delete failed</div>
            <div className="break-words whitespace-pre-wrap">{error}</div>
          </div>
        </div>
      )}
      <DangerActions busy={busy} onCancel={onClose} onConfirm={() => void moveToTrash()}>
        {busy ? (
          <Spinner size={16} label="Working" className="" />
        ) : (
          <span className="material-icons" style={{ fontSize: 16 }} aria-hidden="true">
            delete
          </span>
        )}
        Move to Trash
      </DangerActions>
    </DialogFrame>
  );
}
