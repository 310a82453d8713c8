// The start page: volumes, recent scans and a status bar; starts scans and
// shows their progress over the whole window.
import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { useShallow } from 'zustand/react/shallow';
import { createStore, type StoreApi } from 'zustand/vanilla';

import { errorText, invoke, pickFolder } from '../../bridge';
import { platformText } from '../../lib/aiPrompt';
import { keepInView } from '../../lib/focus';
import { startPageDrawn } from '../../frame/reveal';
import { appStore, useAppStore, type ScanProgress } from '../../store';
import { onScanProgress, startScan } from '../../store/scan';
import { DriveCard, DriveCardPlaceholder } from './DriveCard';
import { driveDisplayName, pathLabel, readDrives, type DriveInfo } from './drives';
import { FullDiskAccessNotice } from './FullDiskAccessNotice';
import { RecentScans } from './RecentScans';
import { ScanOverlay } from './ScanOverlay';
import { takeStartupFacts } from './startupFacts';
import { useOnOverlayFrames } from './useEased';
import { StatusBar } from './StatusBar';

const text = (v: unknown) => (typeof v === 'string' ? v : '');

/**
 * The volumes and versions. What the calls sent at start have answered by the
 * first render is drawn at once; the rest is filled in as it comes.
 */
function useStartupFacts() {
  const [facts] = useState(takeStartupFacts);
  const [first] = useState(() => ({
    drives: facts.drives.outcome,
    osVersion: facts.osVersion.outcome,
    version: facts.version.outcome,
  }));
  const [drives, setDrives] = useState<DriveInfo[]>(() => (first.drives?.ok ? readDrives(first.drives.value) : []));
  const [drivesSettled, setDrivesSettled] = useState(first.drives !== null);
  const [osVersion, setOsVersion] = useState(() => (first.osVersion?.ok ? text(first.osVersion.value) : ''));
  const [version, setVersion] = useState(() => (first.version?.ok ? text(first.version.value) : ''));
  const [pending, setPending] = useState(() => Object.values(first).filter((o) => o === null).length);
  useEffect(() => {
    let live = true;
    const settled = () => live && setPending((n) => n - 1);
    const follow = (
      name: keyof typeof first,
      what: string,
      take: (value: unknown) => void,
      done?: () => void,
    ) => {
      const outcome = first[name];
      if (outcome) {
        if (!outcome.ok) console.error(`[dashboard] ${what} failed:`, errorText(outcome.error));
        return;
      }
      facts[name].promise
        .then((value) => live && take(value))
        .catch((e) => console.error(`[dashboard] ${what} failed:`, errorText(e)))
        .finally(() => {
          if (live) done?.();
          settled();
        });
    };
    follow('drives', 'list_drives', (v) => setDrives(readDrives(v)), () => setDrivesSettled(true));
    follow('osVersion', 'get_os_version', (v) => typeof v === 'string' && setOsVersion(v));
    follow('version', 'app version', (v) => typeof v === 'string' && setVersion(v));
    return () => {
      live = false;
    };
  }, [facts, first]);
  // Runs once the cards and the versions are in the document.
  useEffect(() => {
    if (pending === 0) startPageDrawn();
  }, [pending]);
  return { drives, drivesSettled, osVersion, version };
}

/** Resolves once the next frame has been painted (or after 100 ms when no frame comes). */
function afterNextPaint(): Promise<void> {
  return new Promise((resolve) => {
    requestAnimationFrame(() => setTimeout(resolve, 0));
    setTimeout(resolve, 100);
  });
}

/** `exact`: the scan has answered and its final figures are to be shown as they are. */
type ProgressFeed = StoreApi<{ progress: ScanProgress | null; exact: boolean }>;

/**
 * The latest progress of the running scan, while the page is shown. It lives
 * in a store of its own that only the overlay reads, so ten events a second
 * (and the final figures) draw the overlay and not the whole page.
 */
function useScanProgress() {
  const [feed] = useState<ProgressFeed>(() => createStore(() => ({ progress: null, exact: false })));
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    onScanProgress(appStore, (progress) => feed.setState({ progress }))
      .then((s) => (gone ? s() : (stop = s)))
      .catch(() => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, [feed]);
  return feed;
}

function LiveScanOverlay({ feed }: { feed: ProgressFeed }) {
  const exact = useStore(feed, (f) => f.exact);
  const progress = useOnOverlayFrames(
    useStore(feed, (f) => f.progress),
    exact,
  );
  return <ScanOverlay progress={progress} exact={exact} onCancel={cancelScan} />;
}

const cancelScan = () => appStore.getState().cancelScan();

/**
 * The overlay while a scan runs. It follows the store's scanning flag itself,
 * so that a scan's start and end do not render the whole dashboard again.
 */
function ScanOverlayWhileScanning({ feed }: { feed: ProgressFeed }) {
  const scanning = useAppStore((st) => st.isScanning);
  return scanning ? <LiveScanOverlay feed={feed} /> : null;
}

export function Dashboard() {
  const s = useAppStore(
    useShallow((st) => ({
      scanError: st.scanError,
      scanHistory: st.scanHistory,
      hasAcknowledgedFullDiskAccess: st.hasAcknowledgedFullDiskAccess,
      showNetworkDrives: st.showNetworkDrives,
      sidebarCollapsed: st.sidebarCollapsed,
    })),
  );
  const { drives, drivesSettled, osVersion, version } = useStartupFacts();
  const progressFeed = useScanProgress();
  const [noticeOpen, setNoticeOpen] = useState(false);
  const [settingsOpened, setSettingsOpened] = useState(false);
  const errorCard = useRef<HTMLDivElement>(null);

  // The error stands below the table: on a small window it is scrolled into
  // view, or a click on a Recent Scan whose folder is gone would seem to do nothing.
  useEffect(() => {
    const el = errorCard.current;
    const area = el?.closest('main');
    if (el && area) keepInView(el, area);
  }, [s.scanError]);

  const scan = (path: string, label: string, useCache: boolean) => {
    if (appStore.getState().isScanning) return;
    appStore.getState().setScanLabel(label);
    void startScan(appStore, path, useCache, {
      clearProgress: () => progressFeed.setState({ progress: null, exact: false }),
      showFinal: () => {
        progressFeed.setState({ exact: true });
        return afterNextPaint();
      },
    });
  };

  const scanFolder = async () => {
    if (appStore.getState().isScanning) return;
    let path: string | null;
    try {
      path = await pickFolder();
    } catch (e) {
      console.error('[dashboard] folder picker failed:', errorText(e));
      return;
    }
    if (path) scan(path, pathLabel(path), false);
  };

  const scanVolume = (d: DriveInfo) => {
    if (platformText().startsWith('Mac') && d.mount_point === '/' && !appStore.getState().hasAcknowledgedFullDiskAccess) {
      setNoticeOpen(true);
      return;
    }
    scan(d.mount_point, driveDisplayName(d), false);
  };

  const scanStartupAnyway = () => {
    appStore.getState().setHasAcknowledgedFullDiskAccess(true);
    setNoticeOpen(false);
    const root = drives.find((d) => d.mount_point === '/');
    scan('/', root ? driveDisplayName(root) : 'Macintosh HD', false);
  };

  const openSettings = () => {
    invoke('open_full_disk_access_settings')
      .then(() => setSettingsOpened(true))
      .catch((e) => appStore.getState().setScanError(errorText(e)));
  };

  const hasNetwork = drives.some((d) => d.is_network);
  const shown = drives.filter((d) => !d.is_network || s.showNetworkDrives);

  return (
    <div className="flex min-h-full flex-col">
      <header data-bar="top" className="titlebar-drag frosted-bar sticky top-0 z-10 flex items-center justify-between border-b border-white/5 bg-bg-dark/80 px-8 py-5 backdrop-blur">
        <div>
          <h1 className="text-xl font-bold text-white">Dashboard</h1>
          <p className="text-text-tertiary">Overview of your system storage and recent activities.</p>
        </div>
        <button type="button" className="btn btn-primary gap-2" onClick={() => void scanFolder()}>
          <span className="material-icons" style={{ fontSize: 18 }} aria-hidden="true">
            folder_open
          </span>
          Scan Folder
        </button>
      </header>

      <div className="flex flex-col gap-6 px-8 pt-6 pb-6">
        <section className="flex flex-col gap-3" aria-label="Volumes">
          {drivesSettled && hasNetwork && (
            <div className="flex justify-end">
              <button
                type="button"
                aria-pressed={s.showNetworkDrives}
                onClick={() => appStore.getState().setShowNetworkDrives(!s.showNetworkDrives)}
                className={`flex items-center gap-1.5 rounded-full border px-3 py-1 text-[12px] font-medium transition-colors ${
                  s.showNetworkDrives
                    ? 'border-purple-500/40 bg-purple-500/20 text-purple-200'
                    : 'border-white/10 bg-white/5 text-text-tertiary hover:text-text-secondary'
                }`}
              >
                <span className="material-icons" style={{ fontSize: 16 }} aria-hidden="true">
                  language
                </span>
                NAS Drives
              </button>
            </div>
          )}
          <div className="grid grid-cols-1 gap-5 md:grid-cols-2 lg:grid-cols-3">
            {drivesSettled
              ? shown.map((d) => <DriveCard key={d.mount_point} drive={d} onClick={() => scanVolume(d)} />)
              : [0, 1].map((i) => <DriveCardPlaceholder key={i} />)}
          </div>
        </section>

        {s.scanHistory.length > 0 && (
          <RecentScans
            history={s.scanHistory}
            onOpen={(e) => scan(e.path, pathLabel(e.path), true)}
            onClear={() => appStore.getState().clearScanHistory()}
          />
        )}

        {s.scanError && (
          <div ref={errorCard} role="alert" className="card border-red-500/50! bg-red-500/10! text-red-300" data-testid="scan-error">
            <div className="flex items-start gap-2">
              <span className="material-icons text-red-400" aria-hidden="true">error_outline</span>
              <span className="break-words whitespace-pre-wrap">{s.scanError}</span>
            </div>
          </div>
        )}
      </div>

      <StatusBar
        drives={shown}
        lastScanDate={s.scanHistory[0]?.date ?? null}
        osVersion={osVersion}
        appVersion={version}
        sidebarCollapsed={s.sidebarCollapsed}
      />

      <ScanOverlayWhileScanning feed={progressFeed} />
      {noticeOpen && (
        <FullDiskAccessNotice
          settingsOpened={settingsOpened}
          onClose={() => setNoticeOpen(false)}
          onScan={scanStartupAnyway}
          onOpenSettings={openSettings}
        />
      )}
    </div>
  );
}
