import { act } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { openNode } from '../../src/screens/explorer/TreeView';
import { appStore, findNode } from '../../src/store';
import { dir, file, installBridge, type FakeBridge } from './helpers';

const initial = appStore.getState();
let bridge: FakeBridge;
const children = [dir('/r/deep/x', 5, [file('/r/deep/x/y', 5)])];

beforeEach(() => {
  bridge = installBridge(async (cmd) => (cmd === 'get_node_children' ? children : null));
  act(() =>
    appStore.getState().setScanResult(
      { tree: dir('/r', 30, [dir('/r/loaded', 10, [file('/r/loaded/f', 10)]), dir('/r/deep', 5), file('/r/g.txt', 15)]), large_files: [], hidden_space: 7 },
      0,
    ),
  );
});
afterEach(() => {
  act(() => appStore.setState(initial, true));
  delete window.__BRENVIK__;
});

const calls = (cmd: string) => bridge.invoke.mock.calls.filter(([c]) => c === cmd);
const logs = () => calls('plugin:log|log').map(([, a]) => (a as { message: string }).message);
const node = (path: string) => findNode(appStore.getState().scanRoot!, path)!;

describe('opening a row', () => {
  it('focuses a folder whose children are loaded, without asking the program', () => {
    openNode(node('/r/loaded'));
    expect(appStore.getState().focusNode!.path).toBe('/r/loaded');
    expect(calls('get_node_children')).toEqual([]);
    expect(logs()).toEqual(['[nav] double-click path=/r/loaded children=1 action=setFocusNode']);
  });

  it('fetches a folder below the reply and then focuses it', async () => {
    await act(async () => openNode(node('/r/deep')));
    await act(async () => {});
    expect(calls('get_node_children').map(([, a]) => a)).toEqual([{ scanRoot: '/r', nodePath: '/r/deep' }]);
    expect(appStore.getState().focusNode!.path).toBe('/r/deep');
    expect(logs()[0]).toBe('[nav] double-click path=/r/deep children=0 action=expandNode');
  });

  it.each([
    ['a file', () => appStore.getState().scanRoot!.children[2]],
    ['the Hidden Space node', () => appStore.getState().scanRoot!.children.at(-1)!],
    ['the fold node', () => ({ name: '(3 other items)', path: '', size: 3, is_dir: false, children: [] })],
  ])('does nothing for %s', (_what, target) => {
    openNode(target());
    expect(appStore.getState().focusNode!.path).toBe('/r');
    expect(bridge.invoke).not.toHaveBeenCalled();
  });

  it('does nothing while a scan runs', () => {
    act(() => appStore.getState().setIsScanning(true));
    openNode(node('/r/loaded'));
    expect(appStore.getState().focusNode!.path).toBe('/r');
  });
});
