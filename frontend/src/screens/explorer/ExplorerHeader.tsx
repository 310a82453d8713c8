import { useCallback, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useShallow } from 'zustand/react/shallow';

import { formatDuration } from '../../lib/format';
import { appStore, useAppStore, type TreeNode } from '../../store';
import { useMenu } from '../shared/useMenu';
import { openAbove, openParent } from './leave';
import { MAX_CRUMBS, splitCrumbs } from './paths';

const WIDE = '(min-width: 1024px)';
const NARROW_CRUMBS = 2;

function useWideHeader(): boolean {
  const [wide, setWide] = useState(() => typeof window.matchMedia !== 'function' || window.matchMedia(WIDE).matches);
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const m = window.matchMedia(WIDE);
    const changed = () => setWide(m.matches);
    m.addEventListener('change', changed);
    return () => m.removeEventListener('change', changed);
  }, []);
  return wide;
}

function Chevron() {
  return (
    <span className="material-icons shrink-0 text-text-muted" style={{ fontSize: 16 }} aria-hidden="true">
      chevron_right
    </span>
  );
}

// The menu of the folders the breadcrumbs leave out. The header clips what
// overflows it, so the menu is drawn over the page at the button's place.
function CrumbMenu({ crumbs, onPick }: { crumbs: TreeNode[]; onPick: (n: TreeNode) => void }) {
  const [place, setPlace] = useState<{ left: number; top: number; maxHeight: number } | null>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLUListElement>(null);
  const open = place !== null;

  const show = () => {
    const r = buttonRef.current?.getBoundingClientRect();
    if (!r) return;
    const width = 220;
    setPlace({
      left: Math.max(8, Math.min(r.left, window.innerWidth - width - 8)),
      top: r.bottom + 4,
      maxHeight: Math.max(120, Math.min(240, window.innerHeight - r.bottom - 12)),
    });
  };
  const setOpen = useCallback((on: boolean) => {
    if (!on) setPlace(null);
  }, []);
  const { close, onKeyDown: onMenuKey } = useMenu(open, setOpen, buttonRef, menuRef, '[role=menuitem]');

  // Drawn at the button's place: a resize would leave it elsewhere.
  useEffect(() => {
    if (!open) return;
    const onAway = () => close(false);
    window.addEventListener('resize', onAway);
    return () => window.removeEventListener('resize', onAway);
  }, [open, close]);

  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        aria-label="Show hidden folders"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => (open ? close(false) : show())}
        onKeyDown={(e) => {
          if (e.key === 'ArrowDown' && !open) {
            e.preventDefault();
            show();
          }
        }}
        className="rounded px-1.5 py-0.5 text-text-tertiary hover:bg-white/10 hover:text-white"
      >
        …
      </button>
      {place &&
        createPortal(
          <ul
            ref={menuRef}
            role="menu"
            aria-label="Hidden folders"
            onKeyDown={onMenuKey}
            className="glass-panel fixed z-50 w-[220px] overflow-y-auto rounded-lg py-1 shadow-xl"
            style={{ left: place.left, top: place.top, maxHeight: place.maxHeight }}
          >
            {crumbs.map((c) => (
              <li key={c.path} role="none">
                <button
                  type="button"
                  role="menuitem"
                  title={c.path}
                  className="block w-full truncate px-3 py-1.5 text-left text-text-secondary outline-none hover:bg-white/10 focus:bg-white/10"
                  onClick={() => {
                    close(false);
                    onPick(c);
                  }}
                >
                  {c.name}
                </button>
              </li>
            ))}
          </ul>,
          document.body,
        )}
    </>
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
  const { setViewMode, reset } = appStore.getState();
  const crumbs = s.breadcrumbs;
  // A narrow header shows the first crumb and the current one, the rest in
  // the menu, so the names it shows stay readable.
  const wide = useWideHeader();
  const { head, hidden, tail } = splitCrumbs(crumbs, wide ? MAX_CRUMBS : NARROW_CRUMBS);
  const lastPath = crumbs[crumbs.length - 1]?.path;

  const crumb = (node: TreeNode, index: number) => {
    const label = index === 0 ? s.scanLabel || node.name : node.name;
    const isLast = node.path === lastPath && index === crumbs.length - 1;
    return (
      <span key={node.path} className={`flex items-center gap-1 ${isLast ? 'min-w-0 shrink-[0.25]' : 'min-w-[3.5rem] shrink'}`}>
        <Chevron />
        {isLast ? (
          <span className="min-w-0 truncate font-semibold text-white" aria-current="location" title={label}>
            {label}
          </span>
        ) : (
          <button type="button" title={label} className="min-w-0 truncate rounded px-1 text-text-tertiary hover:bg-white/10 hover:text-white" onClick={() => openAbove(node)}>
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
      title={label}
      onClick={() => setViewMode(mode)}
      className={`flex items-center gap-1.5 rounded-md px-3 py-1 text-[12px] font-medium transition-colors ${
        s.viewMode === mode ? 'bg-white/15 text-white shadow' : 'text-text-tertiary hover:text-text-secondary'
      }`}
    >
      <span className="material-icons" style={{ fontSize: 16 }} aria-hidden="true">
        {icon}
      </span>
      {/* Narrow windows keep the room for the breadcrumbs: the icon says it. */}
      <span className="max-lg:sr-only">{label}</span>
      {badge ? <span className="rounded-full bg-primary/80 px-1.5 text-[10px] leading-4 font-semibold text-white">{badge}</span> : null}
    </button>
  );

  return (
    <header className="titlebar-drag frosted-bar flex h-14 shrink-0 items-center gap-2 border-b border-white/5 bg-bg-dark/80 pr-4 pl-3 backdrop-blur" data-testid="explorer-header">
      <span className="h-6 w-px bg-white/10" aria-hidden="true" />
      <button type="button" title="Back to drives" aria-label="Back to drives" data-leaves-page onClick={reset} className="flex size-8 items-center justify-center rounded-md text-text-tertiary hover:bg-white/10 hover:text-white">
        <span className="material-icons" style={{ fontSize: 20 }} aria-hidden="true">
          home
        </span>
      </button>
      <button
        type="button"
        title="Up one level (Alt+↑)"
        aria-label="Up one level"
        onClick={openParent}
        disabled={crumbs.length < 2}
        className="flex size-8 items-center justify-center rounded-md text-text-tertiary hover:bg-white/10 hover:text-white disabled:opacity-30 disabled:hover:bg-transparent"
      >
        <span className="material-icons" style={{ fontSize: 20 }} aria-hidden="true">
          arrow_upward
        </span>
      </button>
      <nav aria-label="Breadcrumbs" className="flex min-w-0 flex-1 items-center gap-1 overflow-hidden">
        {head.map((n, i) => crumb(n, i))}
        {hidden.length > 0 && (
          <span className="flex shrink-0 items-center gap-1">
            <Chevron />
            <CrumbMenu crumbs={hidden} onPick={openAbove} />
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
