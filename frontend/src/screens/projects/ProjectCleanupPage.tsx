// Project Cleanup: searches the usual project folders under the home folder,
// plus folders the user adds, for rebuildable artefacts, and moves the picked
// ones to the Trash. The last result is reused for three minutes.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { errorText, homeDir, invoke, pickFolder } from '../../bridge';
import type { PageId } from '../../frame/pages';
import { canTakeFocus, focusableIn, useFocusAfterBusy } from '../../lib/focus';
import { formatBytes, formatBytesParts, formatDateTime } from '../../lib/format';
import { appStore, useAppStore } from '../../store';
import { readCleanResult, type CleanResult } from '../deepclean/records';
import { BottomBar } from '../shared/BottomBar';
import { ProjectArtifactsPanel } from './ProjectArtifactsPanel';
import {
  counted,
  devProjectsCache,
  EMPTY_PROJECT_LIST,
  firstErrorLine,
  readDevProjectList,
  scanRoots,
  selectedSize,
  shownProjects,
  togglePath,
  toggleProject,
  type DevProjectList,
} from './projectModel';

export const CLEAN_RESULT_MS = 5_000;

function Icon({ name, className = '', size }: { name: string; className?: string; size?: number }) {
  return (
    <span className={`material-icons ${className}`} style={size ? { fontSize: size } : undefined} aria-hidden="true">
      {name}
    </span>
  );
}

function Spinner({ className = '' }: { className?: string }) {
  return <span className={`size-3.5 animate-spin rounded-full border-2 border-white/20 ${className}`} aria-hidden="true" />;
}

const markScanDate = () => appStore.setState({ lastDevScanDate: new Date().toISOString() });

export function ProjectCleanupPage({ navigate }: { navigate: (page: PageId) => void }) {
  const lastDevScanDate = useAppStore((s) => s.lastDevScanDate);
  const sidebarCollapsed = useAppStore((s) => s.sidebarCollapsed);

  const [home, setHome] = useState('');
  const [added, setAdded] = useState<string[]>([]);
  const [result, setResult] = useState<DevProjectList | null>(null);
  const [loading, setLoading] = useState(true);
  const [cleaning, setCleaning] = useState(false);
  const [cleanResult, setCleanResult] = useState<CleanResult | null>(null);
  const [selected, setSelected] = useState<Set<string>>(() => new Set());

  const live = useRef(true);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const loadSeq = useRef(0);
  const cleaningNow = useRef(false);
  const cleanButton = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLElement>(null);
  // A clean reloads the list: the focus it took goes to Clean Selected once
  // it can be pressed again, else to the list's first control.
  const focusAfterClean = useFocusAfterBusy(loading || cleaning, () => {
    const clean = cleanButton.current;
    if (clean && canTakeFocus(clean)) return clean;
    const list = panel.current?.querySelector<HTMLElement>('[data-testid=project-list]');
    return (list && focusableIn(list)[0]) ?? (panel.current ? focusableIn(panel.current)[0] : null);
  });

  const roots = useMemo(() => scanRoots(home, added), [home, added]);
  const rootsNow = useRef(roots);
  rootsNow.current = roots;
  const addedNow = useRef(added);
  addedNow.current = added;

  const cancelHideTimer = () => {
    if (hideTimer.current !== null) clearTimeout(hideTimer.current);
    hideTimer.current = null;
  };

  const load = useCallback((force: boolean) => {
    if (!force) {
      const cached = devProjectsCache.fresh(Date.now());
      if (cached) {
        setResult(cached);
        setLoading(false);
        return;
      }
    }
    const scanPaths = rootsNow.current;
    if (scanPaths.length === 0) return;
    setLoading(true);
    // Only the latest search counts: an earlier one answering late must not
    // replace a result that already covers newly added folders.
    const seq = ++loadSeq.current;
    invoke('scan_dev_projects', { scanPaths })
      .then(readDevProjectList)
      .then(
        (list) => {
          if (seq !== loadSeq.current) return;
          devProjectsCache.store(list, Date.now());
          if (!live.current) return;
          setResult(list);
          setLoading(false);
        },
        (e) => {
          console.error('[Developer] scan_dev_projects failed:', errorText(e));
          if (seq !== loadSeq.current || !live.current) return;
          setResult(EMPTY_PROJECT_LIST);
          setLoading(false);
        },
      );
  }, []);

  useEffect(() => {
    live.current = true;
    homeDir()
      .then((h) => {
        if (live.current && typeof h === 'string') setHome(h);
      })
      .catch(() => {});
    return () => {
      live.current = false;
      cancelHideTimer();
    };
  }, []);

  // On opening and whenever the searched folders change.
  useEffect(() => {
    load(false);
    markScanDate();
  }, [roots, load]);

  const addDirectory = async () => {
    let path: string | null;
    try {
      path = await pickFolder();
    } catch {
      return;
    }
    if (!path || !live.current) return;
    if (addedNow.current.includes(path) || rootsNow.current.includes(path)) return;
    devProjectsCache.clear();
    setAdded([...addedNow.current, path]);
  };

  const clean = async () => {
    if (selected.size === 0 || cleaningNow.current) return;
    cleaningNow.current = true;
    setCleaning(true);
    try {
      const reply = readCleanResult(
        await invoke('clean_dev_items', { paths: [...selected], permanent: false }),
        'clean_dev_items',
      );
      devProjectsCache.clear();
      if (!live.current) return;
      setCleanResult(reply);
      setSelected(new Set());
      load(true);
      markScanDate();
      cancelHideTimer();
      hideTimer.current = setTimeout(() => {
        hideTimer.current = null;
        setCleanResult(null);
      }, CLEAN_RESULT_MS);
    } catch (e) {
      if (!live.current) return;
      // A failed clean stays on screen until closed.
      cancelHideTimer();
      setCleanResult({ freed_bytes: 0, cleaned_count: 0, errors: [errorText(e)] });
    } finally {
      cleaningNow.current = false;
      if (live.current) setCleaning(false);
    }
  };

  const projects = useMemo(() => shownProjects(result), [result]);
  const total = result?.total_reclaimable ?? 0;
  const figure = result ? formatBytesParts(total) : { value: '--', unit: '' };
  const selectedBytes = selectedSize(result, selected);
  const selectedFigure = formatBytesParts(selectedBytes);
  const count = selected.size;
  const dirs = result?.dirs_scanned ?? 0;
  const highlighted = !loading && total > 0;

  return (
    <div className="flex min-h-full flex-col">
      <header data-bar="top" className="titlebar-drag frosted-bar sticky top-0 z-10 flex items-center justify-between gap-4 border-b border-white/5 bg-bg-dark/80 px-8 py-5 backdrop-blur">
        <div className="min-w-0">
          <h1 className="text-xl font-bold text-white">Project Cleanup</h1>
          <p className="text-text-tertiary">Find and clean build artifacts, dependencies, and caches in your project folders.</p>
        </div>
        <div className="flex shrink-0 items-center gap-4">
          {lastDevScanDate && (
            <div className="flex flex-col items-end">
              <span className="text-[10px] font-semibold tracking-wider text-text-muted">Last Scan</span>
              <span className="font-medium text-white" data-testid="last-scan">
                {formatDateTime(lastDevScanDate)}
              </span>
            </div>
          )}
          <button
            type="button"
            title="Rescan"
            aria-label="Rescan"
            aria-busy={loading}
            aria-disabled={loading || undefined}
            onClick={loading ? undefined : () => load(true)}
            className="btn btn-ghost size-9 p-0!"
          >
            <Icon name="refresh" className={loading ? 'animate-spin' : ''} size={18} />
          </button>
        </div>
      </header>

      <div className="flex flex-col gap-6 px-8 pt-6 pb-6">
        <section
          aria-label="Summary"
          className={`card relative max-w-[28rem] ${loading ? 'scan-shimmer' : ''} ${highlighted ? 'border-orange-500/30!' : ''}`}
          data-testid="summary-card"
        >
          {highlighted && <span className="absolute inset-x-0 top-0 h-0.5 bg-orange-500/70" aria-hidden="true" />}
          <div className="flex items-center gap-2">
            <Icon name="construction" className={`text-orange-400 ${loading ? 'animate-pulse' : ''}`} />
            <h2 className="text-[15px] font-semibold text-white">Project Artifacts</h2>
          </div>
          <div className="mt-3 flex items-baseline gap-1.5">
            <span className="text-4xl font-bold text-white tabular-nums" data-testid="total-value">
              {figure.value}
            </span>
            {figure.unit && (
              <span className="text-lg font-semibold text-text-tertiary" data-testid="total-unit">
                {figure.unit}
              </span>
            )}
            {!loading && result && result.projects.length > 0 && (
              <span className="ml-3 text-text-tertiary" data-testid="project-count">
                {counted(result.projects.length, 'project')}
              </span>
            )}
          </div>
          <div className="mt-2 flex items-center gap-2 text-[12px]" data-testid="summary-status">
            {loading ? (
              <>
                <Spinner className="border-t-orange-400" />
                <span className="text-text-tertiary">Scanning projects...</span>
              </>
            ) : result && result.projects.length > 0 ? (
              <span className="text-orange-400">
                {dirs} director{dirs === 1 ? 'y' : 'ies'} scanned
              </span>
            ) : (
              <span className="text-text-tertiary">No project artifacts found</span>
            )}
          </div>
        </section>

        <ProjectArtifactsPanel
          home={home}
          roots={roots}
          projects={projects}
          loading={loading}
          selected={selected}
          onAddDirectory={() => void addDirectory()}
          onToggleProject={(p) => setSelected((s) => toggleProject(s, p))}
          onToggleArtifact={(path) => setSelected((s) => togglePath(s, path))}
          sectionRef={panel}
        />
      </div>

      <BottomBar
        sidebarCollapsed={sidebarCollapsed}
        className="flex items-center justify-between gap-4"
        testId="clean-footer"
        above={
          cleanResult && (
          <div
            role="status"
            data-testid="clean-result"
            className={`card flex max-h-32 items-start gap-3 overflow-y-auto p-4! ${
              cleanResult.errors.length === 0 ? 'border-green-500/50!' : 'border-amber-500/50!'
            }`}
          >
            <Icon
              name={cleanResult.errors.length === 0 ? 'check_circle' : 'warning'}
              className={cleanResult.errors.length === 0 ? 'text-green-400' : 'text-amber-400'}
            />
            <div className="flex min-w-0 flex-1 flex-col gap-1">
              <span className="font-semibold text-white" data-testid="freed">
                Freed {formatBytes(cleanResult.freed_bytes)}
              </span>
              <span className="text-text-tertiary">{counted(cleanResult.cleaned_count, 'item')} cleaned</span>
              {cleanResult.errors.length > 0 && (
                <span className="flex items-start gap-1.5 text-amber-300" data-testid="clean-error">
                  <Icon name="error" size={16} />
                  <span className="break-words">{firstErrorLine(cleanResult.errors)}</span>
                </span>
              )}
            </div>
            <button
              type="button"
              title="Close"
              aria-label="Close"
              className="rounded-md p-1 text-text-muted hover:bg-white/5 hover:text-white"
              onClick={() => {
                cancelHideTimer();
                setCleanResult(null);
              }}
            >
              <Icon name="close" size={18} />
            </button>
          </div>
        )
        }
      >
        <div className="flex min-w-0 flex-col">
          <span className="text-[10px] font-semibold tracking-wider text-text-muted">Selected for Cleaning</span>
          <div className="flex items-baseline gap-1.5">
            {loading ? (
              <span className="my-1 h-6 w-20 animate-pulse rounded bg-white/10" data-testid="selected-placeholder" />
            ) : (
              <span className="text-2xl font-bold text-white tabular-nums" data-testid="selected-size">
                {selectedFigure.value} <span className="text-sm font-semibold text-text-tertiary">{selectedFigure.unit}</span>
              </span>
            )}
            {count > 0 && (
              <span className="text-text-tertiary" data-testid="selected-count">
                ({counted(count, 'item')})
              </span>
            )}
          </div>
        </div>
        <div className="flex shrink-0 items-center gap-3">
          <button type="button" className="btn btn-ghost" data-leaves-page onClick={() => navigate('dashboard')}>
            Cancel
          </button>
          <button
            type="button"
            className="btn gap-2 border border-orange-400/40 bg-orange-500/90 text-white shadow-lg shadow-orange-900/30 hover:bg-orange-500"
            ref={cleanButton}
            aria-disabled={cleaning || undefined}
            disabled={!cleaning && (loading || count === 0)}
            onClick={
              cleaning
                ? undefined
                : () => {
                    focusAfterClean();
                    void clean();
                  }
            }
          >
            {cleaning && <Spinner className="border-t-white" />}
            Clean Selected
            {!cleaning && <Icon name="auto_awesome" size={18} />}
          </button>
        </div>
      </BottomBar>
    </div>
  );
}
