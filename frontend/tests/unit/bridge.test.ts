import { afterEach, describe, expect, it } from 'vitest';

import { errorText, eventPayload, invoke, listen, pickFolder } from '../../src/bridge';
import { deferred, installBridge } from './helpers';

afterEach(() => {
  delete window.__BRENVIK__;
});

describe('eventPayload', () => {
  it.each([
    ['a bare boolean', 'window://focus', false, false],
    ['an envelope', 'window://focus', { event: 'window://focus', id: 2, payload: true }, true],
    ['an envelope with a null payload', 'x', { event: 'x', id: 1, payload: null }, null],
    ['an envelope of another event', 'x', { event: 'y', id: 1, payload: 5 }, { event: 'y', id: 1, payload: 5 }],
    [
      'an update message that merely has an event key',
      'updater://progress',
      { event: 'Progress', data: { chunkLength: 3 } },
      { event: 'Progress', data: { chunkLength: 3 } },
    ],
    ['a list', 'x', [1, 2], [1, 2]],
  ])('passes %s on as the payload', (_what, event, delivered, payload) => {
    expect(eventPayload(event, delivered)).toEqual(payload);
  });
});

describe('without a shell', () => {
  it('rejects calls with a text and still subscribes harmlessly', async () => {
    await expect(invoke('list_drives')).rejects.toBe('Bridge unavailable: list_drives');
    const stop = await listen('scan-progress', () => {});
    expect(() => stop()).not.toThrow();
  });
});

describe('calls', () => {
  it('send an empty object for a command without arguments and reject with the error text', async () => {
    const bridge = installBridge(async (cmd) => (cmd === 'list_drives' ? [] : Promise.reject('Scan already in progress')));
    await expect(invoke('list_drives')).resolves.toEqual([]);
    expect(bridge.invoke).toHaveBeenCalledWith('list_drives', {});
    await expect(invoke('scan_directory', { path: '/' })).rejects.toBe('Scan already in progress');
  });

  it('turn a synchronous throw of the shell into a rejection', async () => {
    installBridge(() => {
      throw new Error('posted to a closed view');
    });
    await expect(invoke('x')).rejects.toThrow('posted to a closed view');
  });

  it.each([
    ['/home/ann/Projects', '/home/ann/Projects'],
    [['/a', '/b'], '/a'],
    [null, null],
  ])('read the folder picker reply %j as %j', async (reply, folder) => {
    const bridge = installBridge(async () => reply);
    await expect(pickFolder()).resolves.toBe(folder);
    expect(bridge.invoke).toHaveBeenCalledWith('plugin:dialog|open', { directory: true, multiple: false });
  });
});

describe('the folder picker', () => {
  it('opens once at a time: a second call while it is open answers null at once', async () => {
    const open = deferred<string>();
    const bridge = installBridge(() => open.promise);
    const first = pickFolder();
    await expect(pickFolder()).resolves.toBeNull();
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
    open.resolve('/home/ann/Projects');
    await expect(first).resolves.toBe('/home/ann/Projects');
    const failed = deferred<string>();
    bridge.invoke.mockImplementation(() => failed.promise);
    const again = pickFolder();
    failed.reject('no display');
    await expect(again).rejects.toBe('no display');
    bridge.invoke.mockImplementation(async () => '/tmp');
    await expect(pickFolder()).resolves.toBe('/tmp');
  });
});

describe('errorText', () => {
  it.each([
    ['Scan cancelled', 'Scan cancelled'],
    [new Error('boom'), 'boom'],
    [{ message: 'from an object' }, 'from an object'],
    [{ code: 5 }, '{"code":5}'],
    [undefined, 'undefined'],
  ])('%j → %j', (value, text) => {
    expect(errorText(value)).toBe(text);
  });
});
