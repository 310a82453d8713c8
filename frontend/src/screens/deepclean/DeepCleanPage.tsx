// Deep Clean: the Trash, the system junk and, on request, the software
// caches, each category selectable; the chosen items go to the Trash.
import { useRef, useState, type ReactNode, type Ref } from 'react';
import { useShallow } from 'zustand/react/shallow';

import type { PageId } from '../../frame/pages';
import { useFocusAfterBusy } from '../../lib/focus';
import { formatBytes, formatBytesParts, formatDateTime } from '../../lib/format';
import { appStore, useAppStore } from '../../store';
import { BottomBar } from '../shared/BottomBar';
import { Spinner } from '../shared/Spinner';
import { Switch } from '../shared/Switch';
import { CategoryRow } from './CategoryRow';
import { EmptyTrashDialog } from './EmptyTrashDialog';
import { allIn, itemCount, junkFigure, listedCategories, reclaimable, toggleAll, toggleOne } from './listing';
import type { CleanResult } from './records';
import { JunkCard, TrashCard } from './SummaryCards';
import { useDeepClean } from './useDeepClean';

export function DeepCleanPage({ navigate }: { navigate: (id: PageId) => void }) {
  const s = useAppStore(
    useShallow((st) => ({
      lastDeepCleanDate: st.lastDeepCleanDate,
      sidebarCollapsed: st.sidebarCollapsed,
      showSoftwareCaches: st.showSoftwareCaches,
    })),
  );
  const dc = useDeepClean(s.showSoftwareCaches);
  const [dialogOpen, setDialogOpen] = useState(false);
  const listRef = useRef<HTMLElement>(null);
  const bannerClose = useRef<HTMLButtonElement>(null);
  // After a clean the focus goes to its result: the lists come back all
  // selected, and a second Enter on Clean Selected would clean what the user
  // had turned off.
  const focusAfterClean = useFocusAfterBusy(dc.cleaning, () => bannerClose.current);

  const listed = listedCategories(dc.junkList, dc.softwareList, s.showSoftwareCaches);
  const junkTotal = junkFigure(listed);
  const toClean = reclaimable(listed, dc.selected);
  const everySelected = allIn(listed, dc.selected);
  const everyExpanded = allIn(listed, dc.expanded);

  return (
    <div className="@container flex min-h-full flex-col" data-testid="deep-clean">
      <header data-bar="top" className="titlebar-drag frosted-bar sticky top-0 z-10 flex items-center justify-between gap-4 border-b border-white/5 bg-bg-dark/80 px-8 py-5 backdrop-blur">
        <div className="min-w-0">
          <h1 className="text-xl font-bold text-white">Deep Clean</h1>
          <p className="text-text-tertiary">Find and remove caches, logs, and trash.</p>
        </div>
        {s.lastDeepCleanDate && (
          <div className="hidden shrink-0 flex-col items-end @3xl:flex" data-testid="last-scan">
            <span className="text-[10px] font-semibold tracking-wider text-text-muted">Last Scan</span>
            <span className="font-medium text-white">{formatDateTime(s.lastDeepCleanDate)}</span>
          </div>
        )}
      </header>

      <div className="flex flex-col gap-6 px-8 pt-6 pb-6">
        <div className="grid grid-cols-1 gap-5 @3xl:grid-cols-2">
          <TrashCard
            info={dc.trashInfo}
            loading={dc.trashLoading}
            onRefresh={() => void dc.loadTrash(true)}
            onEmpty={() => setDialogOpen(true)}
          />
          <JunkCard
            hasList={dc.junkList !== null}
            total={junkTotal}
            listedCount={listed.length}
            loading={dc.junkLoading}
            onRefresh={() => void dc.loadJunk(true)}
            onReview={() => listRef.current?.scrollIntoView({ behavior: 'smooth', block: 'start' })}
          />
        </div>

        <section ref={listRef} aria-label="Quick Clean Selection" aria-busy={dc.junkLoading} className="flex scroll-mt-24 flex-col gap-3">
          <div className="flex flex-wrap items-center justify-between gap-2">
            <h2 className="flex items-center gap-2 text-[15px] font-semibold text-white">
              Quick Clean Selection
              {dc.junkLoading && (
                <span className="flex items-center gap-1.5 text-[12px] font-normal text-text-tertiary">
                  <Spinner size={14} />
                  Scanning…
                </span>
              )}
            </h2>
            {!dc.junkLoading && listed.length > 0 && (
              <div className="flex gap-2">
                <button
                  type="button"
                  className="btn btn-ghost gap-1.5 px-3! py-1! text-[12px]"
                  onClick={() => dc.setExpanded((e) => toggleAll(listed, e))}
                >
                  <span className="material-icons" style={{ fontSize: 16 }} aria-hidden="true">
                    {everyExpanded ? 'unfold_less' : 'unfold_more'}
                  </span>
                  {everyExpanded ? 'Collapse All' : 'Expand All'}
                </button>
                <button
                  type="button"
                  className="btn btn-ghost px-3! py-1! text-[12px]"
                  onClick={() => dc.setSelected((sel) => toggleAll(listed, sel))}
                >
                  {everySelected ? 'Deselect All' : 'Select All'}
                </button>
              </div>
            )}
          </div>

          {dc.junkLoading ? (
            <div className="flex flex-col gap-2" aria-hidden="true">
              {[0, 1, 2, 3].map((i) => (
                <div key={i} className="h-16 animate-pulse rounded-xl bg-white/5" data-testid="row-placeholder" />
              ))}
            </div>
          ) : listed.length > 0 ? (
            <div className="flex flex-col gap-2">
              {listed.map((c) => (
                <CategoryRow
                  key={c.id}
                  category={c}
                  selected={dc.selected.has(c.id)}
                  expanded={dc.expanded.has(c.id)}
                  onToggleSelected={() => dc.setSelected((sel) => toggleOne(sel, c.id))}
                  onToggleExpanded={() => dc.setExpanded((e) => toggleOne(e, c.id))}
                />
              ))}
            </div>
          ) : (
            <p className="rounded-xl border border-white/10 bg-white/[0.03] px-4 py-6 text-center text-text-tertiary">
              No junk files found.
            </p>
          )}

          <SoftwareCachesRow
            on={s.showSoftwareCaches}
            loading={dc.softwareLoading}
            onChange={(on) => appStore.getState().setShowSoftwareCaches(on)}
          />
        </section>
      </div>

      <CleanBar
        banner={dc.cleanResult && <CleanBanner result={dc.cleanResult} onClose={dc.dismissResult} closeRef={bannerClose} />}
        sidebarCollapsed={s.sidebarCollapsed}
        loading={dc.junkLoading}
        bytes={toClean}
        cleaning={dc.cleaning}
        canClean={!dc.junkLoading && dc.selected.size > 0 && !dc.cleaning}
        onCancel={() => navigate('dashboard')}
        onClean={() => {
          focusAfterClean();
          void dc.clean(listed);
        }}
      />

      {dialogOpen && dc.trashInfo && (
        <EmptyTrashDialog
          info={dc.trashInfo}
          onClose={() => setDialogOpen(false)}
          onEmptied={() => {
            setDialogOpen(false);
            dc.trashEmptied();
          }}
        />
      )}
    </div>
  );
}

function SoftwareCachesRow({ on, loading, onChange }: { on: boolean; loading: boolean; onChange: (on: boolean) => void }) {
  return (
    <div className="flex items-center gap-3 rounded-xl border border-dashed border-white/15 px-4 py-3" data-testid="software-caches">
      <span className="flex size-10 shrink-0 items-center justify-center rounded-lg bg-white/5">
        <span className="material-icons text-text-tertiary" style={{ fontSize: 22 }} aria-hidden="true">
          extension
        </span>
      </span>
      <div className="flex min-w-0 flex-1 flex-col">
        <span className="font-semibold text-white">Software Caches</span>
        <span className="text-[12px] text-text-tertiary">Scan caches from development, creative, and productivity apps</span>
      </div>
      {loading && <Spinner size={16} label="Scanning software caches" />}
      <Switch checked={on} onChange={onChange} label="Software Caches" />
    </div>
  );
}

function CleanBanner({ result, onClose, closeRef }: { result: CleanResult; onClose: () => void; closeRef: Ref<HTMLButtonElement> }) {
  const ok = result.errors.length === 0;
  return (
    <div
      role="status"
      data-testid="clean-banner"
      className={`flex max-h-32 items-start overflow-y-auto gap-3 rounded-xl border px-4 py-3 ${
        ok ? 'border-emerald-500/40 bg-emerald-500/10' : 'border-amber-500/40 bg-amber-500/10'
      }`}
    >
      <span className={`material-icons ${ok ? 'text-emerald-400' : 'text-amber-400'}`} aria-hidden="true">{ok ? 'check_circle' : 'warning'}</span>
      <div className="flex min-w-0 flex-1 flex-col gap-0.5">
        <span className="font-semibold text-white">Freed {formatBytes(result.freed_bytes)}</span>
        <span className="text-text-secondary">{itemCount(result.cleaned_count)} cleaned</span>
        {!ok && (
          <span className="flex items-start gap-1.5 text-[12px] text-amber-200" data-testid="clean-error">
            <span className="material-icons" style={{ fontSize: 16 }} aria-hidden="true">
              error
            </span>
            <span className="min-w-0 break-words">
              {result.errors[0]}
              {result.errors.length > 1 && ` (+${result.errors.length - 1} more)`}
            </span>
          </span>
        )}
      </div>
      <button ref={closeRef} type="button" aria-label="Close" className="shrink-0 rounded text-text-tertiary hover:text-white" onClick={onClose}>
        <span className="material-icons" style={{ fontSize: 18 }} aria-hidden="true">
          close
        </span>
      </button>
    </div>
  );
}

interface BarProps {
  banner: ReactNode;
  sidebarCollapsed: boolean;
  loading: boolean;
  bytes: number;
  cleaning: boolean;
  canClean: boolean;
  onCancel: () => void;
  onClean: () => void;
}

function CleanBar({ banner, sidebarCollapsed, loading, bytes, cleaning, canClean, onCancel, onClean }: BarProps) {
  const figure = formatBytesParts(bytes);
  return (
    <BottomBar sidebarCollapsed={sidebarCollapsed} testId="clean-bar" above={banner} className="flex items-center justify-between gap-4">
      <div className="flex min-w-0 flex-col">
        <span className="text-[10px] font-semibold tracking-wider text-text-muted">Total Reclaimable Space</span>
        {loading ? (
          <span className="mt-1 h-6 w-24 animate-pulse rounded bg-white/10" data-testid="reclaimable-placeholder" />
        ) : (
          <span className="flex items-baseline gap-1.5" data-testid="reclaimable">
            <span className="text-2xl font-bold text-white tabular-nums">{figure.value}</span>
            <span className="font-semibold text-text-tertiary">{figure.unit}</span>
          </span>
        )}
      </div>
      <div className="flex shrink-0 gap-2">
        <button type="button" className="btn btn-ghost" data-leaves-page onClick={onCancel}>
          Cancel
        </button>
        {/* Off while it cleans, not disabled: it keeps the focus until the result takes it.
            The lists come back all selected: a lost focus is never handed to it. */}
        <button
          type="button"
          className="btn btn-primary min-w-[150px] gap-2"
          data-focus-skip
          aria-disabled={cleaning || undefined}
          disabled={!cleaning && !canClean}
          onClick={cleaning ? undefined : onClean}
        >
          {cleaning ? (
            <Spinner size={18} label="Cleaning" className="text-white" />
          ) : (
            <>
              <span className="material-icons" style={{ fontSize: 18 }} aria-hidden="true">
                auto_awesome
              </span>
              Clean Selected
            </>
          )}
        </button>
      </div>
    </BottomBar>
  );
}
