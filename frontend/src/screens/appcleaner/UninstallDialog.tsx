import { useEffect, useRef, useState } from 'react';

import { errorText, invoke } from '../../bridge';
import { formatBytes } from '../../lib/format';
import { Modal } from '../shared/Modal';
import { ScrollRegion } from '../shared/ScrollRegion';
import { Spinner } from '../shared/Spinner';
import { counted, rowKeys, type UninstallPlan } from './listing';
import type { UninstallResult } from './records';

type Step = 'review' | 'confirm' | 'result';

const TITLES: Record<Step, string> = {
  review: 'Review Uninstall',
  confirm: 'Confirm Uninstall',
  result: 'Uninstall Complete',
};

/** Review, confirm, then the outcome of moving the picked items to the Trash. */
export function UninstallDialog({ plan, onClose, onDone }: { plan: UninstallPlan; onClose: () => void; onDone: () => void }) {
  const [step, setStep] = useState<Step>('review');
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<UninstallResult | null>(null);
  const entryKeys = rowKeys(plan.entries.map((e) => e.app));
  // Each step's own button takes the focus: the pressed one has gone with its step.
  const stepButton = useRef<HTMLButtonElement>(null);
  const firstStep = useRef(true);
  useEffect(() => {
    if (firstStep.current) {
      firstStep.current = false;
      return;
    }
    stepButton.current?.focus();
  }, [step]);
  const close = () => {
    if (!busy) onClose();
  };

  const uninstall = async () => {
    setBusy(true);
    let r: UninstallResult;
    try {
      r = await invoke<UninstallResult>('uninstall_apps', { appPaths: plan.appPaths, dataPaths: plan.dataPaths });
    } catch (e) {
      r = { freed_bytes: 0, removed_count: 0, errors: [errorText(e)] };
    }
    setResult(r);
    setStep('result');
    setBusy(false);
  };

  return (
    <Modal onClose={close} width="520px" label={TITLES[step]}>
      <div className="flex items-center justify-between border-b border-white/5 px-5 py-4">
        <h2 className="text-[15px] font-semibold text-white">{TITLES[step]}</h2>
        <button type="button" className="btn btn-ghost p-1!" aria-label="Close" aria-disabled={busy || undefined} onClick={close}>
          <span className="material-icons" style={{ fontSize: 18 }} aria-hidden="true">
            close
          </span>
        </button>
      </div>

      {step === 'review' && (
        <>
          <ScrollRegion label="Apps to uninstall" className="flex min-h-0 flex-col gap-3 overflow-y-auto px-5 py-4" testId="review-list">
            {plan.entries.map(({ app, bundle, items }, i) => (
              <div key={entryKeys[i]} className="rounded-lg border border-white/10 bg-white/[0.03] p-3" data-testid="review-app">
                <div className="flex items-center gap-2">
                  <span className="material-icons text-text-tertiary" style={{ fontSize: 18 }} aria-hidden="true">
                    apps
                  </span>
                  <span className="truncate font-medium text-white">{app.name}</span>
                  {app.version !== '' && <span className="text-[12px] text-text-muted">{app.version}</span>}
                </div>
                <div className="mt-2 flex flex-col gap-1 pl-6 text-[12px] text-text-secondary">
                  {bundle && (
                    <div className="flex items-center gap-2">
                      <span className="material-icons text-text-tertiary" style={{ fontSize: 16 }} aria-hidden="true">
                        folder_delete
                      </span>
                      <span className="flex-1">Application</span>
                      <span className="tabular-nums">{formatBytes(app.app_size)}</span>
                    </div>
                  )}
                  {items.map((d) => (
                    <div key={d.path} className="flex items-center gap-2">
                      <span className="material-icons text-text-tertiary" style={{ fontSize: 16 }} aria-hidden="true">
                        description
                      </span>
                      <span className="flex-1 truncate" title={d.path}>
                        {d.label}
                      </span>
                      <span className="tabular-nums">{formatBytes(d.size)}</span>
                    </div>
                  ))}
                </div>
              </div>
            ))}
          </ScrollRegion>
          <div className="flex items-center justify-between border-t border-white/5 px-5 py-4">
            <span className="font-semibold text-white">Total: {formatBytes(plan.total)}</span>
            <button ref={stepButton} type="button" className="btn btn-primary" onClick={() => setStep('confirm')}>
              Continue
            </button>
          </div>
        </>
      )}

      {step === 'confirm' && (
        <div className="flex flex-col items-center gap-2 px-5 py-6 text-center">
          <span className="flex size-12 items-center justify-center rounded-full bg-red-500/15">
            <span className="material-icons text-red-400" aria-hidden="true">warning</span>
          </span>
          <p className="text-[15px] font-semibold text-white">
            {counted(plan.entries.length, 'app')}, {formatBytes(plan.total)}
          </p>
          <p className="text-text-secondary">will be moved to Trash</p>
          <p className="text-[12px] text-text-tertiary">You can restore from Trash if needed.</p>
          <div className="mt-4 flex w-full gap-2">
            <button
              type="button"
              className="btn btn-ghost flex-1"
              aria-disabled={busy || undefined}
              onClick={busy ? undefined : () => setStep('review')}
            >
              Back
            </button>
            <button
              ref={stepButton}
              type="button"
              className="btn flex-1 gap-1.5 border border-red-500/40 bg-red-600/80 text-white hover:bg-red-600"
              aria-disabled={busy || undefined}
              onClick={busy ? undefined : () => void uninstall()}
            >
              {busy ? (
                <Spinner size={16} label="Working" className="" />
              ) : (
                'Uninstall'
              )}
            </button>
          </div>
        </div>
      )}

      {step === 'result' && result && (
        <div className="flex min-h-0 flex-col items-center gap-2 overflow-y-auto px-5 py-6 text-center">
          {result.errors.length === 0 ? (
            <span className="material-icons text-green-400" style={{ fontSize: 44 }} aria-hidden="true">
              check_circle
            </span>
          ) : (
            <span className="material-icons text-amber-400" style={{ fontSize: 44 }} aria-hidden="true">
              warning
            </span>
          )}
          <p className="text-[15px] font-semibold text-white">Freed {formatBytes(result.freed_bytes)}</p>
          <p className="text-text-secondary">{counted(result.removed_count, 'item')} moved to Trash</p>
          {result.errors.length > 0 && (
            <div role="alert" className="mt-2 w-full rounded-lg border border-red-500/30 bg-red-500/10 p-3 text-left text-[12px] text-red-300">
              <div className="flex items-center gap-1.5 font-semibold">
                <span className="material-icons text-red-400" style={{ fontSize: 16 }} aria-hidden="true">
                  error
                </span>
                {counted(result.errors.length, 'error')} occurred
              </div>
              {result.errors.map((e, i) => (
                <div key={i} className="mt-1 break-words">
                  {e}
                </div>
              ))}
            </div>
          )}
          <button ref={stepButton} type="button" className="btn btn-primary mt-4 w-full" onClick={onDone}>
            Done
          </button>
        </div>
      )}
    </Modal>
  );
}
