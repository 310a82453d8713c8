import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { Dashboard } from '../../src/screens/dashboard/Dashboard';
import { RecentScans } from '../../src/screens/dashboard/RecentScans';
import { BACKDROP_WAIT_MS, ScanOverlay, SCAN_WORDS } from '../../src/screens/dashboard/ScanOverlay';
import { easeByTime, useOnOverlayFrames } from '../../src/screens/dashboard/useEased';
import { formatBytes } from '../../src/lib/format';
import { appStore, type ScanHistoryEntry } from '../../src/store';
import { deferred, dir, installBridge, type FakeBridge } from './helpers';

const initial = appStore.getState();
let bridge: FakeBridge;

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  act(() => appStore.setState(initial, true));
  delete window.__BRENVIK__;
});

const entry = (i: number): ScanHistoryEntry => ({
  id: `id-${i}`,
  path: `/scans/${i}`,
  date: '2025-01-05T15:07:00.000Z',
  size: 1000 * i,
  duration_ms: i === 1 ? 0 : 1500,
  status: 'completed',
});

describe('RecentScans', () => {
  beforeEach(() => {
    bridge = installBridge(async (cmd, args) => {
      if (cmd !== 'is_scan_cached') return null;
      if (args.path === '/scans/2') throw 'lock broken';
      return args.path === '/scans/1' || args.path === '/scans/3';
    });
  });

  it('pages eleven scans in three pages of five', async () => {
    const history = Array.from({ length: 11 }, (_, i) => entry(i + 1));
    render(<RecentScans history={history} onOpen={() => {}} onClear={() => {}} />);
    const range = () => screen.getByTestId('recent-range').textContent;
    const next = () => screen.getByRole('button', { name: 'Next page' }) as HTMLButtonElement;
    const prev = () => screen.getByRole('button', { name: 'Previous page' }) as HTMLButtonElement;
    expect(range()).toBe('Showing 1-5 of 11 scans');
    expect(prev().disabled).toBe(true);
    fireEvent.click(next());
    expect(range()).toBe('Showing 6-10 of 11 scans');
    fireEvent.click(next());
    expect(range()).toBe('Showing 11-11 of 11 scans');
    expect(next().disabled).toBe(true);
    expect(screen.getAllByTestId('recent-row')).toHaveLength(1);
    // All paths asked at once; a failed answer counts as not cached.
    expect(bridge.invoke.mock.calls.filter(([c]) => c === 'is_scan_cached')).toHaveLength(11);
  });

  it('marks the paths the program still holds, and shows a dash for a scan without duration', async () => {
    render(<RecentScans history={[entry(1), entry(2), entry(3)]} onOpen={() => {}} onClear={() => {}} />);
    await waitFor(() => expect(screen.getAllByText('Cached')).toHaveLength(2));
    const rows = screen.getAllByTestId('recent-row');
    expect(rows.map((r) => r.textContent?.includes('Cached'))).toEqual([true, false, true]);
    expect(rows[0].textContent).toContain('—');
    expect(rows[1].textContent).toContain('1.5 s');
    expect(rows[0].textContent).toContain('Jan 5, 3:07 PM');
  });
});

describe('Dashboard', () => {
  const drives = [
    { name: '', mount_point: '/', total_bytes: 100, free_bytes: 40, used_bytes: 60, usage_percent: 60, fs_type: 'apfs', is_removable: false, is_network: false },
  ];
  beforeEach(() => {
    bridge = installBridge(async (cmd) => {
      if (cmd === 'list_drives') return drives;
      if (cmd === 'get_os_version') return 'macOS 14.5';
      if (cmd === 'plugin:app|version') return '0.5.0';
      if (cmd === 'scan_directory') return new Promise(() => {});
      return null;
    });
  });

  it('asks about Full Disk Access on a Mac before scanning the start-up volume, once for good', async () => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('MacIntel');
    render(<Dashboard />);
    fireEvent.click(await screen.findByRole('button', { name: 'Scan Macintosh HD' }));
    expect(screen.getByRole('dialog', { name: 'Full Disk Access' })).toBeTruthy();
    expect(bridge.invoke.mock.calls.some(([c]) => c === 'scan_directory')).toBe(false);

    fireEvent.click(screen.getByRole('button', { name: 'Open Settings' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Start Scan' }));
    expect(appStore.getState().hasAcknowledgedFullDiskAccess).toBe(true);
    expect(appStore.getState().scanLabel).toBe('Macintosh HD');
    expect(bridge.invoke.mock.calls.filter(([c]) => c === 'scan_directory').map(([, a]) => a)).toEqual([
      { path: '/', excludePaths: [], scannerEngine: 'parallel' },
    ]);
    expect(screen.queryByRole('dialog', { name: 'Full Disk Access' })).toBeNull();
    expect(screen.getByTestId('scan-overlay')).toBeTruthy();
  });

  it('scans the start-up volume at once elsewhere', async () => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Linux x86_64');
    render(<Dashboard />);
    fireEvent.click(await screen.findByRole('button', { name: 'Scan Macintosh HD' }));
    expect(screen.queryByRole('dialog', { name: 'Full Disk Access' })).toBeNull();
    expect(screen.getByTestId('scan-overlay')).toBeTruthy();
  });

  it('opens a recent scan still in the cache without scanning, and keeps the history', async () => {
    const cached = { tree: dir('/scans/1', 10, []), large_files: [], hidden_space: 0 };
    installBridge(async (cmd) => (cmd === 'get_cached_scan' ? cached : cmd === 'is_scan_cached' ? true : null));
    act(() => appStore.setState({ scanHistory: [entry(1)] }));
    render(<Dashboard />);
    fireEvent.click(screen.getByTestId('recent-row'));
    await waitFor(() => expect(appStore.getState().scanRoot).not.toBeNull());
    expect(appStore.getState().isCachedResult).toBe(true);
    expect(appStore.getState().scanLabel).toBe('1');
    expect(appStore.getState().scanHistory).toEqual([entry(1)]);
  });
});

describe('ScanOverlay', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance', 'Date'] });
  });
  const title = () => screen.getByTestId('scan-title').textContent;
  const progress = (files: number, dirs: number, total = 0) => ({ files_found: files, dirs_found: dirs, total_size: total, elapsed_ms: 10 });

  it('says Wrapping up once the counts stand still for two seconds, and goes back when they move', () => {
    const { rerender } = render(<ScanOverlay progress={null} onCancel={() => {}} />);
    expect(title()).toBe('Scanning...');
    expect(screen.getByText('Preparing...')).toBeTruthy();
    act(() => vi.advanceTimersByTime(1999));
    expect(title()).toBe('Scanning...');
    act(() => vi.advanceTimersByTime(1));
    expect(title()).toBe('Wrapping up...');
    rerender(<ScanOverlay progress={progress(5, 1)} onCancel={() => {}} />);
    expect(title()).not.toBe('Wrapping up...');
    // A new total with the same counts does not count as movement.
    act(() => vi.advanceTimersByTime(1500));
    rerender(<ScanOverlay progress={progress(5, 1, 999)} onCancel={() => {}} />);
    act(() => vi.advanceTimersByTime(500));
    expect(title()).toBe('Wrapping up...');
  });

  it('changes the word after 2.5 s plus the 400 ms fade', () => {
    const { rerender } = render(<ScanOverlay progress={progress(1, 1)} onCancel={() => {}} />);
    // Keep the counts moving so the word stays on screen.
    for (let t = 0; t < 3200; t += 400) {
      rerender(<ScanOverlay progress={progress(2 + t, 1)} onCancel={() => {}} />);
      act(() => vi.advanceTimersByTime(400));
    }
    const word = title()!.replace(/\.\.\.$/, '');
    expect(SCAN_WORDS).toContain(word);
    expect(word).not.toBe('Scanning');
  });

  it('eases the counts to their targets, at most 20 frames a second where the window is painted on the CPU', () => {
    document.documentElement.classList.add('opaque-panels');
    try {
      render(<ScanOverlay progress={progress(1000, 20, 5_000_000)} onCancel={() => {}} />);
      const files = () => Number(screen.getAllByText(/^[\d,]+$/)[0].textContent!.replace(/,/g, ''));
      // The display's frames come every 16 ms; the figures change once per 1/20 s.
      act(() => vi.advanceTimersByTime(48));
      expect(files()).toBe(0);
      act(() => vi.advanceTimersByTime(16));
      // ... as far as the 60 fps rule moves them in that time.
      expect(files()).toBe(Math.round(easeByTime(0, 1000, 0.15, 64)));
      act(() => vi.advanceTimersByTime(5000));
      expect(screen.getByText('1,000')).toBeTruthy();
      expect(screen.getByText('20')).toBeTruthy();
      expect(screen.getByTestId('scan-total').textContent).toBe('5.00 MB');
    } finally {
      document.documentElement.classList.remove('opaque-panels');
    }
  });

  it('eases the counts at every display frame where a GPU composites', () => {
    render(<ScanOverlay progress={progress(1000, 20, 5_000_000)} onCancel={() => {}} />);
    const files = () => Number(screen.getAllByText(/^[\d,]+$/)[0].textContent!.replace(/,/g, ''));
    act(() => vi.advanceTimersByTime(16));
    expect(files()).toBe(Math.round(easeByTime(0, 1000, 0.15, 16)));
    act(() => vi.advanceTimersByTime(16));
    expect(files()).toBe(Math.round(easeByTime(easeByTime(0, 1000, 0.15, 16), 1000, 0.15, 16)));
  });

  it('shows the exact final figures at once when the scan has answered', () => {
    const { rerender } = render(<ScanOverlay progress={progress(10, 2, 1000)} onCancel={() => {}} />);
    act(() => vi.advanceTimersByTime(16));
    rerender(<ScanOverlay progress={progress(950_748, 100_000, 2_880_851_968)} onCancel={() => {}} />);
    act(() => vi.advanceTimersByTime(16));
    expect(screen.queryByText('950,748')).toBeNull();
    rerender(<ScanOverlay progress={progress(950_748, 100_000, 2_880_851_968)} exact onCancel={() => {}} />);
    expect(screen.getByText('950,748')).toBeTruthy();
    expect(screen.getByText('100,000')).toBeTruthy();
    expect(screen.getByTestId('scan-total').textContent).toBe(formatBytes(2_880_851_968));
  });
});

describe('the scan overlay\'s backdrop', () => {
  const drives = [
    { name: 'Disk', mount_point: '/', total_bytes: 100, free_bytes: 40, used_bytes: 60, usage_percent: 60, fs_type: 'ext4', is_removable: false, is_network: false },
  ];
  const PICTURE = 'data:image/jpeg;base64,/9j/AAAA';
  let root: HTMLElement;
  let reply: ReturnType<typeof deferred<unknown>>;

  beforeEach(() => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Linux x86_64');
    document.documentElement.style.setProperty('--app-bg-dark', '#101922');
    root = document.createElement('div');
    root.id = 'root';
    document.body.appendChild(root);
    reply = deferred<unknown>();
  });
  afterEach(() => {
    document.documentElement.style.removeProperty('--app-bg-dark');
    root.remove();
  });

  const start = async (backdrop: (args: unknown) => Promise<unknown>, beforeClick = () => {}) => {
    bridge = installBridge(async (cmd, args) => {
      if (cmd === 'list_drives') return drives;
      if (cmd === 'scan_directory') return reply.promise;
      if (cmd === 'plugin:webview|backdrop') return backdrop(args);
      return null;
    });
    render(<Dashboard />, { container: root });
    const button = await screen.findByRole('button', { name: 'Scan Disk' });
    beforeClick();
    fireEvent.click(button);
    return screen.getByTestId('scan-overlay');
  };

  it('shows a picture of the page taken as the scan starts, and drops it with the overlay', async () => {
    const picture = deferred<unknown>();
    const overlay = await start(() => picture.promise);
    // Asked once, with the blur and the layer's colour; the overlay is not
    // drawn until the picture is there, so the picture never shows it.
    expect(bridge.invoke.mock.calls.filter(([c]) => c === 'plugin:webview|backdrop').map(([, a]) => a)).toEqual([
      { sigma: 12, tint: '#101922', alpha: 0.8 },
    ]);
    expect(overlay.dataset.backdrop).toBe('waiting');
    expect(overlay.childElementCount).toBe(0);
    expect(root.classList.contains('scan-backdrop')).toBe(false);
    // Meanwhile the page stays as it is but takes no clicks.
    expect(root.classList.contains('scan-waiting')).toBe(true);

    await act(async () => picture.resolve(PICTURE));
    await waitFor(() => expect(overlay.dataset.backdrop).toBe('picture'));
    expect((screen.getByTestId('scan-backdrop') as HTMLImageElement).src).toBe(PICTURE);
    expect(screen.getByRole('dialog', { name: 'Scan in progress' })).toBeTruthy();
    // The page under the picture is neither blurred live nor painted, and
    // out of reach of clicks and the keyboard.
    expect(root.classList.contains('scan-backdrop')).toBe(false);
    expect(root.classList.contains('scan-waiting')).toBe(false);
    expect(root.classList.contains('scan-hidden')).toBe(true);
    expect(root.hasAttribute('inert')).toBe(true);

    await act(async () => reply.resolve({ tree: dir('/', 10, []), large_files: [], hidden_space: 0 }));
    await waitFor(() => expect(screen.queryByTestId('scan-overlay')).toBeNull());
    expect(screen.queryByTestId('scan-backdrop')).toBeNull();
    expect(root.classList.contains('scan-hidden')).toBe(false);
    expect(root.hasAttribute('inert')).toBe(false);
    expect(appStore.getState().scanRoot?.path).toBe('/');
  });

  it('blurs the page live when the picture fails, and stops when the scan is cancelled', async () => {
    const overlay = await start(async () => {
      throw 'no picture';
    });
    // The page's class follows the state in an effect: wait for both.
    await waitFor(() => {
      expect(overlay.dataset.backdrop).toBe('live');
      expect(root.classList.contains('scan-backdrop')).toBe(true);
    });
    expect(screen.getByRole('dialog', { name: 'Scan in progress' })).toBeTruthy();
    expect(root.classList.contains('scan-waiting')).toBe(false);
    expect(screen.queryByTestId('scan-backdrop')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await waitFor(() => {
      expect(screen.queryByTestId('scan-overlay')).toBeNull();
      expect(root.classList.contains('scan-backdrop')).toBe(false);
    });
  });

  it('holds the keys as a dialog: Cancel focused, Escape cancels, the focus back on the scan\'s button', async () => {
    const overlay = await start(
      async () => PICTURE,
      () => screen.getByRole('button', { name: 'Scan Disk' }).focus(),
    );
    await waitFor(() => expect(overlay.dataset.backdrop).toBe('picture'));
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Cancel' }));
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByTestId('scan-overlay')).toBeNull());
    expect(root.hasAttribute('inert')).toBe(false);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Scan Disk' }));
  });

  it('blurs the page live when the picture is late, and takes the picture once it comes', async () => {
    const picture = deferred<unknown>();
    const overlay = await start(
      () => picture.promise,
      () => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }),
    );
    act(() => vi.advanceTimersByTime(BACKDROP_WAIT_MS - 1));
    expect(overlay.dataset.backdrop).toBe('waiting');
    act(() => vi.advanceTimersByTime(1));
    expect(overlay.dataset.backdrop).toBe('live');
    expect(root.classList.contains('scan-backdrop')).toBe(true);
    await act(async () => {
      picture.resolve(PICTURE);
      for (let i = 0; i < 5; i++) await Promise.resolve();
    });
    expect(overlay.dataset.backdrop).toBe('picture');
    expect(root.classList.contains('scan-backdrop')).toBe(false);
    expect(root.classList.contains('scan-hidden')).toBe(true);
  });
});

describe('useOnOverlayFrames', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
  });
  function Shown({ value, now }: { value: number; now?: boolean }) {
    return <span data-testid="shown">{useOnOverlayFrames(value, now)}</span>;
  }
  const shown = () => screen.getByTestId('shown').textContent;

  it('shows a change with the next 20 fps frame where the window is painted on the CPU', () => {
    document.documentElement.classList.add('opaque-panels');
    try {
      const { rerender } = render(<Shown value={1} />);
      act(() => vi.advanceTimersByTime(60)); // past a frame boundary
      expect(shown()).toBe('1');
      rerender(<Shown value={2} />);
      expect(shown()).toBe('1');
      // Display frames every 16 ms; the overlay's next frame starts at the next 50 ms.
      const next = Math.ceil((performance.now() + 0.001) / 50) * 50;
      act(() => vi.advanceTimersByTime(Math.max(0, next - performance.now() - 17)));
      expect(shown()).toBe('1');
      act(() => vi.advanceTimersByTime(34));
      expect(shown()).toBe('2');
      // The final figures do not wait.
      rerender(<Shown value={3} now />);
      expect(shown()).toBe('3');
    } finally {
      document.documentElement.classList.remove('opaque-panels');
    }
  });

  it('shows a change at once where a GPU composites', () => {
    const { rerender } = render(<Shown value={1} />);
    rerender(<Shown value={2} />);
    expect(shown()).toBe('2');
  });
});
