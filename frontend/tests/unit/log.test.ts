import { afterEach, describe, expect, it, vi } from 'vitest';

import { attachConsole, callerLocation, logInfo, stripAnsi } from '../../src/lib/log';
import { installBridge } from './helpers';

afterEach(() => {
  delete window.__BRENVIK__;
});

describe('stripAnsi', () => {
  it.each([
    ['\u001b[33mWARN\u001b[0m disk', 'WARN disk'],
    ['\u001b[1;31mbold red\u001b[m', 'bold red'],
    ['\u009b32mcsi', 'csi'],
    ['plain [brackets] stay', 'plain [brackets] stay'],
  ])('%j → %j', (input, output) => {
    expect(stripAnsi(input)).toBe(output);
  });
});

describe('callerLocation', () => {
  it.each([
    ['Error\n    at record (a.js:1:1)\n    at logInfo (a.js:2:2)\n    at expandNode (store.ts:10:5)', 'expandNode@store.ts:10:5'],
    ['record@a.js:1:1\nlogInfo@a.js:2:2\nexpandNode@brenvik://localhost/assets/index.js:1:300', 'expandNode@brenvik://localhost/assets/index.js:1:300'],
    ['Error\n    at record (a.js:1:1)\n    at logInfo (a.js:2:2)\n    at a.js:7:9', '<anonymous>@a.js:7:9'],
    [undefined, 'unknown'],
  ])('reads the caller from %j', (stack, location) => {
    expect(callerLocation(stack, 2)).toBe(location);
  });
});

describe('log calls', () => {
  it('send one record with level, message and location, and never throw', async () => {
    const bridge = installBridge(async () => Promise.reject('log plug-in missing'));
    expect(() => logInfo('[nav] hello')).not.toThrow();
    expect(bridge.invoke).toHaveBeenCalledWith('plugin:log|log', {
      level: 3,
      message: '[nav] hello',
      location: expect.stringMatching(/@.+:\d+:\d+$/),
    });
  });

  it('mirrors backend records into the console at their level, without colour codes', async () => {
    const bridge = installBridge(async () => null);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await attachConsole();
    bridge.emit('log://log', { level: 'warn', message: '\u001b[33mlow\u001b[0m space' });
    bridge.emit('log://log', { event: 'log://log', id: 3, payload: { level: 5, message: 'failed' } });
    bridge.emit('log://log', 'not a record');
    expect(warn).toHaveBeenCalledWith('low space');
    expect(error).toHaveBeenCalledWith('failed');
  });
});
