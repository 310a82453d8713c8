import { useEffect, useRef, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';

import { formatDuration } from '../../lib/format';
import { appStore, useAppStore, type TreeNode } from '../../store';
import { splitCrumbs } from './paths';

function Chevron() {
  return (
    <span className="material-icons text-text-muted" style={{ fontSize: 16 }} aria-hidden="true">
      chevron_right
    </span>
  );
}

function CrumbMenu({ crumbs, onPick }: { crumbs: TreeNode[]; onPick: (n: TreeNode) => void }) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);
  return (
    <span ref={ref} className="relative">
      <button
        type="button"
        aria-label="Show hidden folders"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="rounded px-1.5 py-0.5 text-text-tertiary hover:bg-white/10 hover:text-white"
      >
        …
      </button>
      {open && (
        <ul
          role="menu"
          className="glass-panel absolute top-full left-0 z-30 mt-1 max-h-[240px] min-w-[180px] overflow-y-auto rounded-lg py-1"
        >
          {crumbs.map((c) => (
            <li key={c.path} role="none">
              <button
                type="button"
                role="menuitem"
                className="block w-full truncate px-3 py-1.5 text-left hover:bg-white/10"
                onClick={() => {
                  setOpen(false);
                  onPick(c);
                }}
              >
                {c.name}
              </button>
            </li>
          ))}
        </ul>
      )}
    </span>
  );
}

export function ExplorerHeader() {
  const s = useAppStore(
    useShallow((st) => ({
      breadcrumbs: st.breadcrumbs,
      scanLabel: st.scanLabel,
      viewMode: st.viewMode,
      largeCount: st.largeFiles.length,
      cached: st.isCachedResult,
      duration: st.scanDurationMs,
    })),
  );
  const { setFocusNode, setViewMode, navigateUp, reset } = appStore.getState();
  const crumbs = s.breadcrumbs;
  const { head, hidden, tail } = splitCrumbs(crumbs);
  const lastPath = crumbs[crumbs.length - 1]?.path;

  const crumb = (node: TreeNode, index: number) => {
    const label = index === 0 ? s.scanLabel || node.name : node.name;
    const isLast = node.path === lastPath && index === crumbs.length - 1;
    return (
      <span key={node.path} className="flex min-w-0 items-center gap-1">
        <Chevron />
        {isLast ? (
          <span className="truncate font-semibold text-white" aria-current="location">
            {label}
          </span>
        ) : (
          <button type="button" className="truncate rounded px-1 text-text-tertiary hover:bg-white/10 hover:text-white" onClick={() => setFocusNode(node)}>
            {label}
          </button>
        )}
      </span>
    );
  };

  const viewButton = (mode: 'tree' | 'large-files', icon: string, label: string, badge?: number) => (
    <button
      type="button"
      aria-pressed={s.viewMode === mode}
      onClick={() => setViewMode(mode)}
      className={`flex items-center gap-1.5 rounded-md px-3 py-1 text-[12px] font-medium transition-colors ${
        s.viewMode === mode ? 'bg-white/15 text-white shadow' : 'text-text-tertiary hover:text-text-secondary'
      }`}
    >
      <span className="material-icons" style={{ fontSize: 16 }}>
        {icon}
      </span>
      {label}
      {badge ? <span className="rounded-full bg-primary/80 px-1.5 text-[10px] leading-4 font-semibold text-white">{badge}</span> : null}
    </button>
  );

  return (
    <header className="titlebar-drag flex h-14 shrink-0 items-center gap-2 border-b border-white/5 bg-bg-dark/80 pr-4 pl-3 backdrop-blur" data-testid="explorer-header">
      <span className="h-6 w-px bg-white/10" aria-hidden="true" />
      <button type="button" title="Back to drives" aria-label="Back to drives" onClick={reset} className="flex size-8 items-center justify-center rounded-md text-text-tertiary hover:bg-white/10 hover:text-white">
        <span className="material-icons" style={{ fontSize: 20 }}>
          home
        </span>
      </button>
      <button
        type="button"
        title="Up one level (⌘↑)"
        aria-label="Up one level"
        onClick={navigateUp}
        disabled={crumbs.length < 2}
        className="flex size-8 items-center justify-center rounded-md text-text-tertiary hover:bg-white/10 hover:text-white disabled:opacity-30 disabled:hover:bg-transparent"
      >
        <span className="material-icons" style={{ fontSize: 20 }}>
          arrow_upward
        </span>
      </button>
      <nav aria-label="Breadcrumbs" className="flex min-w-0 flex-1 items-center gap-1 overflow-hidden">
        {head.map((n, i) => crumb(n, i))}
        {hidden.length > 0 && (
          <span className="flex items-center gap-1">
            <Chevron />
            <CrumbMenu crumbs={hidden} onPick={setFocusNode} />
          </span>
        )}
        {tail.map((n, i) => crumb(n, crumbs.length - tail.length + i))}
      </nav>
      <div className="flex shrink-0 items-center gap-0.5 rounded-lg border border-white/10 bg-white/5 p-0.5">
        {viewButton('tree', 'account_tree', 'Tree')}
        {viewButton('large-files', 'insert_drive_file', 'Large Files', s.largeCount)}
      </div>
      {s.cached ? (
        <span className="shrink-0 rounded-full border border-orange-500/30 bg-orange-500/15 px-2.5 py-0.5 text-[11px] font-semibold text-orange-300" data-testid="status-pill">
          Cached Result
        </span>
      ) : (
        <span className="shrink-0 rounded-full border border-primary/30 bg-primary/15 px-2.5 py-0.5 text-[11px] font-semibold text-primary" data-testid="status-pill">
          Scan Complete{s.duration > 0 ? ` ${formatDuration(s.duration)}` : ''}
        </span>
      )}
    </header>
  );
}
