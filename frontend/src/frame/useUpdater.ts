// The updater's state for the settings: a silent check at launch, a check on
// request, download and install with progress, and the restart.
import { useCallback, useEffect, useRef, useState } from 'react';

import {
  checkUpdate,
  downloadAndInstall as bridgeDownloadAndInstall,
  errorText,
  restartApp as bridgeRestart,
  type UpdateHandle,
} from '../bridge';

export const DISMISSED_UPDATE_KEY = 'tessaly-dismissed-update';

export type UpdaterStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'error';

export interface UpdaterState {
  status: UpdaterStatus;
  version: string | null;
  body: string | null;
  error: string | null;
  downloaded: number;
  total: number;
}

export interface Updater extends UpdaterState {
  checkForUpdate(silent: boolean): Promise<void>;
  downloadAndInstall(): Promise<void>;
  restartApp(): Promise<void>;
}

function storedDismissed(): string | null {
  try {
    return window.localStorage.getItem(DISMISSED_UPDATE_KEY);
  } catch {
    return null;
  }
}

const AT_ONCE = Promise.resolve();

/**
 * The updater's state and actions. With `launchCheck` a silent check runs
 * once, when `launchAfter` has settled: at launch, the window is shown first.
 */
export function useUpdater(launchCheck: boolean, launchAfter: Promise<unknown> = AT_ONCE): Updater {
  const [state, setState] = useState<UpdaterState>({
    status: 'idle',
    version: null,
    body: null,
    error: null,
    downloaded: 0,
    total: 0,
  });
  const statusRef = useRef<UpdaterStatus>('idle');
  const update = useRef<UpdateHandle | null>(null);

  const patch = useCallback((p: Partial<UpdaterState>) => {
    if (p.status) statusRef.current = p.status;
    setState((s) => ({ ...s, ...p }));
  }, []);

  const checkForUpdate = useCallback(
    async (silent: boolean) => {
      if (statusRef.current === 'downloading' || statusRef.current === 'ready') return;
      patch({ status: 'checking', error: null });
      try {
        const found = await checkUpdate();
        if (!found) {
          patch({ status: 'idle' });
        } else if (silent && storedDismissed() === found.version) {
          update.current = null;
          patch({ status: 'idle' });
        } else {
          update.current = found;
          patch({ status: 'available', version: found.version, body: found.body ?? null });
        }
      } catch (e) {
        if (silent) patch({ status: 'idle' });
        else patch({ status: 'error', error: errorText(e) });
      }
    },
    [patch],
  );

  const downloadAndInstall = useCallback(async () => {
    const held = update.current;
    if (!held) return;
    patch({ status: 'downloading', downloaded: 0, total: 0 });
    try {
      await bridgeDownloadAndInstall(held, (p) => {
        if (p.event === 'Started') {
          const n = p.data?.contentLength;
          if (typeof n === 'number' && n > 0) setState((s) => ({ ...s, total: n }));
        } else if (p.event === 'Progress') {
          const n = p.data?.chunkLength;
          if (typeof n === 'number') setState((s) => ({ ...s, downloaded: s.downloaded + n }));
        }
      });
      try {
        window.localStorage.removeItem(DISMISSED_UPDATE_KEY);
      } catch {
        // Nothing stored to clear.
      }
      patch({ status: 'ready' });
    } catch (e) {
      patch({ status: 'error', error: errorText(e) });
    }
  }, [patch]);

  // A refused restart leaves the program running as it is; the page says
  // why, and a new check may fetch the update again.
  const restartApp = useCallback(async () => {
    console.log('[updater] relaunch requested');
    try {
      await bridgeRestart();
    } catch (e) {
      console.error('[updater] relaunch failed:', e);
      patch({ status: 'error', error: errorText(e) });
    }
  }, [patch]);

  const launched = useRef(false);
  useEffect(() => {
    if (!launchCheck || launched.current) return;
    launched.current = true;
    const check = () => void checkForUpdate(true);
    launchAfter.then(check, check);
  }, [launchCheck, launchAfter, checkForUpdate]);

  return { ...state, checkForUpdate, downloadAndInstall, restartApp };
}
