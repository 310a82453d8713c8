import { useRef } from 'react';

import type { AiEngine } from '../../lib/aiPrompt';
import { useDialog } from '../shared/useDialog';

interface Props {
  engine: AiEngine;
  path: string;
  onCancel: () => void;
  onAllowOnce: () => void;
  onAlwaysAllow: () => void;
}

export function AiConsentDialog({ engine, path, onCancel, onAllowOnce, onAlwaysAllow }: Props) {
  const ref = useRef<HTMLDivElement>(null);
  const onKeyDown = useDialog(ref, onCancel);
  return (
    <div className="absolute inset-0 z-20 flex items-center justify-center bg-black/50 p-3 backdrop-blur-sm">
      <div
        ref={ref}
        role="dialog"
        aria-modal="true"
        aria-label={`Open in ${engine.label}?`}
        onKeyDown={onKeyDown}
        className="glass-panel max-h-full w-full max-w-[340px] overflow-y-auto rounded-xl p-4"
      >
        <div className="flex flex-col items-center gap-2 text-center">
          <span className="flex size-12 items-center justify-center rounded-full bg-primary/20">
            <span className="material-icons text-primary" aria-hidden="true">{engine.icon}</span>
          </span>
          <h3 className="text-[15px] font-semibold text-white">Open in {engine.label}?</h3>
          <p className="text-text-secondary">
            This will send the current file path to {engine.label} for evaluation.
          </p>
        </div>
        <div className="mt-3 rounded-lg border border-white/10 bg-black/20 p-2.5">
          <div className="text-[11px] text-text-muted">File path sent:</div>
          <div className="font-mono text-[12px] break-all text-text-secondary select-text">{path}</div>
        </div>
        <div className="mt-4 flex flex-col gap-2">
          <div className="flex flex-wrap gap-2">
            <button type="button" className="btn btn-ghost flex-[1_1_auto] whitespace-nowrap" onClick={onCancel}>
              Cancel
            </button>
            <button type="button" className="btn btn-ghost flex-[1_1_auto] gap-1.5 whitespace-nowrap" onClick={onAllowOnce}>
              <span className="material-icons" style={{ fontSize: 16 }} aria-hidden="true">
                open_in_new
              </span>
              Allow Once
            </button>
          </div>
          <button type="button" className="btn btn-primary gap-1.5" onClick={onAlwaysAllow}>
            <span className="material-icons" style={{ fontSize: 16 }} aria-hidden="true">
              check_circle
            </span>
            Always Allow
          </button>
        </div>
      </div>
    </div>
  );
}
