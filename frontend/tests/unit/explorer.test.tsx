import { act, cleanup, configure, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ExplorerHeader } from '../../src/screens/explorer/ExplorerHeader';
import { ResultsExplorer } from '../../src/screens/explorer/ResultsExplorer';
import { appStore, findNode } from '../../src/store';
import { dir, file, installBridge } from './helpers';

// A loaded machine can be slow; these bounds only catch a hang.
configure({ asyncUtilTimeout: 15_000 });
vi.setConfig({ testTimeout: 30_000 });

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

  it('shows the cached pill for a result from the cache', () => {
    act(() => appStore.getState().setScanResult({ tree: deep, large_files: [], hidden_space: 0 }, 0, true));
    render(<ResultsExplorer />);
    expect(screen.getByTestId('status-pill').textContent).toBe('Cached Result');
  });
});
