import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { ExplorerHeader } from '../../src/screens/explorer/ExplorerHeader';
import { barReference } from '../../src/screens/explorer/ItemList';
import { ResultsExplorer } from '../../src/screens/explorer/ResultsExplorer';
import { treeRows } from '../../src/screens/explorer/TreeView';
import { appStore, findNode } from '../../src/store';
import { dir, file, installBridge } from './helpers';

const initial = appStore.getState();
beforeEach(() => {
  installBridge(async () => null);
});
afterEach(() => {
  cleanup();
  act(() => appStore.setState(initial, true));
  delete window.__BRENVIK__;
});

// /r/a/b/c/d/e: six levels, each folder loaded.
const deep = dir('/r', 60, [dir('/r/a', 50, [dir('/r/a/b', 40, [dir('/r/a/b/c', 30, [dir('/r/a/b/c/d', 20, [dir('/r/a/b/c/d/e', 10, [file('/r/a/b/c/d/e/f.txt', 10)])])])])])]);

function load(focus: string, label: string | null = 'Home') {
  act(() => {
    appStore.getState().setScanLabel(label);
    appStore.getState().setScanResult({ tree: deep, large_files: [], hidden_space: 0 }, 1234);
    appStore.getState().setFocusNode(findNode(appStore.getState().scanRoot!, focus)!);
  });
}

const crumbTexts = () =>
  within(screen.getByRole('navigation', { name: 'Breadcrumbs' }))
    .queryAllByRole('button')
    .map((b) => b.textContent)
    .concat(screen.getByRole('navigation', { name: 'Breadcrumbs' }).querySelector('[aria-current]')?.textContent ?? []);

describe('ExplorerHeader', () => {
  it('shows four crumbs whole, the scan label first', () => {
    load('/r/a/b/c');
    render(<ExplorerHeader />);
    expect(crumbTexts()).toEqual(['Home', 'a', 'b', 'c']);
    expect(screen.getByText('Scan Complete 1.2 s')).toBeTruthy();
  });

  it('folds the middle of six crumbs into a menu that focuses the chosen folder', () => {
    load('/r/a/b/c/d/e');
    render(<ExplorerHeader />);
    expect(crumbTexts()).toEqual(['Home', '…', 'c', 'd', 'e']);
    fireEvent.click(screen.getByRole('button', { name: 'Show hidden folders' }));
    const items = screen.getAllByRole('menuitem');
    expect(items.map((i) => i.textContent)).toEqual(['a', 'b']);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Show hidden folders' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'b' }));
    expect(appStore.getState().focusNode!.path).toBe('/r/a/b');
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('draws the menu outside the clipping header and works from the keyboard', () => {
    load('/r/a/b/c/d/e');
    render(<ExplorerHeader />);
    const more = screen.getByRole('button', { name: 'Show hidden folders' });
    more.focus();
    fireEvent.keyDown(more, { key: 'ArrowDown' });
    const menu = screen.getByRole('menu');
    expect(screen.getByTestId('explorer-header').contains(menu)).toBe(false);
    expect(menu.className).toMatch(/\bfixed\b/);
    expect(document.activeElement?.textContent).toBe('a');
    fireEvent.keyDown(menu, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toBe('b');
    fireEvent.keyDown(menu, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toBe('a');
    fireEvent.keyDown(menu, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(more);
    // A press on an item does not close the menu before the item acts.
    fireEvent.click(more);
    const b = screen.getByRole('menuitem', { name: 'b' });
    fireEvent.mouseDown(b);
    fireEvent.click(b);
    expect(appStore.getState().focusNode!.path).toBe('/r/a/b');
  });

  it('names the key that goes up on this system', () => {
    load('/r/a');
    render(<ExplorerHeader />);
    expect(screen.getByRole('button', { name: 'Up one level' }).title).toBe('Up one level (Alt+↑)');
  });

  it('names the first crumb after the root without a label, and disables Up at the root', () => {
    load('/r', null);
    render(<ExplorerHeader />);
    expect(crumbTexts()).toEqual(['r']);
    expect((screen.getByRole('button', { name: 'Up one level' }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('ResultsExplorer', () => {
  it('goes up one level with Command-Up, and not past the root', () => {
    load('/r/a/b');
    render(<ResultsExplorer />);
    const up = () => fireEvent.keyDown(window, { key: 'ArrowUp', metaKey: true });
    up();
    expect(appStore.getState().focusNode!.path).toBe('/r/a');
    up();
    up();
    expect(appStore.getState().focusNode!.path).toBe('/r');
    fireEvent.keyDown(window, { key: 'ArrowUp' });
    expect(appStore.getState().focusNode!.path).toBe('/r');
  });

  it('goes up one level with Alt-Up, the key the tooltip names', () => {
    load('/r/a/b');
    render(<ResultsExplorer />);
    fireEvent.keyDown(window, { key: 'ArrowUp', altKey: true });
    expect(appStore.getState().focusNode!.path).toBe('/r/a');
  });

  it.each([
    ['a breadcrumb', () => fireEvent.click(screen.getByRole('button', { name: 'b' })), '/r/a/b', '/r/a/b/c'],
    ['Up one level', () => fireEvent.click(screen.getByRole('button', { name: 'Up one level' })), '/r/a/b/c', '/r/a/b/c/d'],
    ['Alt-Up', () => fireEvent.keyDown(window, { key: 'ArrowUp', altKey: true }), '/r/a/b/c', '/r/a/b/c/d'],
  ])('%s with no row selected puts the focus in the opened list, on the folder left', (_what, act_, opened, left) => {
    load('/r/a/b/c/d');
    render(<ResultsExplorer />);
    expect(appStore.getState().selectedNode).toBeNull();
    act_();
    expect(appStore.getState().focusNode!.path).toBe(opened);
    expect(appStore.getState().selectedNode?.path).toBe(left);
    const list = screen.getByRole('listbox', { name: 'Folder contents' });
    expect(document.activeElement).toBe(list);
    expect(list.getAttribute('aria-activedescendant')).toBeTruthy();
  });

  it('says a folder is no longer loaded, never empty, and offers to scan again', async () => {
    installBridge(async (cmd) => (cmd === 'get_node_children' ? null : cmd === 'scan_directory' ? new Promise(() => {}) : null));
    const tree = dir('/r', 30, [dir('/r/gone', 30)]);
    act(() => appStore.getState().setScanResult({ tree, large_files: [], hidden_space: 0 }, 0));
    render(<ResultsExplorer />);
    await act(() => appStore.getState().expandNode('/r/gone'));
    expect(screen.queryByText('This folder is empty.')).toBeNull();
    expect(screen.getByText('The contents of this folder are no longer loaded.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Scan Again/ }));
    expect(appStore.getState().isScanning).toBe(true);
    expect(appStore.getState().scanRoot).toBeNull();
    expect((window.__BRENVIK__ as any).invoke).toHaveBeenCalledWith('scan_directory', expect.objectContaining({ path: '/r' }));
  });

  it('keeps the rows largest first with true bars after a delete', () => {
    // b shrinks below c when its 80 bytes go; the fold row stays last.
    const tree = dir('/r', 300, [
      dir('/r/b', 150, [file('/r/b/x', 80), file('/r/b/y', 70)]),
      file('/r/c', 100),
      { name: '(3 other items)', path: '', size: 50, is_dir: false, children: [] },
    ]);
    act(() => appStore.getState().setScanResult({ tree, large_files: [], hidden_space: 0 }, 0));
    act(() => appStore.getState().removeNode('/r/b/x', 80));
    const rows = treeRows(appStore.getState().focusNode, 0);
    expect(rows.map((r) => r.node.name)).toEqual(['c', 'b', '(3 other items)']);
    const reference = barReference(rows);
    expect(rows.map((r) => Math.round((r.node.size / reference) * 100))).toEqual([100, 70, 50]);
    // Even a list out of order never draws a bar past full.
    expect(barReference([...rows].reverse())).toBe(100);
  });

  it('moves through the list with the arrow keys, Home and End, and opens a folder with Enter', () => {
    const tree = dir('/r', 60, [dir('/r/a', 30, [file('/r/a/x', 30)]), file('/r/b', 20), file('/r/c', 10)]);
    act(() => appStore.getState().setScanResult({ tree, large_files: [], hidden_space: 0 }, 0));
    render(<ResultsExplorer />);
    const list = screen.getByRole('listbox', { name: 'Folder contents' });
    expect(list.tabIndex).toBe(0);
    const selected = () => appStore.getState().selectedNode?.path ?? null;
    const key = (k: string) => fireEvent.keyDown(list, { key: k });
    key('ArrowDown');
    expect(selected()).toBe('/r/a');
    key('ArrowDown');
    key('ArrowDown');
    key('ArrowDown');
    expect(selected()).toBe('/r/c');
    key('Home');
    expect(selected()).toBe('/r/a');
    key('End');
    expect(selected()).toBe('/r/c');
    key('ArrowUp');
    expect(selected()).toBe('/r/b');
    expect(list.getAttribute('aria-activedescendant')).toMatch(/-1$/);
    // Enter on a file opens nothing; on a folder it goes in.
    key('Enter');
    expect(appStore.getState().focusNode!.path).toBe('/r');
    key('Home');
    key('Enter');
    expect(appStore.getState().focusNode!.path).toBe('/r/a');
  });

  it('shows the cached pill for a result from the cache', () => {
    act(() => appStore.getState().setScanResult({ tree: deep, large_files: [], hidden_space: 0 }, 0, true));
    render(<ResultsExplorer />);
    expect(screen.getByTestId('status-pill').textContent).toBe('Cached Result');
  });
});
