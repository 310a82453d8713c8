// The selected item: what it is, a warning for known critical locations,
// and the actions Consult AI, Reveal, Delete and Exclude.
import { useState, type ReactNode } from 'react';
import { useShallow } from 'zustand/react/shallow';

import { errorText, openUrl, revealItemInDir } from '../../bridge';
import { AI_ENGINES, aiUrl, anonymisePath, platformText, type AiEngine } from '../../lib/aiPrompt';
import { criticalPathReason } from '../../lib/criticalPaths';
import { fileTypeInfo } from '../../lib/fileTypes';
import { formatBytes } from '../../lib/format';
import { appStore, HIDDEN_SPACE_NAME, useAppStore, type TreeNode } from '../../store';
import { FileGlyph } from '../explorer/FileGlyph';
import { AiConsentDialog } from './AiConsentDialog';
import { DeleteDialog } from './DeleteDialog';

const isHiddenSpace = (n: TreeNode) => n.name === HIDDEN_SPACE_NAME && !n.is_dir;
/** The row that stands for a folder's items beyond the listed ones; it has no path. */
const isFoldRow = (n: TreeNode) => n.path === '' && !isHiddenSpace(n);

function foldCount(n: TreeNode): string {
  const m = /^\((\d+) other items\)$/.exec(n.name);
  return m ? m[1] : 'several';
}

function openAssistant(engine: AiEngine, node: TreeNode) {
  openUrl(aiUrl(engine, node.path, node.size, platformText())).catch((e) =>
    console.error('Failed to open the assistant:', errorText(e)),
  );
}

function InfoLine({ icon, label, children }: { icon: string; label: string; children: ReactNode }) {
  return (
    <div className="flex gap-3 py-2.5 short:py-2">
      <span className="material-icons text-text-muted" style={{ fontSize: 18 }} aria-hidden="true">
        {icon}
      </span>
      <div className="flex min-w-0 flex-1 flex-col">
        <span className="text-[11px] font-semibold tracking-wide text-text-muted">{label}</span>
        {children}
      </div>
    </div>
  );
}

function ActionButton({
  icon,
  label,
  tone,
  disabled,
  onClick,
}: {
  icon: string;
  label: string;
  tone: string;
  disabled?: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onClick}
      className={`flex flex-1 flex-col items-center gap-1 rounded-lg border border-white/10 bg-white/5 py-2.5 text-[12px] font-medium short:py-1.5 transition-colors hover:bg-white/10 disabled:cursor-not-allowed disabled:opacity-40 disabled:hover:bg-white/5 ${tone}`}
    >
      <span className="material-icons" style={{ fontSize: 20 }} aria-hidden="true">
        {icon}
      </span>
      {label}
    </button>
  );
}

function Details({ node }: { node: TreeNode }) {
  const hidden = isHiddenSpace(node);
  const fold = isFoldRow(node);
  return (
    <div className="flex flex-col gap-4 short:gap-3">
      <div className="flex items-center gap-3">
        <div className="flex size-12 shrink-0 items-center justify-center rounded-xl border border-white/10 bg-white/5">
          <FileGlyph name={node.name} isDir={node.is_dir} size={28} />
        </div>
        <div className="flex min-w-0 flex-col">
          <span className="truncate text-[15px] font-semibold text-white" title={node.name} data-testid="inspector-name">
            {node.name}
          </span>
          <span className="text-text-tertiary">
            {hidden ? 'Inaccessible' : fold ? 'Other items' : fileTypeInfo(node.name, node.is_dir).label}
          </span>
        </div>
      </div>
      <div className="glass-card divide-y divide-white/5 rounded-xl px-4">
        <InfoLine icon="pie_chart" label="Size">
          <span className="font-semibold text-white">{formatBytes(node.size)}</span>
          <span className="font-mono text-[11px] text-text-muted">{node.size.toLocaleString()} B</span>
        </InfoLine>
        {fold ? (
          <InfoLine icon="segment" label="What this row is">
            <span className="text-text-secondary" data-testid="fold-explanation">
              Not an item of its own: the {foldCount(node)} smallest items of this folder, too many to list one by one, counted
              together.
            </span>
          </InfoLine>
        ) : (
          <InfoLine icon="folder_open" label="Location">
            <span className="font-mono text-[12px] break-all text-text-secondary select-text">{node.path}</span>
          </InfoLine>
        )}
        {node.is_dir && (
          <InfoLine icon="folder" label="Items">
            <span className="text-white">{node.children.length}</span>
          </InfoLine>
        )}
      </div>
    </div>
  );
}

function CriticalWarning({ reason }: { reason: string }) {
  return (
    <div role="note" className="flex gap-2 rounded-xl border border-amber-500/30 bg-amber-500/10 p-3 text-amber-200 short:py-2" data-testid="critical-warning">
      <span className="material-icons text-amber-400" aria-hidden="true">warning</span>
      <div className="flex min-w-0 flex-col">
        <span className="font-semibold">Double check before deleting</span>
        <span className="text-[12px] text-amber-200/80">{reason}</span>
      </div>
    </div>
  );
}

/** The foot and dialogs of one selected item; remounted when the selection changes. */
function Actions({ node, onDialog }: { node: TreeNode; onDialog: (d: ReactNode) => void }) {
  const { enabled, always } = useAppStore(useShallow((s) => ({ enabled: s.enabledAiEngines, always: s.aiConsentAlways })));
  const engines = AI_ENGINES.filter((e) => enabled.includes(e.id));
  const close = () => onDialog(null);
  const reason = node.path !== '' ? criticalPathReason(node.path, node.name) : null;

  const consult = (engine: AiEngine) => {
    if (!node.path) return;
    if (always.includes(engine.id)) {
      openAssistant(engine, node);
      return;
    }
    onDialog(
      <AiConsentDialog
        engine={engine}
        path={anonymisePath(node.path)}
        onCancel={close}
        onAllowOnce={() => {
          close();
          openAssistant(engine, node);
        }}
        onAlwaysAllow={() => {
          appStore.getState().addAiConsentAlways(engine.id);
          close();
          openAssistant(engine, node);
        }}
      />,
    );
  };

  return (
    <div className="flex flex-col gap-4 short:gap-2.5">
      {node.path !== '' && (
        <section className="flex flex-col gap-2" aria-label="Consult AI">
          <h3 className="flex items-center gap-1 text-[11px] font-semibold tracking-wide text-text-muted">
            Consult AI
            <span
              className="material-icons cursor-help"
              style={{ fontSize: 14 }}
              title="Opens your chosen AI with a prompt describing this file's path and size, asking whether it's safe to delete."
              aria-hidden="true"
            >
              info
            </span>
          </h3>
          {engines.length ? (
            // In a narrow panel the icon stands over the label, so the three still
            // share one row and leave the body above room to show the item.
            <div className="flex flex-wrap gap-2">
              {engines.map((e) => (
                <button
                  key={e.id}
                  type="button"
                  className="btn btn-ghost min-w-[104px] flex-1 gap-1.5 px-2! @max-xs:min-w-0 @max-xs:flex-col @max-xs:gap-0.5 @max-xs:px-1! @max-xs:text-[11px]"
                  onClick={() => consult(e)}
                >
                  <span className={`material-icons ${e.colour}`} style={{ fontSize: 16 }} aria-hidden="true">
                    {e.icon}
                  </span>
                  {e.label}
                </button>
              ))}
            </div>
          ) : (
            <p className="text-[12px] text-text-muted">No AI assistants enabled. Enable them in Settings.</p>
          )}
        </section>
      )}
      {/* In the foot, beside Delete: the body scrolls, and a small window would hide it there. */}
      {reason && <CriticalWarning reason={reason} />}
      <section className="flex flex-col gap-2" aria-label="Actions">
        <h3 className="text-[11px] font-semibold tracking-wide text-text-muted">Actions</h3>
        <div className="flex gap-2">
          <ActionButton
            icon="folder_open"
            label="Reveal"
            tone="text-text-secondary"
            onClick={() => {
              if (!node.path) return;
              revealItemInDir(node.path).catch((e) => console.error('Failed to reveal:', errorText(e)));
            }}
          />
          <ActionButton icon="delete" label="Delete" tone="text-red-400" onClick={() => onDialog(<DeleteDialog node={node} onClose={close} />)} />
          <ActionButton
            icon="visibility_off"
            label="Exclude"
            tone="text-orange-400"
            disabled={!node.is_dir || node.path === ''}
            onClick={() => {
              appStore.getState().addExcludedPath(node.path);
              appStore.getState().setSelectedNode(null);
            }}
          />
        </div>
      </section>
    </div>
  );
}

function Selected({ node }: { node: TreeNode }) {
  const [dialog, setDialog] = useState<ReactNode>(null);
  const hidden = isHiddenSpace(node);
  return (
    <>
      {/* A Tab stop of its own: in a low window the details need scrolling, by keys too. */}
      <div
        tabIndex={0}
        aria-label="Details"
        className="min-h-0 flex-1 overflow-y-auto p-5 outline-none focus-visible:ring-2 focus-visible:ring-primary/60 focus-visible:ring-inset short:p-4"
        data-testid="inspector-details"
      >
        <Details node={node} />
      </div>
      <div className="@container shrink-0 border-t border-white/5 p-5 short:px-4 short:py-3">
        {isFoldRow(node) ? (
          <p className="text-[12px] text-text-tertiary">
            There is nothing here to reveal or delete as one item. Open the folder in your file manager to see these items one by one.
          </p>
        ) : hidden ? (
          <p className="text-[12px] text-text-tertiary">
            Disk space in use on this volume that the scan could not itemize: files your account cannot read, excluded folders,
            deleted files that programs still hold open, and the file system's own records and reserved blocks.
          </p>
        ) : (
          <Actions node={node} onDialog={setDialog} />
        )}
      </div>
      {dialog}
    </>
  );
}

export function Inspector() {
  const selected = useAppStore((s) => s.selectedNode);
  return (
    <aside className="relative flex h-full min-h-0 flex-col bg-black/10" aria-label="Inspector">
      <div className="flex h-14 shrink-0 items-center justify-between border-b border-white/5 px-5">
        <h2 className="text-[15px] font-semibold text-white">Inspector</h2>
        {selected && (
          <button
            type="button"
            aria-label="Close inspector"
            className="flex size-7 items-center justify-center rounded-md text-text-tertiary hover:bg-white/10 hover:text-white"
            onClick={() => appStore.getState().setSelectedNode(null)}
          >
            <span className="material-icons" style={{ fontSize: 18 }} aria-hidden="true">
              close
            </span>
          </button>
        )}
      </div>
      {selected ? (
        // A new selection starts without the previous item's dialog.
        <Selected key={`${selected.path}\u0000${selected.name}`} node={selected} />
      ) : (
        <div className="flex flex-1 flex-col items-center justify-center gap-2 p-6 text-center text-text-muted">
          <span className="material-icons" style={{ fontSize: 32 }} aria-hidden="true">
            info
          </span>
          <p>Select a file to inspect its details.</p>
        </div>
      )}
    </aside>
  );
}
