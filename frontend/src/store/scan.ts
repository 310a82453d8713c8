// Starting a scan and following its progress. Only the current scan's reply
// and progress reach the store: a scan cancelled and followed by a new one
// can still answer late, and its reply must never load as the new result.
import { errorText, invoke, listen, type Unlisten } from '../bridge';
import type { AppStore } from './appStore';
import type { ScanProgress, ScanResult } from './types';

export interface ScanHooks {
  /** Clears the progress the page shows (at the start and at the end). */
  clearProgress?: () => void;
  /**
   * Called when the reply has arrived, before it loads: the page shows the
   * scan's final figures exactly and resolves once they are on screen.
   */
  showFinal?: () => Promise<void>;
}

export async function startScan(store: AppStore, path: string, useCache: boolean, hooks: ScanHooks = {}) {
  if (store.getState().isScanning) return;
  if (useCache) {
    try {
      const cached = await invoke<ScanResult | null>('get_cached_scan', { path });
      if (cached) {
        store.getState().setScanResult(cached, 0, true);
        return;
      }
    } catch {
      // Not cached after all: scan afresh.
    }
    if (store.getState().isScanning) return;
  }

  const { sessions } = store;
  const id = sessions.begin();
  store.setState({ isScanning: true, scanError: null });
  hooks.clearProgress?.();
  const { excludedPaths, scannerEngine } = store.getState();
  try {
    // Marks for measuring the scan as the page sees it, call to reply.
    mark('scan_directory:call');
    const result = await invoke<ScanResult>('scan_directory', { path, excludePaths: excludedPaths, scannerEngine });
    mark('scan_directory:reply');
    sessions.settle(id);
    const current = () => sessions.wants(id) && store.getState().isScanning;
    if (current() && hooks.showFinal) await hooks.showFinal();
    if (current()) {
      const duration = sessions.progress?.elapsed_ms ?? 0;
      sessions.end();
      store.getState().setScanResult(result, duration);
    }
  } catch (e) {
    sessions.settle(id);
    if (sessions.wants(id)) {
      sessions.end();
      const text = errorText(e);
      store.setState(text.includes('Scan cancelled') ? { isScanning: false } : { isScanning: false, scanError: text });
    }
  } finally {
    if (sessions.current === 0 || sessions.current === id) hooks.clearProgress?.();
  }
}

// Only the latest scan's marks are kept.
function mark(name: string) {
  performance.clearMarks(name);
  performance.mark(name);
}

function isProgress(p: unknown): p is ScanProgress {
  if (!p || typeof p !== 'object') return false;
  const r = p as Record<string, unknown>;
  return ['files_found', 'dirs_found', 'total_size', 'elapsed_ms'].every((k) => typeof r[k] === 'number');
}

/**
 * Subscribes to "scan-progress": each event of the current scan becomes its
 * progress record and is handed to `handler`; events of an earlier scan are
 * dropped.
 */
export function onScanProgress(store: AppStore, handler: (p: ScanProgress) => void): Promise<Unlisten> {
  return listen<unknown>('scan-progress', (payload) => {
    if (!isProgress(payload) || !store.sessions.ownsProgress()) return;
    store.sessions.progress = payload;
    handler(payload);
  });
}
