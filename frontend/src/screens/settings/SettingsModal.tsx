// The settings dialog: updates, theme, size filter, AI assistants, the
// exclusions and the developer switches. Every choice is a persisted field of
// the store, so it applies at once and survives a restart.
import { useEffect, useRef, useState, type ReactNode } from 'react';

import { confirmDialog, invoke, pickFolder } from '../../bridge';
import type { Updater } from '../../frame/useUpdater';
import { useFocusAfterBusy } from '../../lib/focus';
import { formatBytes } from '../../lib/format';
import { STORAGE_KEY, useAppStore } from '../../store';
import { Modal } from '../shared/Modal';
import { ScrollRegion } from '../shared/ScrollRegion';
import { useExclusionPresets } from './exclusionPresets';

export const THEMES = [
  { id: 'graphite', label: 'Graphite', swatch: '#1e1e1e' },
  { id: 'navy', label: 'Navy', swatch: '#101922' },
] as const;

export const MIN_SIZES = [
  { label: 'None', bytes: 0 },
  { label: '1 MB', bytes: 1_000_000 },
  { label: '10 MB', bytes: 10_000_000 },
  { label: '100 MB', bytes: 100_000_000 },
  { label: '500 MB', bytes: 500_000_000 },
  { label: '1 GB', bytes: 1_000_000_000 },
  { label: '5 GB', bytes: 5_000_000_000 },
] as const;

export const AI_ENGINES = [
  { id: 'claude', label: 'Claude', icon: 'auto_awesome', color: 'text-orange-400' },
  { id: 'chatgpt', label: 'ChatGPT', icon: 'smart_toy', color: 'text-green-400' },
  { id: 'perplexity', label: 'Perplexity', icon: 'travel_explore', color: 'text-purple-400' },
] as const;

export const SCANNER_ENGINES = [
  { id: 'parallel', tooltip: 'Parallel walker (cross-platform)' },
  { id: 'bulk-attrs', tooltip: 'Bulk attributes (macOS optimized)' },
] as const;

// Five Control releases, each within this long of the previous one, flip
// the Debug section.
export const DEBUG_RELEASES = 5;
export const DEBUG_RESET_MS = 1000;

function Section({ title, text, action, children }: { title: string; text: string; action?: ReactNode; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3" aria-label={title}>
      <div>
        <div className="flex items-center justify-between gap-2">
          <h3 className="text-[13px] font-semibold text-white">{title}</h3>
          {action}
        </div>
        <p className="text-text-tertiary">{text}</p>
      </div>
      {children}
    </section>
  );
}

function choiceClass(selected: boolean, accent: 'primary' | 'yellow' = 'primary') {
  const on = accent === 'yellow' ? 'border-yellow-400 bg-yellow-400/15 text-white' : 'border-primary bg-primary/15 text-white';
  return `flex items-center gap-2 rounded-lg border px-3 py-1.5 transition-colors ${
    selected ? on : 'border-border-dark bg-surface-darker text-text-secondary hover:text-white'
  }`;
}

function Switch({ on, accent = 'primary' }: { on: boolean; accent?: 'primary' | 'yellow' }) {
  const track = on ? (accent === 'yellow' ? 'bg-yellow-400' : 'bg-primary') : 'bg-gray-600';
  return (
    <span aria-hidden="true" className={`relative inline-block h-[18px] w-8 shrink-0 rounded-full transition-colors ${track}`}>
      <span className={`absolute top-[2px] size-[14px] rounded-full bg-white shadow transition-all ${on ? 'left-[16px]' : 'left-[2px]'}`} />
    </span>
  );
}

// What has arrived of the update, against the total once the server said it.
export function downloadProgressText(downloaded: number, total: number): string {
  return total > 0 ? `${formatBytes(downloaded)} of ${formatBytes(total)}` : `${formatBytes(downloaded)} received`;
}

function DownloadProgress({ downloaded, total }: { downloaded: number; total: number }) {
  const percent = total > 0 ? Math.min(100, (downloaded / total) * 100) : 0;
  return (
    <div className="flex min-w-0 flex-1 flex-col gap-1">
      <div className="flex items-baseline justify-between gap-2">
        <span className="animate-pulse text-primary">Downloading...</span>
        <span className="text-text-tertiary tabular-nums" data-testid="download-progress">
          {downloadProgressText(downloaded, total)}
        </span>
      </div>
      {total > 0 && (
        <div
          role="progressbar"
          aria-label="Update download"
          aria-valuemin={0}
          aria-valuemax={total}
          aria-valuenow={Math.min(downloaded, total)}
          className="h-1.5 overflow-hidden rounded-full bg-surface-darker"
        >
          <div className="h-full rounded-full bg-primary" style={{ width: `${percent}%` }} />
        </div>
      )}
    </div>
  );
}

function UpdatesSection({ updater }: { updater: Updater }) {
  const { status } = updater;
  const busy = status === 'checking' || status === 'downloading';
  const checkButton = useRef<HTMLButtonElement>(null);
  // Off while checking, not disabled: it keeps the focus inside the dialog.
  const focusAfterCheck = useFocusAfterBusy(busy, () => checkButton.current);
  return (
    <Section title="App Updates" text="Brenvik checks for updates automatically on launch.">
      <div className="flex min-w-0 flex-wrap items-center gap-3">
        <button
          ref={checkButton}
          type="button"
          className="btn btn-ghost"
          aria-disabled={busy || undefined}
          onClick={() => {
            if (busy) return;
            focusAfterCheck();
            void updater.checkForUpdate(false);
          }}
        >
          {status === 'checking' ? 'Checking...' : 'Check for Updates'}
        </button>
        {status === 'available' && (
          <button
            type="button"
            className="btn max-w-full bg-green-600 text-white [overflow-wrap:anywhere] hover:bg-green-500"
            onClick={() => void updater.downloadAndInstall()}
          >
            {`Update to v${updater.version ?? ''}`}
          </button>
        )}
        {status === 'downloading' && <DownloadProgress downloaded={updater.downloaded} total={updater.total} />}
        {status === 'ready' && (
          <button type="button" className="btn bg-green-600 text-white hover:bg-green-500" onClick={() => void updater.restartApp()}>
            Restart to Update
          </button>
        )}
        {/* The whole text, wrapped on its own line: a reason is often long. */}
        {status === 'error' && (
          <p className="min-w-0 basis-full whitespace-pre-wrap text-red-400 [overflow-wrap:anywhere]" title={updater.error ?? ''} data-testid="update-error">
            {updater.error || 'Check failed'}
          </p>
        )}
      </div>
    </Section>
  );
}

function ThemeSection() {
  const colorTheme = useAppStore((s) => s.colorTheme);
  const setColorTheme = useAppStore((s) => s.setColorTheme);
  return (
    <Section title="Theme" text="Choose a color theme for the app.">
      <div className="flex flex-wrap gap-2">
        {THEMES.map((t) => (
          <button key={t.id} type="button" aria-pressed={colorTheme === t.id} onClick={() => setColorTheme(t.id)} className={choiceClass(colorTheme === t.id)}>
            <span className="size-3 rounded-full border border-white/20" style={{ background: t.swatch }} />
            {t.label}
          </button>
        ))}
      </div>
    </Section>
  );
}

function MinSizeSection() {
  const threshold = useAppStore((s) => s.minSizeThreshold);
  const setThreshold = useAppStore((s) => s.setMinSizeThreshold);
  return (
    <Section title="Minimum Size Filter" text="Hide files and folders smaller than the selected size.">
      <div className="flex flex-wrap gap-2">
        {MIN_SIZES.map((m) => (
          <button key={m.label} type="button" aria-pressed={threshold === m.bytes} onClick={() => setThreshold(m.bytes)} className={choiceClass(threshold === m.bytes)}>
            {m.label}
          </button>
        ))}
      </div>
      {threshold > 0 && <p className="text-text-tertiary">{`Showing only items ≥ ${formatBytes(threshold)}`}</p>}
    </Section>
  );
}

function AiSection() {
  const enabled = useAppStore((s) => s.enabledAiEngines);
  const setEnabled = useAppStore((s) => s.setEnabledAiEngines);
  const toggle = (id: string) => setEnabled(enabled.includes(id) ? enabled.filter((e) => e !== id) : [...enabled, id]);
  return (
    <Section title="AI Assistants" text="Choose which AI assistants to show in the Inspector panel.">
      <div className="flex flex-col gap-2">
        {AI_ENGINES.map((e) => {
          const on = enabled.includes(e.id);
          return (
            <button
              key={e.id}
              type="button"
              role="switch"
              aria-checked={on}
              onClick={() => toggle(e.id)}
              className={`flex w-full items-center gap-3 rounded-lg border border-border-dark bg-surface-darker px-3 py-2 text-left transition-opacity ${on ? '' : 'opacity-50'}`}
            >
              <span className={`material-icons text-[18px] ${on ? e.color : 'text-gray-500'}`} aria-hidden="true">{e.icon}</span>
              <span className="flex-1 text-white">{e.label}</span>
              <Switch on={on} />
            </button>
          );
        })}
      </div>
    </Section>
  );
}

function SystemExclusionsSection() {
  const [paths, setPaths] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    invoke<string[]>('get_default_excludes').then(
      (list) => {
        if (live && Array.isArray(list)) setPaths(list.filter((p) => typeof p === 'string'));
      },
      (e) => console.error('Failed to load default exclusions:', e),
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <Section title="System Exclusions" text="OS system volumes excluded by default to prevent double-counting. These cannot be removed.">
      <ScrollRegion label="System Exclusions" className="max-h-40 overflow-y-auto">
        <ul className="flex flex-col gap-1" data-testid="system-exclusions">
          {paths.map((p) => (
            <li key={p} className="flex items-center gap-2 rounded-md bg-surface-darker px-3 py-1.5 opacity-60">
              <span className="material-icons text-[16px] text-text-muted" aria-hidden="true">lock</span>
              <span className="truncate font-mono text-[12px]" title={p}>
                {p}
              </span>
            </li>
          ))}
        </ul>
      </ScrollRegion>
    </Section>
  );
}

function CustomExclusionsSection() {
  const excluded = useAppStore((s) => s.excludedPaths);
  const add = useAppStore((s) => s.addExcludedPath);
  const remove = useAppStore((s) => s.removeExcludedPath);
  const reset = useAppStore((s) => s.resetExcludedPaths);
  const presets = useExclusionPresets();
  const [typed, setTyped] = useState('');

  const addTyped = () => {
    const path = typed.trim();
    if (!path) return;
    add(path);
    setTyped('');
  };
  const browse = async () => {
    try {
      const chosen = await pickFolder();
      if (chosen) add(chosen);
    } catch (e) {
      console.error('Folder picker failed:', e);
    }
  };

  return (
    <Section
      title="Custom Exclusions"
      text="Additional folders to skip during scans."
      action={
        excluded.length > 0 && (
          <button type="button" className="text-[12px] text-text-tertiary hover:text-white" onClick={reset}>
            Clear all
          </button>
        )
      }
    >
      <div className="flex flex-wrap gap-2">
        {presets
          .filter((p) => !excluded.includes(p.path))
          .map((p) => (
            <button
              key={p.label}
              type="button"
              title={p.path}
              onClick={() => add(p.path)}
              className="rounded-full border border-border-dark bg-surface-darker px-3 py-1 text-[12px] text-text-secondary hover:text-white"
            >
              {`+ ${p.label}`}
            </button>
          ))}
      </div>
      <div className="flex gap-2">
        <input
          type="text"
          value={typed}
          aria-label="Path to exclude"
          placeholder="/path/to/exclude"
          onChange={(e) => setTyped(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') addTyped();
          }}
          className="min-w-0 flex-1 rounded-lg border border-border-dark bg-surface-darker px-3 py-1.5 font-mono text-[12px] text-white outline-none placeholder:text-text-muted focus:border-primary"
        />
        <button type="button" className="btn btn-ghost" onClick={addTyped}>
          Add
        </button>
        <button type="button" aria-label="Browse for folder" className="btn btn-ghost" onClick={() => void browse()}>
          <span className="material-icons text-[18px]" aria-hidden="true">folder_open</span>
        </button>
      </div>
      <ul className="flex max-h-40 flex-col gap-1 overflow-y-auto" data-testid="custom-exclusions">
        {excluded.length === 0 ? (
          <li className="px-3 py-1.5 text-text-muted">No custom exclusions added.</li>
        ) : (
          excluded.map((p) => (
            <li key={p} className="group flex items-center gap-2 rounded-md bg-surface-darker px-3 py-1.5">
              <span className="material-icons text-[16px] text-text-tertiary" aria-hidden="true">folder_off</span>
              <span className="min-w-0 flex-1 truncate font-mono text-[12px] text-white" title={p}>
                {p}
              </span>
              {/* Hidden by its opacity alone, so that Tab still reaches it and shows it. */}
              <button
                type="button"
                aria-label={`Remove ${p}`}
                onClick={() => remove(p)}
                className="text-text-tertiary opacity-0 group-hover:opacity-100 group-focus-within:opacity-100 hover:text-white"
              >
                <span className="material-icons text-[16px]" aria-hidden="true">close</span>
              </button>
            </li>
          ))
        )}
      </ul>
    </Section>
  );
}

function DeveloperSection() {
  const on = useAppStore((s) => s.developerMode);
  const set = useAppStore((s) => s.setDeveloperMode);
  return (
    <Section
      title="Developer Mode"
      text="Show Project Cleanup in the sidebar to find and clean build artifacts like node_modules, target/, and other project dependencies."
    >
      <button
        type="button"
        role="switch"
        aria-checked={on}
        onClick={() => set(!on)}
        className="flex w-full items-center gap-3 rounded-lg border border-border-dark bg-surface-darker px-3 py-2 text-left"
      >
        <span className={`material-icons text-[18px] ${on ? 'text-indigo-400' : 'text-gray-500'}`} aria-hidden="true">terminal</span>
        <span className="flex-1 text-white">Project Cleanup</span>
        <Switch on={on} />
      </button>
    </Section>
  );
}

function DebugSection() {
  const contextMenu = useAppStore((s) => s.devContextMenu);
  const setContextMenu = useAppStore((s) => s.setDevContextMenu);
  const engine = useAppStore((s) => s.scannerEngine);
  const setEngine = useAppStore((s) => s.setScannerEngine);

  const clearStorage = async () => {
    let yes = false;
    try {
      yes = await confirmDialog('Clear all app data? The app will reload.');
    } catch (e) {
      console.error('Confirmation failed:', e);
    }
    if (!yes) return;
    localStorage.removeItem(STORAGE_KEY);
    window.location.reload();
  };
  const openLogs = () => invoke('open_log_dir').catch((e) => console.error('Failed to open the logs folder:', e));

  return (
    <section className="flex flex-col gap-3 border-t border-yellow-400/20 pt-5" aria-label="Debug">
      <h3 className="flex items-center gap-2 text-[13px] font-semibold text-yellow-400">
        <span className="material-icons text-[18px]" aria-hidden="true">bug_report</span>
        Debug
      </h3>
      <button
        type="button"
        role="switch"
        aria-checked={contextMenu}
        onClick={() => setContextMenu(!contextMenu)}
        className="flex w-full items-center gap-3 rounded-lg border border-border-dark bg-surface-darker px-3 py-2 text-left"
      >
        <span className="flex-1 text-white">Right-click context menu</span>
        <Switch on={contextMenu} accent="yellow" />
      </button>
      <div className="flex flex-wrap gap-2">
        <button type="button" className="btn gap-1.5 border border-red-500/40 bg-red-500/10 text-red-400 hover:bg-red-500/20" onClick={() => void clearStorage()}>
          <span className="material-icons text-[18px]" aria-hidden="true">delete_forever</span>
          Clear local storage
        </button>
        <button type="button" className="btn btn-ghost gap-1.5" onClick={() => void openLogs()}>
          <span className="material-icons text-[18px]" aria-hidden="true">folder_open</span>
          Open logs folder
        </button>
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <span className="text-text-tertiary">Scanner engine</span>
        {SCANNER_ENGINES.map((e) => (
          <button key={e.id} type="button" title={e.tooltip} aria-pressed={engine === e.id} onClick={() => setEngine(e.id)} className={choiceClass(engine === e.id, 'yellow')}>
            {e.id}
          </button>
        ))}
      </div>
    </section>
  );
}

/** Counts Control releases while mounted; five quick ones flip the Debug section. */
function useDebugGesture() {
  const count = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    const cancel = () => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
    };
    const onKeyUp = (e: KeyboardEvent) => {
      if (e.key !== 'Control') return;
      cancel();
      count.current += 1;
      if (count.current >= DEBUG_RELEASES) {
        count.current = 0;
        const s = useAppStore.getState();
        s.setHiddenSettingsUnlocked(!s.hiddenSettingsUnlocked);
        return;
      }
      timer.current = setTimeout(() => {
        count.current = 0;
        timer.current = null;
      }, DEBUG_RESET_MS);
    };
    window.addEventListener('keyup', onKeyUp);
    return () => {
      window.removeEventListener('keyup', onKeyUp);
      cancel();
    };
  }, []);
}

export function SettingsModal({ onClose, updater }: { onClose: () => void; updater: Updater }) {
  const debugShown = useAppStore((s) => s.hiddenSettingsUnlocked);
  useDebugGesture();

  return (
    <Modal onClose={onClose} width="36rem" label="Settings">
      <div className="flex items-center border-b border-border-dark px-6 py-4">
        <h2 className="flex-1 text-base font-semibold text-white">Settings</h2>
        <button type="button" aria-label="Close settings" className="text-text-tertiary hover:text-white" onClick={onClose}>
          <span className="material-icons" aria-hidden="true">close</span>
        </button>
      </div>
      <div className="flex max-h-[70vh] flex-col gap-7 overflow-y-auto px-6 py-5">
        <UpdatesSection updater={updater} />
        <ThemeSection />
        <MinSizeSection />
        <AiSection />
        <SystemExclusionsSection />
        <CustomExclusionsSection />
        <DeveloperSection />
        {debugShown && <DebugSection />}
      </div>
      <div className="flex justify-end border-t border-border-dark px-6 py-3">
        <button type="button" className="btn btn-primary" onClick={onClose}>
          Done
        </button>
      </div>
    </Modal>
  );
}
