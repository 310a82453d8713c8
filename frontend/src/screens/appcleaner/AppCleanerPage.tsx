// App Cleaner: the installed applications with their size, icon, last use
// and the data they left in the Library; picked bundles and items go to the
// Trash after a review.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { invoke } from '../../bridge';
import type { PageId } from '../../frame/pages';
import { focusableIn, useFocusAfterBusy } from '../../lib/focus';
import { formatBytes, formatBytesParts } from '../../lib/format';
import { useAppStore } from '../../store';
import { BottomBar } from '../shared/BottomBar';
import { Spinner } from '../shared/Spinner';
import { AppListRow } from './AppListRow';
import { AppSortMenu } from './AppSortMenu';
import {
  cachedApps,
  clearCachedApps,
  counted,
  rowKeys,
  type Selection,
  selectedSize,
  type SortKey,
  storeCachedApps,
  toggleApp,
  toggleIn,
  toggleItem,
  uninstallPlan,
  visibleApps,
} from './listing';
import { EMPTY_APPS, type InstalledApps } from './records';
import { UninstallDialog } from './UninstallDialog';

export function AppCleanerPage({ navigate }: { navigate: (id: PageId) => void }) {
  const sidebarCollapsed = useAppStore((s) => s.sidebarCollapsed);
  const [result, setResult] = useState<InstalledApps | null>(null);
  const [loading, setLoading] = useState(true);
  const [search, setSearch] = useState('');
  const [sort, setSort] = useState<SortKey>('size');
  const [selection, setSelection] = useState<Selection>(new Map());
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [dialogOpen, setDialogOpen] = useState(false);
  const listSection = useRef<HTMLElement>(null);
  const searchField = useRef<HTMLInputElement>(null);
  // After an uninstall the list is read again: its first control, once it is back, takes the focus.
  const focusAfterUninstall = useFocusAfterBusy(loading, () =>
    listSection.current ? (focusableIn(listSection.current)[0] ?? searchField.current) : searchField.current,
  );

  const loadInstalledApps = useCallback(async (force: boolean) => {
    const cached = force ? null : cachedApps(Date.now());
    if (cached) {
      setResult(cached);
      setLoading(false);
      return;
    }
    setLoading(true);
    try {
      const reply = await invoke<InstalledApps>('scan_installed_apps');
      storeCachedApps(reply, Date.now());
      setResult(reply);
    } catch {
      setResult(EMPTY_APPS);
    }
    setLoading(false);
  }, []);

  useEffect(() => {
    void loadInstalledApps(false);
  }, [loadInstalledApps]);

  const apps = result?.apps ?? [];
  const shown = useMemo(() => visibleApps(result?.apps ?? [], search, sort), [result, search, sort]);
  const shownKeys = useMemo(() => rowKeys(shown), [shown]);
  const picked = selectedSize(apps, selection);
  const pickedParts = formatBytesParts(picked);
  const dataParts = formatBytesParts(result ? result.total_data_size : 0);
  const now = Date.now();

  return (
    <div className="@container flex min-h-full flex-col" data-testid="app-cleaner">
      <header data-bar="top" className="titlebar-drag frosted-bar sticky top-0 z-10 flex items-center justify-between gap-4 border-b border-white/5 bg-bg-dark/80 px-8 py-5 backdrop-blur">
        <div className="min-w-0">
          <h1 className="text-xl font-bold text-white">App Cleaner</h1>
          <p className="text-text-tertiary">Find and remove apps with their associated data.</p>
        </div>
        <div className="flex shrink-0 items-center gap-2">
          <label className="flex w-48 items-center gap-1.5 rounded-lg border border-white/10 bg-white/5 px-2.5 py-1.5 focus-within:border-primary/60 @3xl:w-64">
            <span className="material-icons text-text-tertiary" style={{ fontSize: 18 }} aria-hidden="true">
              search
            </span>
            <input
              ref={searchField}
              type="text"
              value={search}
              placeholder="Search apps…"
              aria-label="Search apps"
              className="min-w-0 flex-1 bg-transparent text-[13px] text-white outline-none placeholder:text-text-muted"
              onChange={(e) => setSearch(e.target.value)}
            />
          </label>
          <AppSortMenu value={sort} onChange={setSort} />
        </div>
      </header>

      <div className="flex flex-col gap-6 px-8 pt-6 pb-6">
        <div className="grid grid-cols-2 gap-5">
          <section aria-label="Total Apps" className={`relative overflow-hidden rounded-xl border border-white/10 bg-surface-dark p-5 ${loading ? 'animate-pulse' : ''}`}>
            <div className="flex items-center justify-between">
              <span className="flex items-center gap-2 text-[13px] font-medium text-text-secondary">
                <span className={`material-icons text-primary ${loading ? 'animate-pulse' : ''}`} style={{ fontSize: 18 }} aria-hidden="true">
                  apps
                </span>
                Total Apps
              </span>
              <button
                type="button"
                className="btn btn-ghost p-1!"
                title="Rescan"
                aria-label="Rescan"
                aria-disabled={loading || undefined}
                onClick={loading ? undefined : () => void loadInstalledApps(true)}
              >
                <span className={`material-icons ${loading ? 'animate-spin' : ''}`} style={{ fontSize: 18 }} aria-hidden="true">
                  refresh
                </span>
              </button>
            </div>
            <div className="mt-3 flex flex-wrap items-baseline gap-2">
              <span className="text-3xl font-bold text-white tabular-nums" data-testid="app-count">
                {loading ? '—' : apps.length}
              </span>
              {loading ? (
                <span className="flex items-center gap-1.5 text-[12px] text-text-tertiary">
                  <Spinner size={14} />
                  Scanning applications…
                </span>
              ) : (
                <span className="text-[12px] text-text-tertiary">{formatBytes(result?.total_app_size ?? 0)} in app bundles</span>
              )}
            </div>
          </section>

          <section aria-label="Associated Data" className={`relative overflow-hidden rounded-xl border border-white/10 bg-surface-dark p-5 ${loading ? 'animate-pulse' : ''}`}>
            {!loading && (result?.total_data_size ?? 0) > 0 && <div className="absolute inset-x-0 top-0 h-0.5 bg-amber-400" data-testid="data-accent" />}
            <span className="flex items-center gap-2 text-[13px] font-medium text-text-secondary">
              <span className="material-icons text-amber-400" style={{ fontSize: 18 }} aria-hidden="true">
                folder_open
              </span>
              Associated Data
            </span>
            <div className="mt-3 flex flex-wrap items-baseline gap-2">
              <span className="text-3xl font-bold text-white tabular-nums">
                {dataParts.value}
                <span className="ml-1 text-lg text-text-secondary">{dataParts.unit}</span>
              </span>
              {loading ? (
                <span className="flex items-center gap-1.5 text-[12px] text-text-tertiary">
                  <Spinner size={14} />
                  Scanning associated data…
                </span>
              ) : (
                <span className="text-[12px] text-text-tertiary">caches, preferences, and support files</span>
              )}
            </div>
          </section>
        </div>

        <section ref={listSection} aria-label="Installed Applications" className="flex flex-col gap-3">
          <h2 className="flex items-center gap-2 text-[15px] font-semibold text-white">
            Installed Applications
            <span className="flex items-center gap-1.5 text-[12px] font-normal text-text-tertiary" data-testid="list-count">
              {loading ? (
                <>
                  <Spinner size={14} />
                  Scanning…
                </>
              ) : (
                <>
                  {counted(shown.length, 'app')}
                  {search !== '' && <> matching "{search}"</>}
                </>
              )}
            </span>
          </h2>
          {loading ? (
            <div className="flex flex-col gap-2" aria-hidden="true">
              {[0, 1, 2, 3, 4, 5].map((i) => (
                <div key={i} className="h-14 animate-pulse rounded-xl bg-white/5" data-testid="row-placeholder" />
              ))}
            </div>
          ) : shown.length > 0 ? (
            <div className="max-h-[60vh] overflow-y-auto rounded-xl border border-white/10 bg-surface-dark" data-testid="app-list">
              {shown.map((app, i) => (
                <AppListRow
                  key={shownKeys[i]}
                  app={app}
                  picked={selection.get(app.app_path)}
                  open={expanded.has(app.app_path)}
                  now={now}
                  onToggleApp={() => setSelection((sel) => toggleApp(sel, app))}
                  onToggleItem={(path) => setSelection((sel) => toggleItem(sel, app, path))}
                  onToggleOpen={() => setExpanded((e) => toggleIn(e, app.app_path))}
                />
              ))}
            </div>
          ) : (
            <p className="rounded-xl border border-white/10 bg-white/[0.03] px-4 py-6 text-center text-text-tertiary">
              {search !== '' ? 'No apps match your search.' : 'No applications found.'}
            </p>
          )}
        </section>
      </div>

      <BottomBar sidebarCollapsed={sidebarCollapsed} testId="app-cleaner-bar">
        <div className="flex items-center justify-between gap-4">
          <div className="min-w-0">
            <div className="text-[11px] font-semibold tracking-wider text-text-muted">Selected for Removal</div>
            {loading ? (
              <div className="mt-1 h-7 w-28 animate-pulse rounded bg-white/10" />
            ) : (
              <div className="flex items-baseline gap-1.5" data-testid="selected-size">
                <span className="text-2xl font-bold text-white tabular-nums">{pickedParts.value}</span>
                <span className="text-lg font-semibold text-red-400">{pickedParts.unit}</span>
                {selection.size > 0 && <span className="text-[13px] text-text-tertiary">({counted(selection.size, 'app')})</span>}
              </div>
            )}
          </div>
          <div className="flex shrink-0 gap-2">
            <button type="button" className="btn btn-ghost" data-leaves-page onClick={() => navigate('dashboard')}>
              Cancel
            </button>
            <button
              type="button"
              className="btn gap-1.5 border border-red-500/40 bg-red-600/80 text-white hover:bg-red-600"
              disabled={loading || selection.size === 0}
              onClick={() => setDialogOpen(true)}
            >
              <span className="material-icons" style={{ fontSize: 18 }} aria-hidden="true">
                delete_sweep
              </span>
              Uninstall
            </button>
          </div>
        </div>
      </BottomBar>

      {dialogOpen && (
        <UninstallDialog
          plan={uninstallPlan(apps, selection)}
          onClose={() => setDialogOpen(false)}
          onDone={() => {
            focusAfterUninstall();
            setSelection(new Map());
            setDialogOpen(false);
            clearCachedApps();
            void loadInstalledApps(true);
          }}
        />
      )}
    </div>
  );
}
