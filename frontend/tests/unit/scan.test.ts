import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createAppStore } from '../../src/store/appStore';
import { onScanProgress, startScan } from '../../src/store/scan';
import type { ScanResult } from '../../src/store/types';
import { deferred, dir, installBridge, memoryStorage, type FakeBridge } from './helpers';

const result = (path: string): ScanResult => ({ tree: dir(path, 10), large_files: [], hidden_space: 0 });
const progress = (elapsed: number) => ({ files_found: 1, dirs_found: 1, total_size: 1, elapsed_ms: elapsed });

function setup() {
  const storage = memoryStorage();
  return createAppStore({ storage: () => storage as unknown as Storage, platform: 'Linux' });
}

// Each scan_directory call gets its own pending reply, answered by the test.
function scanBridge(cached: ScanResult | null = null) {
  const scans: { path: string; reply: ReturnType<typeof deferred<unknown>>; args: any }[] = [];
  const bridge = installBridge((cmd, args) => {
    if (cmd === 'scan_directory') {
      const reply = deferred<unknown>();
      scans.push({ path: args.path, reply, args });
      return reply.promise;
    }
    if (cmd === 'get_cached_scan') return Promise.resolve(cached);
    return Promise.resolve(null);
  });
  return { bridge, scans };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  delete window.__BRENVIK__;
});

describe('startScan', () => {
  it('sends the settings, records the last progress as the duration and loads the result', async () => {
    const store = setup();
    store.getState().addExcludedPath('/skip');
    const { bridge, scans } = scanBridge();
    const shown: number[] = [];
    await onScanProgress(store, (p) => shown.push(p.elapsed_ms));
    const run = startScan(store, '/data', false);
    expect(store.getState().isScanning).toBe(true);
    expect(scans[0].args).toEqual({ path: '/data', excludePaths: ['/skip'], scannerEngine: 'parallel' });
    (bridge as FakeBridge).emit('scan-progress', progress(100));
    (bridge as FakeBridge).emit('scan-progress', progress(250));
    scans[0].reply.resolve(result('/data'));
    await run;
    expect(shown).toEqual([100, 250]);
    expect(store.getState().scanRoot?.path).toBe('/data');
    expect(store.getState().scanHistory[0].duration_ms).toBe(250);
  });

  it('shows a failure, but not a cancellation', async () => {
    const store = setup();
    const { scans } = scanBridge();
    let run = startScan(store, '/a', false);
    scans[0].reply.reject('Scan already in progress');
    await run;
    expect(store.getState()).toMatchObject({ isScanning: false, scanError: 'Scan already in progress' });
    run = startScan(store, '/a', false);
    expect(store.getState().scanError).toBeNull();
    scans[1].reply.reject('Scan cancelled');
    await run;
    expect(store.getState()).toMatchObject({ isScanning: false, scanError: null });
  });

  it('loads a cached result at once without scanning or adding history', async () => {
    const store = setup();
    const { scans } = scanBridge(result('/c'));
    await startScan(store, '/c', true);
    expect(scans).toHaveLength(0);
    expect(store.getState()).toMatchObject({ isCachedResult: true, scanDurationMs: 0, scanHistory: [] });
  });

  it('never loads the late reply of a cancelled scan into the scan started after it', async () => {
    const store = setup();
    const { bridge, scans } = scanBridge();
    const shown: number[] = [];
    await onScanProgress(store, (p) => shown.push(p.elapsed_ms));

    const first = startScan(store, '/old', false);
    bridge.emit('scan-progress', progress(10));
    store.getState().cancelScan();
    const second = startScan(store, '/new', false);
    expect(store.getState().isScanning).toBe(true);

    // The old scan is still ending: its progress and its reply are not the new scan's.
    bridge.emit('scan-progress', progress(999));
    scans[0].reply.resolve(result('/old'));
    await first;
    expect(store.getState().scanRoot).toBeNull();
    expect(store.getState().isScanning).toBe(true);

    bridge.emit('scan-progress', progress(40));
    scans[1].reply.resolve(result('/new'));
    await second;
    expect(shown).toEqual([10, 40]);
    expect(store.getState().scanRoot?.path).toBe('/new');
    expect(store.getState().scanHistory.map((e) => [e.path, e.duration_ms])).toEqual([['/new', 40]]);
  });

  it('drops a reply that arrives after Cancel with no newer scan', async () => {
    const store = setup();
    const { scans } = scanBridge();
    const run = startScan(store, '/a', false);
    store.getState().cancelScan();
    scans[0].reply.resolve(result('/a'));
    await run;
    await settle();
    expect(store.getState()).toMatchObject({ scanRoot: null, isScanning: false, scanHistory: [] });
  });

  it('does nothing while a scan runs', async () => {
    const store = setup();
    const { scans } = scanBridge();
    void startScan(store, '/a', false);
    await startScan(store, '/b', false);
    expect(scans.map((s) => s.path)).toEqual(['/a']);
  });
});
