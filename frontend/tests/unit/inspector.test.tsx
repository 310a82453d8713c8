import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { appStore, type TreeNode } from '../../src/store';
import { Inspector } from '../../src/screens/inspector/Inspector';
import { deferred, dir, file, installBridge, type FakeBridge } from './helpers';

const initial = appStore.getState();
let bridge: FakeBridge;
let deleteReply: () => Promise<unknown>;

beforeEach(() => {
  deleteReply = async () => [];
  bridge = installBridge((cmd) => (cmd === 'delete_items' ? deleteReply() : Promise.resolve(null)));
  vi.spyOn(navigator, 'platform', 'get').mockReturnValue('MacIntel');
});
afterEach(() => {
  cleanup();
  act(() => appStore.setState(initial, true));
  delete window.__BRENVIK__;
});

const movie = file('/Users/ann/Movies/clip.mov', 2_500_000_000);
const fold: TreeNode = { name: '(1234 other items)', path: '', size: 9_000, is_dir: false, children: [] };
const tree = dir('/Users/ann', 10_000_000_000, [
  dir('/Users/ann/Movies', 2_500_000_000, [movie]),
  dir('/Users/ann/Library', 1_000, []),
  fold,
]);

function show(node: TreeNode | 'hidden') {
  act(() => {
    appStore.getState().setScanResult({ tree, large_files: [{ name: 'clip.mov', path: movie.path, size: movie.size }], hidden_space: 5 }, 0);
    const target = node === 'hidden' ? appStore.getState().scanRoot!.children.at(-1)! : node;
    appStore.getState().setSelectedNode(target);
  });
  render(<Inspector />);
}

const calls = (cmd: string) => bridge.invoke.mock.calls.filter(([c]) => c === cmd).map(([, a]) => a);

describe('Inspector', () => {
  it('asks to select something while nothing is selected', () => {
    render(<Inspector />);
    expect(screen.getByText('Select a file to inspect its details.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Close inspector' })).toBeNull();
  });

  it('shows the Hidden Space node without warning, assistants or actions', () => {
    show('hidden');
    expect(screen.getByText('Inaccessible')).toBeTruthy();
    // What is true on this system; nothing of another platform's volumes.
    const text = screen.getByText(/could not itemize/).textContent!;
    expect(text).toMatch(/files your account cannot read/);
    expect(text).not.toMatch(/APFS/);
    expect(screen.queryByRole('region', { name: 'Consult AI' })).toBeNull();
    expect(screen.queryByRole('region', { name: 'Actions' })).toBeNull();
    expect(screen.queryByText('Double check before deleting')).toBeNull();
  });

  it('warns before deleting a critical location', () => {
    show(tree.children[1]);
    expect(screen.getByText('Double check before deleting')).toBeTruthy();
    expect(screen.getByText('Application data, preferences, and caches. Many apps will break.')).toBeTruthy();
    expect(screen.getByText('Items')).toBeTruthy();
  });

  it('offers the fold row no action at all and says what it stands for', () => {
    show(fold);
    expect(screen.queryByRole('region', { name: 'Consult AI' })).toBeNull();
    expect(screen.queryByRole('region', { name: 'Actions' })).toBeNull();
    expect(screen.queryByRole('button', { name: /Reveal|Delete|Exclude/ })).toBeNull();
    expect(screen.queryByText('Location')).toBeNull();
    expect(screen.queryByText('Double check before deleting')).toBeNull();
    expect(screen.getByText('Other items')).toBeTruthy();
    expect(screen.getByTestId('fold-explanation').textContent).toMatch(new RegExp(`the ${fold.name.match(/\d+/)![0]} smallest items`));
    expect(calls('delete_items')).toEqual([]);
  });

  it('repeats the critical warning in the delete dialog and keeps a long name whole in its tooltip', () => {
    const name = 'libvery-long-shared-object-name.so.3.2.1';
    show({ name, path: `/usr/lib/${name}`, size: 2_000, is_dir: false, children: [] });
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    const dialog = screen.getByRole('dialog', { name: 'Move to Trash?' });
    expect(within(dialog).getByText('Double check before deleting')).toBeTruthy();
    expect(within(dialog).getByText('Unix system binaries and libraries.')).toBeTruthy();
    expect(within(dialog).getByTitle(name).textContent).toBe(`${name} · 2.00 KB`);
  });

  it('behaves as a dialog: focus inside, Tab cycles, Escape cancels and focus returns to Delete', () => {
    show(movie);
    const opener = screen.getByRole('button', { name: 'Delete' });
    opener.focus();
    fireEvent.click(opener);
    const dialog = screen.getByRole('dialog', { name: 'Move to Trash?' });
    const cancel = within(dialog).getByRole('button', { name: 'Cancel' });
    const confirm = within(dialog).getByRole('button', { name: /Move to Trash/ });
    expect(document.activeElement).toBe(cancel);
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(document.activeElement).toBe(confirm);
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(document.activeElement).toBe(cancel);
    fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(confirm);
    // Keys typed in the dialog never reach the page's own shortcuts.
    const behind = vi.fn();
    window.addEventListener('keydown', behind);
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp', altKey: true });
    window.removeEventListener('keydown', behind);
    expect(behind).not.toHaveBeenCalled();
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(calls('delete_items')).toEqual([]);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Delete' }));
  });

  it('moves the item to the Trash, then drops it from the tree, its folders and the large files', async () => {
    const reply = deferred<unknown>();
    deleteReply = () => reply.promise;
    show(movie);
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(screen.getByTestId('delete-name').textContent).toBe('clip.mov · 2.50 GB');
    const move = screen.getByRole('button', { name: /Move to Trash/ });
    move.focus();
    fireEvent.click(move);
    // While the call is out, neither button acts, and the pressed one keeps the focus in the dialog.
    for (const b of [move, screen.getByRole('button', { name: 'Cancel' })]) {
      expect(b.getAttribute('aria-disabled')).toBe('true');
      fireEvent.click(b);
    }
    expect(calls('delete_items')).toHaveLength(1);
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(document.activeElement).toBe(move);
    await act(async () => reply.resolve([]));
    const s = appStore.getState();
    expect(calls('delete_items')).toEqual([{ paths: [movie.path] }]);
    expect(s.selectedNode).toBeNull();
    expect(s.largeFiles).toEqual([]);
    expect(s.scanRoot!.size).toBe(10_000_000_005 - 2_500_000_000);
    expect(s.scanRoot!.children[0].children).toEqual([]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('keeps the item and the dialog after a failed move, ready for another try', async () => {
    deleteReply = () => Promise.reject(`${movie.path}: Permission denied (os error 13)`);
    show(movie);
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    fireEvent.click(screen.getByRole('button', { name: /Move to Trash/ }));
    await screen.findByText('Delete failed');
    expect(screen.getByText(`${movie.path}: Permission denied (os error 13)`)).toBeTruthy();
    expect(screen.getByRole('button', { name: /Move to Trash/ }).hasAttribute('aria-disabled')).toBe(false);
    expect(appStore.getState().scanRoot!.size).toBe(10_000_000_005);
    expect(appStore.getState().selectedNode).toBe(movie);
  });

  it('excludes a folder from later scans and clears the selection', () => {
    show(tree.children[0]);
    fireEvent.click(screen.getByRole('button', { name: /Exclude/ }));
    expect(appStore.getState().excludedPaths).toEqual(['/Users/ann/Movies']);
    expect(appStore.getState().selectedNode).toBeNull();
  });

  it('opens an always-allowed assistant at once and asks for the others', async () => {
    act(() => appStore.getState().addAiConsentAlways('chatgpt'));
    show(movie);
    fireEvent.click(screen.getByRole('button', { name: /ChatGPT/ }));
    await waitFor(() => expect(calls('plugin:opener|open_url')).toHaveLength(1));
    const [{ url }] = calls('plugin:opener|open_url') as { url: string }[];
    expect(decodeURIComponent(url.slice('https://chatgpt.com/?q='.length)).split('\n')[0]).toBe(
      'On my Mac, "/Users/myname/Movies/clip.mov" shows 2.50 GB. What exactly is it? Is it safe to delete?',
    );

    fireEvent.click(screen.getByRole('button', { name: /Claude/ }));
    const dialog = screen.getByRole('dialog', { name: 'Open in Claude?' });
    expect(dialog.textContent).toContain('This will send the current file path to Claude for evaluation.');
    fireEvent.click(screen.getByRole('button', { name: /Always Allow/ }));
    expect(appStore.getState().aiConsentAlways).toEqual(['chatgpt', 'claude']);
    await waitFor(() => expect(calls('plugin:opener|open_url')).toHaveLength(2));
    expect((calls('plugin:opener|open_url')[1] as { url: string }).url.startsWith('https://claude.ai/new?q=On%20my%20Mac')).toBe(true);
  });

  it('says so when no assistant is enabled', () => {
    act(() => appStore.getState().setEnabledAiEngines([]));
    show(movie);
    expect(screen.getByText('No AI assistants enabled. Enable them in Settings.')).toBeTruthy();
  });
});
