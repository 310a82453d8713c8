import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { STORAGE_KEY, createAppStore, persistedDefaults } from '../../src/store/appStore';
import type { ScanResult } from '../../src/store/types';
import { deferred, dir, file, installBridge, memoryStorage } from './helpers';

const PERSISTED_KEYS = [
  'scanHistory', 'excludedPaths', 'minSizeThreshold', 'enabledAiEngines', 'aiConsentAlways',
  'scannerEngine', 'devContextMenu', 'developerMode', 'hasAcknowledgedFullDiskAccess', 'colorTheme',
  'sidebarCollapsed', 'hiddenSettingsUnlocked', 'lastDeepCleanDate', 'lastDevScanDate',
  'showNetworkDrives', 'showSoftwareCaches',
];

function storeWith(record?: unknown, platform = 'Linux x86_64') {
  const storage = memoryStorage(record === undefined ? {} : { [STORAGE_KEY]: typeof record === 'string' ? record : JSON.stringify(record) });
  const store = createAppStore({ storage: () => storage as unknown as Storage, platform, now: () => new Date('2025-01-05T15:07:00.000Z') });
  const stored = () => JSON.parse(storage.getItem(STORAGE_KEY)!);
  return { store, storage, stored };
}

const result = (path: string, size: number, hidden = 0, extra: Partial<ScanResult> = {}): ScanResult => ({
  tree: dir(path, size, [dir(`${path}/a`, size)]),
  large_files: [],
  hidden_space: hidden,
  ...extra,
});

beforeEach(() => {
  installBridge(async () => null);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  delete window.__BRENVIK__;
});

describe('the stored record', () => {
  it('is {state, version: 0} with the persisted fields in their order, rewritten after any change', () => {
    const { store, stored } = storeWith();
    store.getState().setScanLabel('x'); // a transient change still rewrites the record
    const record = stored();
    expect(Object.keys(record)).toEqual(['state', 'version']);
    expect(record.version).toBe(0);
    expect(Object.keys(record.state)).toEqual(PERSISTED_KEYS);
    expect(record.state).toEqual(persistedDefaults('Linux x86_64'));
    expect(record.state).not.toHaveProperty('scanLabel');
  });

  it.each([
    ['MacIntel', 'bulk-attrs'],
    ['Linux x86_64', 'parallel'],
    ['', 'parallel'],
  ])('defaults the engine on platform %j to %s', (platform, engine) => {
    expect(storeWith(undefined, platform).store.getState().scannerEngine).toBe(engine);
  });

  it('lays a version-0 record over the defaults, key by key, lists replaced whole', () => {
    const { store } = storeWith({
      state: { colorTheme: 'navy', excludedPaths: ['/tmp'], enabledAiEngines: ['claude'], unknownKey: 1 },
      version: 0,
    });
    const s = store.getState();
    expect(s.colorTheme).toBe('navy');
    expect(s.excludedPaths).toEqual(['/tmp']);
    expect(s.enabledAiEngines).toEqual(['claude']);
    expect(s.sidebarCollapsed).toBe(false); // missing keys keep their defaults
    expect(s).not.toHaveProperty('unknownKey');
  });

  it.each([
    ['another version', { state: { colorTheme: 'navy' }, version: 1 }, 'error'],
    ['no version', { state: { colorTheme: 'navy' } }, 'error'],
    ['invalid JSON', '{"state": {"colorTheme": "na', 'warn'],
    ['a bare value', '42', 'warn'],
  ])('ignores a record with %s and overwrites it on the next change', (_what, record, level) => {
    const { store, stored } = storeWith(record);
    expect(store.getState().colorTheme).toBe('graphite');
    expect(console[level as 'warn' | 'error']).toHaveBeenCalled();
    store.getState().setSidebarCollapsed(true);
    expect(stored()).toMatchObject({ version: 0, state: { colorTheme: 'graphite', sidebarCollapsed: true } });
  });

  it('falls back to the default for each stored value of the wrong type and keeps the rest', () => {
    const { store } = storeWith({
      state: {
        colorTheme: 7,
        sidebarCollapsed: 'yes',
        minSizeThreshold: -5,
        excludedPaths: ['/ok', 3, null],
        enabledAiEngines: 'claude',
        lastDeepCleanDate: 12,
        developerMode: true,
        scanHistory: [
          { id: 'a', path: '/x', date: '2025-01-01T00:00:00.000Z', size: 10, duration_ms: 5, status: 'completed' },
          { id: 'b', path: 42 },
          'junk',
        ],
      },
      version: 0,
    });
    const s = store.getState();
    expect([s.colorTheme, s.sidebarCollapsed, s.minSizeThreshold, s.enabledAiEngines, s.lastDeepCleanDate]).toEqual([
      'graphite', false, 0, ['claude', 'chatgpt', 'perplexity'], null,
    ]);
    expect(s.excludedPaths).toEqual(['/ok']);
    expect(s.developerMode).toBe(true);
    expect(s.scanHistory.map((e) => e.id)).toEqual(['a']);
  });

  it('keeps working in memory when local storage cannot be reached at all', () => {
    const store = createAppStore({
      storage: () => {
        throw new DOMException('denied', 'SecurityError');
      },
      platform: 'Linux',
    });
    expect(() => store.getState().setColorTheme('navy')).not.toThrow();
    expect(store.getState().colorTheme).toBe('navy');
    expect(console.warn).toHaveBeenCalledWith(expect.stringContaining('settings not saved'));
  });

  it('keeps every change when the storage is full', () => {
    const { store, storage, stored } = storeWith();
    store.getState().addExcludedPath('/a');
    storage.failWrites = true;
    expect(() => store.getState().addExcludedPath('/b')).not.toThrow();
    expect(store.getState().excludedPaths).toEqual(['/a', '/b']);
    expect(stored().state.excludedPaths).toEqual(['/a']);
    storage.failWrites = false;
    store.getState().setDeveloperMode(true);
    expect(stored().state.excludedPaths).toEqual(['/a', '/b']);
  });
});

describe('setScanResult and the history', () => {
  it('adds the hidden space, loads the result and records the scan first', () => {
    const { store, stored } = storeWith();
    store.getState().setScanResult(result('/old', 5), 10);
    store.getState().setScanResult(result('/Users/ann', 100, 40), 1234);
    const s = store.getState();
    expect(s.scanRoot?.size).toBe(140);
    expect(s.scanRoot?.children.at(-1)?.path).toBe('/Users/ann/.hidden-space');
    expect(s.focusNode).toBe(s.scanRoot);
    expect(s.breadcrumbs).toEqual([s.scanRoot]);
    expect([s.viewMode, s.isScanning, s.scanError, s.scanDurationMs, s.isCachedResult]).toEqual(['tree', false, null, 1234, false]);
    const entry = stored().state.scanHistory[0];
    expect(Object.keys(entry)).toEqual(['id', 'path', 'date', 'size', 'duration_ms', 'status']);
    expect(entry).toMatchObject({ path: '/Users/ann', date: '2025-01-05T15:07:00.000Z', size: 140, duration_ms: 1234, status: 'completed' });
    expect(entry.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it('replaces the entry of a path scanned again and puts it first', () => {
    const { store } = storeWith();
    for (const p of ['/a', '/b', '/a']) store.getState().setScanResult(result(p, 1), 0);
    expect(store.getState().scanHistory.map((e) => e.path)).toEqual(['/a', '/b']);
  });

  it('adds no entry for a cached result', () => {
    const { store } = storeWith();
    store.getState().setScanResult(result('/a', 1), 0, true);
    expect(store.getState().scanHistory).toEqual([]);
    expect(store.getState().isCachedResult).toBe(true);
  });
});

describe('navigation', () => {
  it('navigateUp focuses the parent and does nothing at the root', () => {
    const { store } = storeWith();
    const tree = dir('/r', 10, [dir('/r/a', 10, [dir('/r/a/b', 10)])]);
    store.getState().setScanResult({ tree, large_files: [], hidden_space: 0 }, 0);
    store.getState().navigateUp();
    expect(store.getState().focusNode?.path).toBe('/r');
    store.getState().setFocusNode(tree.children[0].children[0]);
    expect(store.getState().breadcrumbs.map((n) => n.path)).toEqual(['/r', '/r/a', '/r/a/b']);
    store.getState().navigateUp();
    expect(store.getState().focusNode?.path).toBe('/r/a');
  });

  it('setFocusNode does nothing without a result', () => {
    const { store } = storeWith();
    store.getState().setFocusNode(dir('/x', 1));
    expect(store.getState().focusNode).toBeNull();
  });
});

describe('removeNode', () => {
  it('shrinks the loaded folders above a large file never loaded, and drops it from Large Files', () => {
    const { store } = storeWith();
    const tree = dir('/', 1000, [dir('/Users', 1000, [dir('/Users/ann', 1000)])]);
    const big = { name: 'm.mov', path: '/Users/ann/Movies/m.mov', size: 600 };
    const other = { name: 'x.iso', path: '/Users/x.iso', size: 550 };
    store.getState().setScanResult({ tree, large_files: [big, other], hidden_space: 0 }, 0);
    store.getState().setFocusNode(store.getState().scanRoot!.children[0]);
    store.getState().removeNode(big.path, big.size);
    const s = store.getState();
    expect([s.scanRoot?.size, s.focusNode?.size, s.focusNode?.children[0].size]).toEqual([400, 400, 400]);
    expect(s.focusNode?.path).toBe('/Users');
    expect(s.breadcrumbs.map((n) => n.path)).toEqual(['/', '/Users']);
    expect(s.largeFiles).toEqual([other]);
  });

  it('moves the focus to the root when the focused folder itself went away', () => {
    const { store } = storeWith();
    store.getState().setScanResult(result('/r', 10), 0);
    store.getState().setFocusNode(store.getState().scanRoot!.children[0]);
    store.getState().removeNode('/r/a', 10);
    expect(store.getState().focusNode?.path).toBe('/r');
  });
});

describe('expandNode', () => {
  it('inserts the children, focuses the folder and clears the selection', async () => {
    const { store } = storeWith();
    const bridge = installBridge(async () => [file('/r/a/f', 10)]);
    store.getState().setScanResult(result('/r', 10), 0);
    store.getState().setSelectedNode(dir('/r/a', 10));
    await store.getState().expandNode('/r/a');
    expect(bridge.invoke).toHaveBeenCalledWith('get_node_children', { scanRoot: '/r', nodePath: '/r/a' });
    const s = store.getState();
    expect(s.focusNode?.children.map((c) => c.path)).toEqual(['/r/a/f']);
    expect(s.breadcrumbs.map((n) => n.path)).toEqual(['/r', '/r/a']);
    expect(s.selectedNode).toBeNull();
  });

  it('opens a folder the program no longer holds and marks it as not loaded, never as empty', async () => {
    const { store } = storeWith();
    installBridge(async () => null);
    store.getState().setScanResult(result('/r', 10), 0);
    const before = store.getState().scanRoot;
    await store.getState().expandNode('/r/a');
    const s = store.getState();
    expect(s.scanRoot).toBe(before);
    expect(s.focusNode?.path).toBe('/r/a');
    expect(s.unloadedFolder).toBe('/r/a');
    s.setFocusNode(s.scanRoot!);
    expect(store.getState().unloadedFolder).toBeNull();
  });

  it.each([
    ['an empty list', async () => []],
    ['a failed call', async () => Promise.reject('boom')],
  ])('changes nothing on %s', async (_what, reply) => {
    const { store } = storeWith();
    installBridge(reply);
    store.getState().setScanResult(result('/r', 10), 0);
    const before = store.getState().scanRoot;
    await store.getState().expandNode('/r/a');
    expect(store.getState().scanRoot).toBe(before);
  });

  it('drops children that arrive after another result was loaded, even of the same root', async () => {
    const { store } = storeWith();
    const pending = deferred<unknown>();
    installBridge(() => pending.promise);
    store.getState().setScanResult(result('/r', 10), 0);
    const expanding = store.getState().expandNode('/r/a');
    store.getState().setScanResult(result('/r', 20), 0);
    const fresh = store.getState().scanRoot;
    pending.resolve([file('/r/a/stale', 10)]);
    await expanding;
    expect(store.getState().scanRoot).toBe(fresh);
  });

  it('keeps children that arrive after an item was deleted from the same result', async () => {
    const { store } = storeWith();
    const pending = deferred<unknown>();
    installBridge(() => pending.promise);
    const tree = dir('/r', 20, [dir('/r/a', 10), file('/r/b', 10)]);
    store.getState().setScanResult({ tree, large_files: [], hidden_space: 0 }, 0);
    const expanding = store.getState().expandNode('/r/a');
    store.getState().removeNode('/r/b', 10);
    pending.resolve([file('/r/a/f', 10)]);
    await expanding;
    expect(store.getState().focusNode?.path).toBe('/r/a');
    expect(store.getState().scanRoot?.size).toBe(10);
  });
});

describe('lists and flags', () => {
  it('adds an exclusion or assistant once and removes every equal exclusion', () => {
    const { store } = storeWith();
    const s = store.getState();
    s.addExcludedPath('/a');
    s.addExcludedPath('/a');
    s.addExcludedPath('/b');
    s.addAiConsentAlways('claude');
    s.addAiConsentAlways('claude');
    expect(store.getState().excludedPaths).toEqual(['/a', '/b']);
    expect(store.getState().aiConsentAlways).toEqual(['claude']);
    s.removeExcludedPath('/a');
    expect(store.getState().excludedPaths).toEqual(['/b']);
    s.resetExcludedPaths();
    expect(store.getState().excludedPaths).toEqual([]);
  });

  it('reset clears the result and keeps the settings', () => {
    const { store } = storeWith();
    store.getState().setColorTheme('navy');
    store.getState().setScanResult(result('/r', 1), 0);
    store.getState().setViewMode('large-files');
    store.getState().reset();
    const s = store.getState();
    expect([s.scanRoot, s.focusNode, s.viewMode, s.colorTheme, s.scanHistory.length]).toEqual([null, null, 'tree', 'navy', 1]);
  });

  it('cancelScan stops scanning without waiting, and ignores a failing cancel', async () => {
    const { store } = storeWith();
    const bridge = installBridge(async () => Promise.reject('no scan'));
    store.getState().setIsScanning(true);
    store.getState().cancelScan();
    expect(store.getState().isScanning).toBe(false);
    expect(bridge.invoke).toHaveBeenCalledWith('cancel_scan', {});
    await Promise.resolve();
  });
});
