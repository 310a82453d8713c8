import { render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { revealWhenDrawn, startSignal, type RevealLimits } from '../../src/frame/reveal';
import { Dashboard } from '../../src/screens/dashboard/Dashboard';
import {
  requestStartupFactsEarly,
  startupFactsSettled,
  takeStartupFacts,
} from '../../src/screens/dashboard/startupFacts';
import { deferred, installBridge } from './helpers';

const drawn = vi.hoisted(() => vi.fn());
vi.mock('../../src/frame/reveal', async (original) => ({
  ...(await original<typeof import('../../src/frame/reveal')>()),
  startPageDrawn: drawn,
}));

const LIMITS: RevealLimits = { drawnMs: 1500, settleMs: 1000 };

describe('revealWhenDrawn', () => {
  // Frames run only when the test says so, as a window that paints (or not).
  let frames: FrameRequestCallback[];
  let fontsReady: ReturnType<typeof deferred<void>>;

  beforeEach(() => {
    vi.useFakeTimers();
    frames = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    fontsReady = deferred<void>();
    Object.defineProperty(document, 'fonts', { value: { ready: fontsReady.promise }, configurable: true });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  const paintFrame = async () => {
    const due = frames.splice(0);
    due.forEach((cb) => cb(performance.now()));
    await vi.advanceTimersByTimeAsync(0);
  };

  it('shows the window once the start page has drawn, the fonts have loaded and a frame of it is painted', async () => {
    const signal = startSignal();
    const show = vi.fn(async () => {});
    void revealWhenDrawn(show, signal.drawn, LIMITS);
    await vi.advanceTimersByTimeAsync(500);
    await paintFrame();
    expect(show).not.toHaveBeenCalled();

    signal.report();
    await vi.advanceTimersByTimeAsync(0);
    await paintFrame(); // lays the page out
    expect(show).not.toHaveBeenCalled();
    fontsReady.resolve();
    await vi.advanceTimersByTimeAsync(0);
    await paintFrame(); // before the frame with the page
    expect(show).not.toHaveBeenCalled();
    await paintFrame(); // once it has been painted
    expect(show).toHaveBeenCalledTimes(1);
  });

  it.each([
    {
      what: 'a start page that never reports',
      run: async () => {
        await vi.advanceTimersByTimeAsync(LIMITS.drawnMs);
        fontsReady.resolve();
        for (let i = 0; i < 3; i++) await paintFrame();
      },
    },
    {
      what: 'fonts that never load',
      report: true,
      run: async () => {
        await paintFrame();
        await vi.advanceTimersByTimeAsync(LIMITS.settleMs);
        for (let i = 0; i < 2; i++) await paintFrame();
      },
    },
    {
      what: 'frames that do not come',
      report: true,
      run: async () => {
        fontsReady.resolve();
        await vi.advanceTimersByTimeAsync(3 * LIMITS.settleMs);
      },
    },
  ])('shows the window after a bounded wait for $what', async ({ report, run }) => {
    const signal = startSignal();
    if (report) signal.report();
    const show = vi.fn(async () => {});
    void revealWhenDrawn(show, signal.drawn, LIMITS);
    await vi.advanceTimersByTimeAsync(0);
    expect(show).not.toHaveBeenCalled();
    await run();
    expect(show).toHaveBeenCalledTimes(1);
  });

  it('asks at once for a window that is not mapped: its page is hidden and paints no frames', async () => {
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    const signal = startSignal();
    signal.report();
    const show = vi.fn(async () => {});
    void revealWhenDrawn(show, signal.drawn, LIMITS);
    await vi.advanceTimersByTimeAsync(0);
    expect(show).toHaveBeenCalledTimes(1);
    expect(frames).toHaveLength(0);
  });
});

describe('the start page', () => {
  it('takes the calls sent at start once; a later dashboard asks again', () => {
    const bridge = installBridge(async () => null);
    requestStartupFactsEarly();
    expect(bridge.invoke.mock.calls.map(([c]) => c)).toEqual(['list_drives', 'get_os_version', 'plugin:app|version']);
    takeStartupFacts();
    expect(bridge.invoke).toHaveBeenCalledTimes(3);
    takeStartupFacts();
    expect(bridge.invoke).toHaveBeenCalledTimes(6);
  });

  it.each([
    { what: 'all three answer', fail: null },
    { what: 'the volumes fail', fail: 'list_drives' },
    { what: 'the OS version fails', fail: 'get_os_version' },
  ])('reports that it has drawn once its start-up calls have settled: $what', async ({ fail }) => {
    const drives = deferred<unknown>();
    installBridge((cmd) => {
      if (cmd === fail) return Promise.reject('no answer');
      if (cmd === 'list_drives') return drives.promise;
      if (cmd === 'get_os_version') return Promise.resolve('Debian GNU/Linux 12');
      if (cmd === 'plugin:app|version') return Promise.resolve('0.5.0');
      return Promise.resolve(null);
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    drawn.mockClear();
    render(<Dashboard />);
    await new Promise((r) => setTimeout(r, 20));
    if (fail !== 'list_drives') expect(drawn).not.toHaveBeenCalled();
    drives.resolve([]);
    await waitFor(() => expect(drawn).toHaveBeenCalledTimes(1));
  });

  const VOLUME = {
    name: 'Data',
    mount_point: '/data',
    total_bytes: 100,
    free_bytes: 40,
    used_bytes: 60,
    usage_percent: 60,
    fs_type: 'ext4',
    is_removable: false,
    is_network: false,
  };

  it('draws the volumes on its first render when the calls sent at start have answered', async () => {
    installBridge(async (cmd) =>
      cmd === 'list_drives' ? [VOLUME] : cmd === 'get_os_version' ? 'Debian GNU/Linux 12' : '0.5.0',
    );
    requestStartupFactsEarly();
    await startupFactsSettled(1000);
    drawn.mockClear();
    render(<Dashboard />);
    // Straight after the first render: the card, no placeholders, and the report.
    expect(screen.getAllByTestId('drive-card')).toHaveLength(1);
    expect(screen.queryByTestId('drive-placeholder')).toBeNull();
    expect(drawn).toHaveBeenCalledTimes(1);
  });

  it('draws placeholders first and the volumes when they come, if the calls have not answered yet', async () => {
    const drives = deferred<unknown>();
    installBridge((cmd) => (cmd === 'list_drives' ? drives.promise : Promise.resolve('x')));
    requestStartupFactsEarly();
    await startupFactsSettled(10);
    drawn.mockClear();
    render(<Dashboard />);
    expect(screen.getAllByTestId('drive-placeholder').length).toBeGreaterThan(0);
    expect(drawn).not.toHaveBeenCalled();
    drives.resolve([VOLUME]);
    expect(await screen.findByTestId('drive-card')).toBeTruthy();
    await waitFor(() => expect(drawn).toHaveBeenCalledTimes(1));
  });

  it('waits for the calls sent at start at most the given time', async () => {
    vi.useFakeTimers();
    try {
      installBridge(() => new Promise(() => {}));
      requestStartupFactsEarly();
      const done = vi.fn();
      void startupFactsSettled(250).then(done);
      await vi.advanceTimersByTimeAsync(249);
      expect(done).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(done).toHaveBeenCalledTimes(1);
      takeStartupFacts();
    } finally {
      vi.useRealTimers();
    }
  });
});
