// The loaded scan result: header, the folder or large-file list, and the
// inspector of the selected item.
import { useEffect, useRef } from 'react';

import { firstControl, focusableIn, focusWhenLost } from '../../lib/focus';
import { appStore, useAppStore } from '../../store';
import { Inspector } from '../inspector/Inspector';
import { ExplorerHeader } from './ExplorerHeader';
import { LargeFilesView } from './LargeFilesView';
import { listFocusWanted, openParent } from './leave';
import { TreeView } from './TreeView';

export function ResultsExplorer() {
  const viewMode = useAppStore((s) => s.viewMode);
  const selected = useAppStore((s) => s.selectedNode);
  const folder = useAppStore((s) => s.focusNode?.path);
  const root = useRef<HTMLDivElement>(null);

  // The result shown after its scan, or an item gone with its inspector
  // (deleted, excluded, closed): the list, or its empty state, takes the
  // focus the page lost.
  useEffect(() => {
    const el = root.current;
    if (!el) return;
    return focusWhenLost(() => firstControl(el), 1000);
  }, [selected]);

  // A folder opened from above: its list takes the focus, wherever it was.
  useEffect(() => {
    if (!listFocusWanted()) return;
    const list = root.current?.querySelector<HTMLElement>('[data-testid=item-scroll]');
    const first = list && (list.querySelector<HTMLElement>('[role=listbox]') ?? focusableIn(list)[0]);
    first?.focus();
  }, [folder]);

  useEffect(() => {
    // Command-Up; Alt-Up too, since desktops here keep the Super key for themselves.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'ArrowUp' || !(e.metaKey || e.altKey)) return;
      if (appStore.getState().breadcrumbs.length < 2) return;
      e.preventDefault();
      openParent();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return (
    <div ref={root} className="flex h-full flex-col overflow-hidden" data-testid="results-explorer">
      <ExplorerHeader />
      <div className="flex min-h-0 flex-1">
        <div className="flex w-3/5 min-w-0 flex-col border-r border-white/5">
          {viewMode === 'tree' ? <TreeView /> : <LargeFilesView />}
        </div>
        <div className="flex w-2/5 min-w-0 flex-col">
          <Inspector />
        </div>
      </div>
    </div>
  );
}
