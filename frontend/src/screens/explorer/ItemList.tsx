// The list frame both views share: a column head, a virtual list of 48 px
// rows over size bars, and a foot.
import { useVirtualizer } from '@tanstack/react-virtual';
import { useEffect, useId, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';

import { formatBytes } from '../../lib/format';
import { sizeColour } from '../../lib/fileTypes';
import type { TreeNode } from '../../store';
import { FileGlyph } from './FileGlyph';

export const ROW_HEIGHT = 48;
export const OVERSCAN = 10;

export interface ItemRow {
  key: string;
  node: TreeNode;
  type: string;
  subtitle?: string;
  hiddenSpace?: boolean;
}

interface Props {
  label: string;
  /** Shown instead of the rows when there are none. */
  emptyView?: ReactNode;
  /** A new value starts the list at its top (another folder, another view). */
  scrollKey: string;
  rows: ItemRow[];
  selectedPath: string | null;
  onSelect: (node: TreeNode) => void;
  onOpen?: (node: TreeNode) => void;
  empty: string;
  foot: ReactNode;
}

/** Bars are measured against the largest row, wherever it stands. */
export function barReference(rows: ItemRow[]): number {
  return rows.reduce((m, r) => Math.max(m, r.node.size), 0) || 1;
}

export function ItemList({ label, emptyView, scrollKey, rows, selectedPath, onSelect, onOpen, empty, foot }: Props) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: OVERSCAN,
    getItemKey: (i) => rows[i].key,
  });
  const reference = barReference(rows);

  // One Tab stop: the list itself; the selected row is its active option.
  const listId = useId();
  const [focused, setFocused] = useState(false);
  const active = selectedPath === null ? -1 : rows.findIndex((r) => r.node.path === selectedPath);
  // Another folder starts at its top, or at the row chosen as it opened.
  const activeNow = useRef(active);
  activeNow.current = active;
  useEffect(() => {
    if (activeNow.current >= 0) virtualizer.scrollToIndex(activeNow.current, { align: 'auto' });
    else scrollRef.current?.scrollTo?.({ top: 0 });
  }, [scrollKey, virtualizer]);
  const moveTo = (i: number) => {
    const to = Math.max(0, Math.min(rows.length - 1, i));
    onSelect(rows[to].node);
    virtualizer.scrollToIndex(to, { align: 'auto' });
  };
  const onKey = (e: KeyboardEvent) => {
    if (rows.length === 0) return;
    const keys: Record<string, () => void> = {
      ArrowDown: () => moveTo(active + 1),
      ArrowUp: () => moveTo(active < 0 ? 0 : active - 1),
      Home: () => moveTo(0),
      End: () => moveTo(rows.length - 1),
      ' ': () => moveTo(active < 0 ? 0 : active),
      Enter: () => {
        if (active >= 0) onOpen?.(rows[active].node);
      },
    };
    const act = keys[e.key];
    if (!act || e.altKey || e.metaKey || e.ctrlKey) return;
    e.preventDefault();
    act();
  };

  return (
    <div className="flex min-h-0 min-w-0 flex-1 flex-col" data-focus-region>
      <div className="flex h-10 shrink-0 items-center border-b border-white/5 px-4 text-[11px] font-semibold tracking-wide text-text-muted">
        <span className="flex-1">File Name</span>
        <span className="w-32 text-right max-lg:w-24">Size</span>
        <span className="w-24 text-right max-lg:w-20">Type</span>
      </div>
      <div ref={scrollRef} className="relative min-h-0 flex-1 overflow-y-auto" data-testid="item-scroll">
        {rows.length === 0 ? (
          // What replaces the rows takes the focus an emptied list had.
          <div tabIndex={-1} data-first-control className="h-full outline-none focus-visible:ring-2 focus-visible:ring-primary/60 focus-visible:ring-inset" data-testid="list-empty">
            {emptyView ?? <div className="flex h-full items-center justify-center text-text-muted">{empty}</div>}
          </div>
        ) : (
          <div
            role="listbox"
            aria-label={label}
            tabIndex={0}
            data-first-control
            aria-activedescendant={active >= 0 ? `${listId}-${active}` : undefined}
            onKeyDown={onKey}
            onFocus={() => setFocused(true)}
            onBlur={() => setFocused(false)}
            className="relative w-full outline-none"
            style={{ height: virtualizer.getTotalSize() }}
          >
            {virtualizer.getVirtualItems().map((v) => {
              const row = rows[v.index];
              const { node } = row;
              const selected = v.index === active;
              const ring = selected && focused ? 'ring-2 ring-primary' : 'ring-1 ring-primary/70';
              // A focused list with nothing selected marks the row Down would select.
              const cursor = focused && active < 0 && v.index === 0 ? 'ring-1 ring-primary/60 ring-inset' : '';
              return (
                <div
                  key={v.key}
                  id={`${listId}-${v.index}`}
                  role="option"
                  aria-selected={selected}
                  data-path={node.path}
                  onClick={() => onSelect(node)}
                  onDoubleClick={() => onOpen?.(node)}
                  className={`absolute left-0 flex w-full items-center overflow-hidden px-4 ${
                    selected ? `bg-white/10 ${ring} ring-inset` : `hover:bg-white/5 ${cursor}`
                  }`}
                  style={{ top: 0, height: ROW_HEIGHT, transform: `translateY(${v.start}px)` }}
                >
                  <div
                    className="absolute inset-y-1 left-0 rounded-r transition-[width] duration-500"
                    style={{
                      width: `${(node.size / reference) * 100}%`,
                      background: `linear-gradient(to right, ${sizeColour(node.size, 0.25)}, ${sizeColour(node.size, 0.12)})`,
                    }}
                    aria-hidden="true"
                  />
                  <div className="relative flex min-w-0 flex-1 items-center gap-3">
                    <FileGlyph name={node.name} isDir={node.is_dir} />
                    <div className="flex min-w-0 flex-col">
                      <span className={`truncate ${row.hiddenSpace ? 'text-purple-300/70 italic' : 'text-text-secondary'}`}>
                        {node.name}
                      </span>
                      {row.subtitle && <span className="truncate text-[11px] text-text-muted">{row.subtitle}</span>}
                    </div>
                  </div>
                  <span className="relative w-32 shrink-0 text-right font-mono text-[12px] max-lg:w-24" style={{ color: sizeColour(node.size, 0.9) }}>
                    {formatBytes(node.size)}
                  </span>
                  <span className="relative w-24 shrink-0 truncate text-right text-[12px] text-text-muted max-lg:w-20">{row.type}</span>
                </div>
              );
            })}
          </div>
        )}
      </div>
      <div className="flex h-10 shrink-0 items-center gap-2 border-t border-white/5 px-4 text-[12px] text-text-muted" data-testid="list-foot">
        {foot}
      </div>
    </div>
  );
}
