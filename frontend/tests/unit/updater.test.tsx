import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { DISMISSED_UPDATE_KEY, useUpdater } from '../../src/frame/useUpdater';
import { installBridge, type FakeBridge } from './helpers';

const update = { rid: 7, version: '0.6.0', currentVersion: '0.5.0', date: null, body: 'Notes' };

let bridge: FakeBridge;
let checkReply: () => Promise<unknown>;
let installReply: () => Promise<unknown>;

beforeEach(() => {
  localStorage.clear();
  checkReply = async () => update;
  installReply = async () => null;
  bridge = installBridge((cmd) => {
    if (cmd === 'plugin:updater|check') return checkReply();
    if (cmd === 'plugin:updater|download_and_install') {
      bridge.emit('updater://progress', { event: 'Started', data: {} });
      bridge.emit('updater://progress', { event: 'Progress', data: { chunkLength: 300 } });
      bridge.emit('updater://progress', { event: 'Progress', data: { chunkLength: 200 } });
      bridge.emit('updater://progress', { event: 'Finished' });
      return installReply();
    }
    return Promise.resolve(null);
  });
});
afterEach(() => {
  delete window.__BRENVIK__;
});

describe('useUpdater', () => {
  it('finds an update at launch', async () => {
    const { result } = renderHook(() => useUpdater(true));
    await waitFor(() => expect(result.current.status).toBe('available'));
    expect([result.current.version, result.current.body]).toEqual(['0.6.0', 'Notes']);
  });

  it('holds the launch check until the given promise settles, and checks once', async () => {
    let shown: () => void = () => {};
    const windowShown = new Promise<void>((resolve) => (shown = resolve));
    const { result, rerender } = renderHook(() => useUpdater(true, windowShown));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    rerender();
    expect(bridge.invoke).not.toHaveBeenCalled();
    expect(result.current.status).toBe('idle');
    shown();
    await waitFor(() => expect(result.current.status).toBe('available'));
    rerender();
    expect(bridge.invoke.mock.calls.filter((c) => c[0] === 'plugin:updater|check')).toHaveLength(1);
  });

  it('passes over the dismissed version silently, but not on request', async () => {
    localStorage.setItem(DISMISSED_UPDATE_KEY, '0.6.0');
    const { result } = renderHook(() => useUpdater(true));
    await waitFor(() => expect(bridge.invoke).toHaveBeenCalledTimes(1));
    await waitFor(() => expect(result.current.status).toBe('idle'));
    await act(() => result.current.checkForUpdate(false));
    expect(result.current.status).toBe('available');
  });

  it.each([
    [true, 'idle', null],
    [false, 'error', 'offline'],
  ])('a failed check (silent: %s) ends %s', async (silent, status, error) => {
    checkReply = () => Promise.reject('offline');
    const { result } = renderHook(() => useUpdater(false));
    await act(() => result.current.checkForUpdate(silent));
    expect([result.current.status, result.current.error]).toEqual([status, error]);
  });

  it('downloads with progress, clears the dismissed version, and then ignores checks', async () => {
    localStorage.setItem(DISMISSED_UPDATE_KEY, '0.5.5');
    const { result } = renderHook(() => useUpdater(false));
    await act(() => result.current.checkForUpdate(false));
    await act(() => result.current.downloadAndInstall());
    expect(result.current).toMatchObject({ status: 'ready', downloaded: 500, total: 0 });
    expect(localStorage.getItem(DISMISSED_UPDATE_KEY)).toBeNull();
    await act(() => result.current.checkForUpdate(false));
    expect(result.current.status).toBe('ready');
    expect(bridge.invoke.mock.calls.filter((c) => c[0] === 'plugin:updater|check')).toHaveLength(1);
  });

  it('counts the bytes received against the announced total', async () => {
    bridge = installBridge((cmd) => {
      if (cmd === 'plugin:updater|check') return Promise.resolve(update);
      if (cmd === 'plugin:updater|download_and_install') {
        bridge.emit('updater://progress', { event: 'Started', data: { contentLength: 900 } });
        bridge.emit('updater://progress', { event: 'Progress', data: { chunkLength: 400 } });
        bridge.emit('updater://progress', { event: 'Progress', data: { chunkLength: 500 } });
        return Promise.resolve(null);
      }
      return Promise.resolve(null);
    });
    const { result } = renderHook(() => useUpdater(false));
    await act(() => result.current.checkForUpdate(false));
    await act(() => result.current.downloadAndInstall());
    expect(result.current).toMatchObject({ status: 'ready', downloaded: 900, total: 900 });
  });

  it('shows a refused restart and lets a new check run', async () => {
    const reason = 'Could not restart: the program file /opt/brenvik is not a program this machine can run';
    bridge = installBridge((cmd) => {
      if (cmd === 'plugin:updater|check') return Promise.resolve(update);
      if (cmd === 'plugin:process|restart') return Promise.reject(reason);
      return Promise.resolve(null);
    });
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { result } = renderHook(() => useUpdater(false));
    await act(() => result.current.checkForUpdate(false));
    await act(() => result.current.downloadAndInstall());
    await act(() => result.current.restartApp());
    expect([result.current.status, result.current.error]).toEqual(['error', reason]);
    expect(err).toHaveBeenCalledWith('[updater] relaunch failed:', reason);
    await act(() => result.current.checkForUpdate(false));
    expect(result.current.status).toBe('available');
    err.mockRestore();
  });

  it('shows a failed install as an error', async () => {
    installReply = () => Promise.reject('signature mismatch');
    const { result } = renderHook(() => useUpdater(false));
    await act(() => result.current.checkForUpdate(false));
    await act(() => result.current.downloadAndInstall());
    expect([result.current.status, result.current.error]).toEqual(['error', 'signature mismatch']);
  });
});
