// The page's one state store: the settings and scan history persisted in
// local storage as "tessaly-storage", the scan result being explored, and the
// operations every screen calls. Changes are synchronous; replies of the
// program are applied to the state of the moment they arrive.
import { create } from 'zustand';
import { persist, type PersistStorage, type StorageValue } from 'zustand/middleware';

import { errorText, invoke } from '../bridge';
import { logInfo, logWarn } from '../lib/log';
import { buildBreadcrumbs, findNode, pruneNode, replaceChildren, withHiddenSpace } from './tree';
import type { LargeFile, ScanHistoryEntry, ScanProgress, ScanResult, TreeNode, ViewMode } from './types';

export const STORAGE_KEY = 'tessaly-storage';
export const STORAGE_VERSION = 0;

export interface PersistedState {
  scanHistory: ScanHistoryEntry[];
  excludedPaths: string[];
  minSizeThreshold: number;
  enabledAiEngines: string[];
  aiConsentAlways: string[];
  scannerEngine: string;
  devContextMenu: boolean;
  developerMode: boolean;
  hasAcknowledgedFullDiskAccess: boolean;
  colorTheme: string;
  sidebarCollapsed: boolean;
  hiddenSettingsUnlocked: boolean;
  lastDeepCleanDate: string | null;
  lastDevScanDate: string | null;
  showNetworkDrives: boolean;
  showSoftwareCaches: boolean;
}

export interface TransientState {
  scanRoot: TreeNode | null;
  isScanning: boolean;
  scanError: string | null;
  scanLabel: string | null;
  scanDurationMs: number;
  isCachedResult: boolean;
  focusNode: TreeNode | null;
  breadcrumbs: TreeNode[];
  selectedNode: TreeNode | null;
  largeFiles: LargeFile[];
  viewMode: ViewMode;
  /** The focused folder whose children the program no longer holds (its cache was emptied or expired). */
  unloadedFolder: string | null;
}

export interface AppActions {
  setScanResult(result: ScanResult, durationMs: number, cached?: boolean): void;
  setFocusNode(node: TreeNode): void;
  navigateUp(): void;
  setSelectedNode(node: TreeNode | null): void;
  setViewMode(mode: ViewMode): void;
  setScanLabel(label: string | null): void;
  setIsScanning(scanning: boolean): void;
  setScanError(error: string | null): void;
  expandNode(path: string): Promise<void>;
  removeNode(path: string, size: number): void;
  cancelScan(): void;
  reset(): void;
  clearScanHistory(): void;
  addExcludedPath(path: string): void;
  removeExcludedPath(path: string): void;
  resetExcludedPaths(): void;
  addAiConsentAlways(id: string): void;
  setMinSizeThreshold(bytes: number): void;
  setEnabledAiEngines(ids: string[]): void;
  setScannerEngine(engine: string): void;
  setDevContextMenu(on: boolean): void;
  setDeveloperMode(on: boolean): void;
  setHasAcknowledgedFullDiskAccess(on: boolean): void;
  setColorTheme(theme: string): void;
  setSidebarCollapsed(on: boolean): void;
  setHiddenSettingsUnlocked(on: boolean): void;
  setShowNetworkDrives(on: boolean): void;
  setShowSoftwareCaches(on: boolean): void;
}

export type AppState = PersistedState & TransientState & AppActions;

export function defaultScannerEngine(platform: string): string {
  return platform.startsWith('Mac') ? 'bulk-attrs' : 'parallel';
}

export function persistedDefaults(platform: string): PersistedState {
  return {
    scanHistory: [],
    excludedPaths: [],
    minSizeThreshold: 0,
    enabledAiEngines: ['claude', 'chatgpt', 'perplexity'],
    aiConsentAlways: [],
    scannerEngine: defaultScannerEngine(platform),
    devContextMenu: false,
    developerMode: false,
    hasAcknowledgedFullDiskAccess: false,
    colorTheme: 'graphite',
    sidebarCollapsed: false,
    hiddenSettingsUnlocked: false,
    lastDeepCleanDate: null,
    lastDevScanDate: null,
    showNetworkDrives: false,
    showSoftwareCaches: false,
  };
}

export const transientInitial = (): TransientState => ({
  scanRoot: null,
  isScanning: false,
  scanError: null,
  scanLabel: null,
  scanDurationMs: 0,
  isCachedResult: false,
  focusNode: null,
  breadcrumbs: [],
  selectedNode: null,
  largeFiles: [],
  viewMode: 'tree',
  unloadedFolder: null,
});

/** The persisted fields of `s`, in the order of the stored record. */
export function persistedOf(s: PersistedState): PersistedState {
  return {
    scanHistory: s.scanHistory,
    excludedPaths: s.excludedPaths,
    minSizeThreshold: s.minSizeThreshold,
    enabledAiEngines: s.enabledAiEngines,
    aiConsentAlways: s.aiConsentAlways,
    scannerEngine: s.scannerEngine,
    devContextMenu: s.devContextMenu,
    developerMode: s.developerMode,
    hasAcknowledgedFullDiskAccess: s.hasAcknowledgedFullDiskAccess,
    colorTheme: s.colorTheme,
    sidebarCollapsed: s.sidebarCollapsed,
    hiddenSettingsUnlocked: s.hiddenSettingsUnlocked,
    lastDeepCleanDate: s.lastDeepCleanDate,
    lastDevScanDate: s.lastDevScanDate,
    showNetworkDrives: s.showNetworkDrives,
    showSoftwareCaches: s.showSoftwareCaches,
  };
}

// ---- reading a stored record ---------------------------------------------

const isString = (v: unknown): v is string => typeof v === 'string';
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function stringList(v: unknown): string[] | undefined {
  return Array.isArray(v) ? v.filter(isString) : undefined;
}

function historyEntry(v: unknown): ScanHistoryEntry | undefined {
  if (!v || typeof v !== 'object') return undefined;
  const e = v as Record<string, unknown>;
  if (!isString(e.id) || !isString(e.path) || !isString(e.date) || !isNumber(e.size)) return undefined;
  return {
    id: e.id,
    path: e.path,
    date: e.date,
    size: e.size,
    duration_ms: isNumber(e.duration_ms) ? e.duration_ms : 0,
    status: 'completed',
  };
}

// Each persisted key's reader: the usable value, or undefined to keep the
// default. A stored value of the wrong type must not reach the screens.
const readers: { [K in keyof PersistedState]: (v: unknown) => PersistedState[K] | undefined } = {
  scanHistory: (v) =>
    Array.isArray(v) ? v.map(historyEntry).filter((e): e is ScanHistoryEntry => e !== undefined) : undefined,
  excludedPaths: stringList,
  minSizeThreshold: (v) => (isNumber(v) && v >= 0 ? v : undefined),
  enabledAiEngines: stringList,
  aiConsentAlways: stringList,
  scannerEngine: (v) => (isString(v) ? v : undefined),
  devContextMenu: (v) => (typeof v === 'boolean' ? v : undefined),
  developerMode: (v) => (typeof v === 'boolean' ? v : undefined),
  hasAcknowledgedFullDiskAccess: (v) => (typeof v === 'boolean' ? v : undefined),
  colorTheme: (v) => (isString(v) ? v : undefined),
  sidebarCollapsed: (v) => (typeof v === 'boolean' ? v : undefined),
  hiddenSettingsUnlocked: (v) => (typeof v === 'boolean' ? v : undefined),
  lastDeepCleanDate: (v) => (v === null || isString(v) ? v : undefined),
  lastDevScanDate: (v) => (v === null || isString(v) ? v : undefined),
  showNetworkDrives: (v) => (typeof v === 'boolean' ? v : undefined),
  showSoftwareCaches: (v) => (typeof v === 'boolean' ? v : undefined),
};

/** The stored state laid over the current one, one level deep, key by key. */
export function mergeStored<S extends PersistedState>(stored: unknown, current: S): S {
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return current;
  const record = stored as Record<string, unknown>;
  const next = { ...current };
  for (const key of Object.keys(readers) as (keyof PersistedState)[]) {
    if (!(key in record)) continue;
    const value = readers[key](record[key]);
    if (value === undefined) {
      console.warn(`[store] stored "${key}" has the wrong type; using its default`);
      continue;
    }
    (next as PersistedState)[key] = value as never;
  }
  return next;
}

/**
 * Local storage behind the store. A missing or full storage never breaks a
 * state change: the store keeps working in memory and says so in the console.
 */
export function recordStorage(getStorage: () => Storage): PersistStorage<PersistedState> {
  return {
    getItem(name) {
      let text: string | null;
      try {
        text = getStorage().getItem(name);
      } catch (e) {
        console.warn(`[store] local storage unavailable; settings live in memory only: ${errorText(e)}`);
        return null;
      }
      if (text === null) return null;
      let record: unknown;
      try {
        record = JSON.parse(text);
      } catch {
        console.warn(`[store] "${name}" is not valid JSON; using the defaults`);
        return null;
      }
      if (!record || typeof record !== 'object') {
        console.warn(`[store] "${name}" is not a stored record; using the defaults`);
        return null;
      }
      const { version, state } = record as { version?: unknown; state?: unknown };
      if (version !== STORAGE_VERSION) {
        console.error(`[store] "${name}" has version ${JSON.stringify(version)}, expected ${STORAGE_VERSION}; using the defaults`);
        return null;
      }
      return { state: state as PersistedState, version: STORAGE_VERSION };
    },
    setItem(name, value: StorageValue<PersistedState>) {
      try {
        getStorage().setItem(name, JSON.stringify({ state: value.state, version: value.version }));
      } catch (e) {
        console.warn(`[store] settings not saved: ${errorText(e)}`);
      }
    },
    removeItem(name) {
      try {
        getStorage().removeItem(name);
      } catch (e) {
        console.warn(`[store] settings not removed: ${errorText(e)}`);
      }
    },
  };
}

// ---- replies that must not land in a newer state ------------------------

/**
 * Scan sessions. Only the current session's reply and progress count: a
 * cancelled scan's late reply, and progress events while an earlier scan's
 * call is still out, belong to that earlier scan.
 */
export class ScanSessions {
  current = 0;
  private last = 0;
  private outstanding = new Set<number>();
  /** The current scan's last progress record. */
  progress: ScanProgress | null = null;

  begin(): number {
    const id = ++this.last;
    this.current = id;
    this.progress = null;
    this.outstanding.add(id);
    return id;
  }
  settle(id: number) {
    this.outstanding.delete(id);
  }
  end() {
    this.current = 0;
    this.progress = null;
  }
  wants(id: number): boolean {
    return id !== 0 && id === this.current;
  }
  /** Whether a progress event arriving now belongs to the current scan. */
  ownsProgress(): boolean {
    if (this.current === 0) return false;
    for (const id of this.outstanding) if (id < this.current) return false;
    return true;
  }
}

function uuid(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export interface StoreOptions {
  storage?: () => Storage;
  platform?: string;
  now?: () => Date;
}

function platformText(): string {
  try {
    return typeof navigator !== 'undefined' ? navigator.platform ?? '' : '';
  } catch {
    return '';
  }
}

export function createAppStore(options: StoreOptions = {}) {
  const platform = options.platform ?? platformText();
  const now = options.now ?? (() => new Date());
  const getStorage = options.storage ?? (() => window.localStorage);
  const sessions = new ScanSessions();
  // Bumped whenever another result, or none, is loaded, so a folder's
  // children fetched for an earlier result are dropped on arrival.
  let resultGeneration = 0;

  const store = create<AppState>()(
    persist(
      (set, get) => ({
        ...persistedDefaults(platform),
        ...transientInitial(),

        setScanResult(result, durationMs, cached = false) {
          const root = withHiddenSpace(result);
          resultGeneration++;
          const update: Partial<AppState> = {
            scanRoot: root,
            largeFiles: Array.isArray(result.large_files) ? result.large_files : [],
            scanDurationMs: durationMs,
            isCachedResult: cached,
            focusNode: root,
            breadcrumbs: [root],
            isScanning: false,
            scanError: null,
            viewMode: 'tree',
            unloadedFolder: null,
          };
          if (!cached) {
            const entry: ScanHistoryEntry = {
              id: uuid(),
              path: root.path,
              date: now().toISOString(),
              size: root.size,
              duration_ms: durationMs,
              status: 'completed',
            };
            update.scanHistory = [entry, ...get().scanHistory.filter((e) => e.path !== root.path)];
          }
          set(update);
        },

        setFocusNode(node) {
          const root = get().scanRoot;
          if (!root) return;
          set({ focusNode: node, breadcrumbs: buildBreadcrumbs(root, node.path), selectedNode: null, unloadedFolder: null });
        },

        navigateUp() {
          const crumbs = get().breadcrumbs;
          if (crumbs.length >= 2) get().setFocusNode(crumbs[crumbs.length - 2]);
        },

        setSelectedNode: (node) => set({ selectedNode: node }),
        setViewMode: (mode) => set({ viewMode: mode, selectedNode: null }),
        setScanLabel: (label) => set({ scanLabel: label }),
        setIsScanning: (scanning) => set({ isScanning: scanning }),
        setScanError: (error) => set({ scanError: error }),

        async expandNode(path) {
          const root = get().scanRoot;
          if (!root) {
            logWarn('[expandNode] no scanRoot');
            return;
          }
          const generation = resultGeneration;
          let children: TreeNode[] | null;
          try {
            children = await invoke<TreeNode[] | null>('get_node_children', { scanRoot: root.path, nodePath: path });
          } catch (e) {
            logWarn(`[expandNode] invoke failed: ${errorText(e)}`);
            return;
          }
          const count = Array.isArray(children) ? String(children.length) : 'null';
          logInfo(`[expandNode] nodePath=${path} returned=${count}`);
          const current = get().scanRoot;
          // Another result (or none) was loaded meanwhile: these children are not its.
          if (!current || generation !== resultGeneration || current.path !== root.path) return;
          if (!Array.isArray(children)) {
            // The program no longer holds this scan: the folder is not empty,
            // its contents are just not here. Open it and say so.
            logWarn(`[expandNode] no children for ${path} — the scan is no longer loaded`);
            const folder = findNode(current, path);
            if (!folder) return;
            set({ focusNode: folder, breadcrumbs: buildBreadcrumbs(current, path), selectedNode: null, unloadedFolder: path });
            return;
          }
          if (children.length === 0) {
            logWarn(`[expandNode] empty result for ${path} — cache may have expired`);
            return;
          }
          const tree = replaceChildren(current, path, children);
          const folder = findNode(tree, path);
          if (!folder) logWarn(`[expandNode] could not find node after insert: ${path}`);
          set({
            scanRoot: tree,
            focusNode: folder ?? get().focusNode,
            breadcrumbs: folder ? buildBreadcrumbs(tree, folder.path) : get().breadcrumbs,
            selectedNode: null,
            unloadedFolder: null,
          });
        },

        removeNode(path, size) {
          const { scanRoot, focusNode, largeFiles } = get();
          if (!scanRoot) return;
          const tree = pruneNode(scanRoot, path, size);
          const focus = (focusNode && findNode(tree, focusNode.path)) || tree;
          set({
            scanRoot: tree,
            focusNode: focus,
            breadcrumbs: buildBreadcrumbs(tree, focus.path),
            selectedNode: null,
            largeFiles: largeFiles.filter((f) => f.path !== path),
          });
        },

        cancelScan() {
          sessions.end();
          invoke('cancel_scan').catch(() => {});
          set({ isScanning: false });
        },

        reset() {
          resultGeneration++;
          sessions.end();
          set(transientInitial());
        },

        clearScanHistory: () => set({ scanHistory: [] }),
        addExcludedPath(path) {
          const list = get().excludedPaths;
          if (!list.includes(path)) set({ excludedPaths: [...list, path] });
        },
        removeExcludedPath: (path) => set({ excludedPaths: get().excludedPaths.filter((p) => p !== path) }),
        resetExcludedPaths: () => set({ excludedPaths: [] }),
        addAiConsentAlways(id) {
          const list = get().aiConsentAlways;
          if (!list.includes(id)) set({ aiConsentAlways: [...list, id] });
        },
        setMinSizeThreshold: (bytes) => set({ minSizeThreshold: bytes }),
        setEnabledAiEngines: (ids) => set({ enabledAiEngines: ids }),
        setScannerEngine: (engine) => set({ scannerEngine: engine }),
        setDevContextMenu: (on) => set({ devContextMenu: on }),
        setDeveloperMode: (on) => set({ developerMode: on }),
        setHasAcknowledgedFullDiskAccess: (on) => set({ hasAcknowledgedFullDiskAccess: on }),
        setColorTheme: (theme) => set({ colorTheme: theme }),
        setSidebarCollapsed: (on) => set({ sidebarCollapsed: on }),
        setHiddenSettingsUnlocked: (on) => set({ hiddenSettingsUnlocked: on }),
        setShowNetworkDrives: (on) => set({ showNetworkDrives: on }),
        setShowSoftwareCaches: (on) => set({ showSoftwareCaches: on }),
      }),
      {
        name: STORAGE_KEY,
        version: STORAGE_VERSION,
        storage: recordStorage(getStorage),
        partialize: (s) => persistedOf(s),
        merge: (stored, current) => mergeStored(stored, current),
      },
    ),
  );
  return Object.assign(store, { sessions });
}

export type AppStore = ReturnType<typeof createAppStore>;
