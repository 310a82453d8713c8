// The feedback dialog: the address to write to, read-only, with a copy button.
import { useEffect, useRef, useState } from 'react';

import { FEEDBACK_EMAIL } from '../../lib/appSettings';
import { Modal } from '../shared/Modal';

export const COPIED_MS = 2000;

export function FeedbackDialog({ onClose }: { onClose: () => void }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(FEEDBACK_EMAIL);
    } catch (e) {
      console.error('Could not copy the address:', e);
      return;
    }
    setCopied(true);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <Modal onClose={onClose} width="24rem" label="Send Feedback">
      <div className="flex items-center gap-2 border-b border-border-dark px-5 py-4">
        <span className="material-icons text-primary" aria-hidden="true">chat_bubble_outline</span>
        <h2 className="flex-1 text-[15px] font-semibold text-white">Send Feedback</h2>
        <button type="button" aria-label="Close" className="text-text-tertiary hover:text-white" onClick={onClose}>
          <span className="material-icons" aria-hidden="true">close</span>
        </button>
      </div>
      <div className="flex flex-col gap-3 px-5 py-4">
        <p className="text-text-tertiary">Have a bug report, feature request, or general feedback? Send us an email at:</p>
        <div className="flex gap-2">
          <input
            type="text"
            readOnly
            value={FEEDBACK_EMAIL}
            aria-label="Feedback address"
            onClick={(e) => e.currentTarget.select()}
            className="min-w-0 flex-1 rounded-lg border border-border-dark bg-surface-darker px-3 py-1.5 font-mono text-[12px] text-white outline-none select-all"
          />
          <button
            type="button"
            title="Copy email"
            aria-label="Copy email"
            onClick={() => void copy()}
            className={`btn ${copied ? 'bg-green-500/15 text-green-400' : 'btn-ghost'}`}
          >
            <span className="material-icons text-[18px]" aria-hidden="true">{copied ? 'check' : 'content_copy'}</span>
          </button>
        </div>
      </div>
      <div className="flex justify-end border-t border-border-dark px-5 py-3">
        <button type="button" className="btn btn-ghost" onClick={onClose}>
          Close
        </button>
      </div>
    </Modal>
  );
}
