import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { useFocusRule } from '../../src/lib/focus';
import { dropAllCaches } from '../../src/screens/deepclean/caches';
import { DeepCleanPage } from '../../src/screens/deepclean/DeepCleanPage';
import type { CategoryList, CleanCategory } from '../../src/screens/deepclean/records';
import { appStore } from '../../src/store';
import { deferred, installBridge, type FakeBridge } from './helpers';


const initial = appStore.getState();
const H = '/home/ann';
const MB = 1_000_000;

const cat = (id: string, label: string, items: [string, string, number][]): CleanCategory => ({
  id,
  label,
  icon: 'x',
  items: items.map(([path, l, size]) => ({ path: `${H}/${path}`, label: l, size })),
  total_size: items.reduce((s, [, , n]) => s + n, 0),
});
const list = (...categories: CleanCategory[]): CategoryList => ({
  categories,
  total_size: categories.reduce((s, c) => s + c.total_size, 0),
});

const JUNK = list(
  cat('system_caches', 'System Caches', [['.cache', 'Library Caches', 500 * MB]]),
  cat('developer', 'Developer Tools', [['.npm/_cacache', 'npm Cache', 200 * MB], ['.gradle/caches', 'Gradle Cache', 100 * MB]]),
  cat('logs', 'Logs', [['.local/state/logs', 'System Logs', 1 * MB]]),
);
const SOFTWARE = list(
  cat('package_managers', 'Package Managers', [['.npm/_cacache', 'npm Cache', 200 * MB], ['.cache/pip', 'pip Cache', 50 * MB]]),
  cat('mystery', 'Mystery Group', [['.cache/odd', 'Odd Cache', 2 * MB]]),
);

type Replies = Record<string, (args: any) => Promise<unknown>>;
let bridge: FakeBridge;
let replies: Replies;
const navigate = vi.fn();

function install(overrides: Replies = {}) {
  replies = {
    get_trash_size: async () => ({ size: 3 * MB, item_count: 2 }),
    scan_cleanable_items: async () => JUNK,
    scan_software_caches: async () => SOFTWARE,
    clean_items: async () => ({ freed_bytes: 700 * MB, cleaned_count: 3, errors: [] }),
    empty_trash: async () => 3 * MB,
    ...overrides,
  };
  bridge = installBridge((cmd, args) => (replies[cmd] ? replies[cmd](args) : Promise.reject(`Unknown command: ${cmd}`)));
}

const sent = (cmd: string) => bridge.invoke.mock.calls.filter(([c]) => c === cmd).map(([, a]) => a);
const rows = () => screen.queryAllByTestId('category-row').map((r) => r.getAttribute('data-id'));
const switchOf = (label: string) => screen.getByRole('switch', { name: `Select ${label}` });
const selectedRows = () => rows().filter((id) => screen.getAllByTestId('category-row').find((r) => r.getAttribute('data-id') === id)!.querySelector('[aria-checked=true]'));
const card = (title: string) => screen.getByRole('region', { name: title });
const cleanButton = () => screen.getByRole('button', { name: /Clean Selected|Cleaning/ }) as HTMLButtonElement;
const reclaimableText = () => screen.getByTestId('reclaimable').textContent;

async function open() {
  const view = render(<DeepCleanPage navigate={navigate} />);
  await waitFor(() => expect(card('System Junk').getAttribute('aria-busy')).toBe('false'));
  await waitFor(() => expect(card('Trash Bin').getAttribute('aria-busy')).toBe('false'));
  return view;
}

beforeEach(() => install());
afterEach(() => {
  cleanup();
  dropAllCaches();
  vi.useRealTimers();
  navigate.mockReset();
  act(() => appStore.setState(initial, true));
  delete window.__BRENVIK__;
});

describe('DeepCleanPage loads', () => {
  it('lists the junk categories all selected, with the figures and the date of the scan', async () => {
    await open();
    expect(rows()).toEqual(['system_caches', 'developer', 'logs']);
    expect(selectedRows()).toEqual(['system_caches', 'developer', 'logs']);
    expect(within(card('System Junk')).getByTestId('card-figure').textContent).toBe('801.0MBacross 3 categories');
    expect(within(card('System Junk')).getByTestId('card-glyph').textContent).toBe('warning');
    expect(within(card('Trash Bin')).getByTestId('card-figure').textContent).toBe('3.0MB2 items');
    expect(reclaimableText()).toBe('801.0MB');
    expect(appStore.getState().lastDeepCleanDate).toMatch(/^\d{4}-\d\d-\d\dT.*Z$/);
    expect(sent('scan_software_caches')).toEqual([]);
  });

  it('asks nothing when opened again within 180 s, and asks again after', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2025-01-05T15:00:00Z'));
    const first = await open();
    fireEvent.click(switchOf('Logs'));
    first.unmount();
    vi.setSystemTime(new Date('2025-01-05T15:02:59Z'));
    const second = await open();
    expect(bridge.invoke.mock.calls.map(([c]) => c)).toEqual(['get_trash_size', 'scan_cleanable_items']);
    expect(selectedRows()).toEqual(['system_caches', 'developer', 'logs']);
    second.unmount();
    vi.setSystemTime(new Date('2025-01-05T15:03:00Z'));
    await open();
    expect(sent('scan_cleanable_items')).toHaveLength(2);
    expect(sent('get_trash_size')).toHaveLength(2);
  });

  it('shows an empty Trash and no categories when both loads fail, and keeps that for 180 s', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    install({
      get_trash_size: async () => Promise.reject('Failed to read Trash: Permission denied (os error 13)'),
      scan_cleanable_items: async () => Promise.reject('HOME not set'),
    });
    const view = await open();
    expect(within(card('Trash Bin')).getByText('Nothing to delete')).toBeTruthy();
    expect(within(card('Trash Bin')).queryByText('Empty Trash →')).toBeNull();
    expect(screen.getByText('No junk files found.')).toBeTruthy();
    expect(within(card('System Junk')).getByText('No junk files detected')).toBeTruthy();
    expect(within(card('System Junk')).getByTestId('card-glyph').textContent).toBe('check_circle');
    expect(appStore.getState().lastDeepCleanDate).not.toBeNull();
    expect(errors.mock.calls.map((c) => c.join(' '))).toEqual([
      '[DeepClean] get_trash_size failed: Failed to read Trash: Permission denied (os error 13)',
      '[DeepClean] scan_cleanable_items failed: HOME not set',
    ]);
    view.unmount();
    await open();
    expect(sent('get_trash_size')).toHaveLength(1);
  });

  it('counts a Trash of one item as "1 item" in the card and the dialog', async () => {
    install({ get_trash_size: async () => ({ size: 1500, item_count: 1 }) });
    await open();
    expect(within(card('Trash Bin')).getByTestId('card-figure').textContent).toBe('1.5KB1 item');
    fireEvent.click(screen.getByText('Empty Trash →'));
    expect(screen.getByTestId('empty-trash-summary').textContent).toBe('1 item · 1.50 KB');
  });

  it('shows a category of another id with the default style and its item count', async () => {
    install({ scan_cleanable_items: async () => list(cat('mystery', 'Mystery', [['.x', 'X', 5]])) });
    await open();
    const row = screen.getByTestId('category-row');
    expect(within(row).getByText('1 item')).toBeTruthy();
    expect(within(row).getByText('folder').className).toContain('text-text-tertiary');
  });
});

describe('DeepCleanPage with the software caches', () => {
  it('hides Developer Tools while shown, keeps it selected, and lists it again when switched off', async () => {
    await open();
    fireEvent.click(screen.getByRole('switch', { name: 'Software Caches' }));
    await waitFor(() => expect(rows()).toEqual(['system_caches', 'logs', 'package_managers', 'mystery']));
    expect(selectedRows()).toEqual(['system_caches', 'logs', 'package_managers', 'mystery']);
    // pip's and the odd cache lie inside the listed ~/.cache: their bytes count once.
    expect(within(card('System Junk')).getByTestId('card-figure').textContent).toBe('701.0MBacross 4 categories');
    expect(appStore.getState().showSoftwareCaches).toBe(true);

    fireEvent.click(screen.getByRole('switch', { name: 'Software Caches' }));
    expect(rows()).toEqual(['system_caches', 'developer', 'logs']);
    expect(selectedRows()).toEqual(['system_caches', 'developer', 'logs']);
    expect(sent('scan_software_caches')).toHaveLength(1);
  });

  it('selects groups taken from the cache like fresh ones, whichever list answers first', async () => {
    act(() => appStore.getState().setShowSoftwareCaches(true));
    const first = await open();
    await waitFor(() => expect(rows()).toContain('mystery'));
    first.unmount();
    // The junk list expires first: its late reply must not drop the groups.
    dropAllCaches();
    const junk = deferred<unknown>();
    const software = deferred<unknown>();
    install({ scan_cleanable_items: () => junk.promise, scan_software_caches: () => software.promise });
    render(<DeepCleanPage navigate={navigate} />);
    await act(async () => software.resolve(SOFTWARE));
    await act(async () => junk.resolve(JUNK));
    await waitFor(() => expect(rows()).toEqual(['system_caches', 'logs', 'package_managers', 'mystery']));
    expect(selectedRows()).toEqual(['system_caches', 'logs', 'package_managers', 'mystery']);
  });

  it('only writes to the console when the software caches fail', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    install({ scan_software_caches: async () => Promise.reject('HOME not set') });
    act(() => appStore.getState().setShowSoftwareCaches(true));
    await open();
    await waitFor(() => expect(errors).toHaveBeenCalledWith('[DeepClean] scan_software_caches failed:', 'HOME not set'));
    expect(rows()).toEqual(['system_caches', 'developer', 'logs']);
  });
});

describe('DeepCleanPage selection and cleaning', () => {
  it('Select All and Expand All flip between all and none', async () => {
    await open();
    fireEvent.click(switchOf('Logs'));
    expect(reclaimableText()).toBe('800.0MB');
    fireEvent.click(screen.getByRole('button', { name: 'Select All' }));
    expect(selectedRows()).toEqual(['system_caches', 'developer', 'logs']);
    fireEvent.click(screen.getByRole('button', { name: 'Deselect All' }));
    expect(selectedRows()).toEqual([]);
    expect(reclaimableText()).toBe('0B');
    expect(cleanButton().disabled).toBe(true);

    fireEvent.click(screen.getByText('Developer Tools'));
    const items = screen.getAllByTestId('category-item');
    expect(items.map((i) => i.querySelector('[title]')!.getAttribute('title'))).toEqual([`${H}/.npm/_cacache`, `${H}/.gradle/caches`]);
    expect(within(items[0]).getByText('Downloaded npm package tarballs. Packages will be re-downloaded on next install.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Expand All/ }));
    expect(screen.getAllByRole('button', { expanded: true })).toHaveLength(3);
    fireEvent.click(screen.getByRole('button', { name: /Collapse All/ }));
    expect(screen.queryAllByTestId('category-item')).toEqual([]);
  });

  it('sends nothing when only categories that are not listed are selected', async () => {
    await open();
    fireEvent.click(screen.getByRole('button', { name: 'Deselect All' }));
    fireEvent.click(switchOf('Developer Tools'));
    fireEvent.click(screen.getByRole('switch', { name: 'Software Caches' }));
    await waitFor(() => expect(rows()).toContain('package_managers'));
    fireEvent.click(switchOf('Package Managers'));
    fireEvent.click(switchOf('Mystery Group'));
    expect(selectedRows()).toEqual([]);
    expect(cleanButton().disabled).toBe(false);
    fireEvent.click(cleanButton());
    expect(sent('clean_items')).toEqual([]);
  });

  it('cleans the selected paths to the Trash and keeps the banner while the lists refresh', async () => {
    act(() => appStore.getState().setShowSoftwareCaches(true));
    await open();
    await waitFor(() => expect(rows()).toContain('package_managers'));
    fireEvent.click(switchOf('Mystery Group'));
    const junk = deferred<unknown>();
    const trash = deferred<unknown>();
    const software = deferred<unknown>();
    replies.scan_cleanable_items = () => junk.promise;
    replies.get_trash_size = () => trash.promise;
    replies.scan_software_caches = () => software.promise;
    cleanButton().focus();
    fireEvent.click(cleanButton());
    await screen.findByTestId('clean-banner');
    // The focus on the result, not on Clean Selected, which the lists' return selects all again.
    await waitFor(() => expect(document.activeElement).toBe(within(screen.getByTestId('clean-banner')).getByRole('button', { name: 'Close' })));
    expect(sent('clean_items')).toEqual([
      { paths: [`${H}/.cache`, `${H}/.local/state/logs`, `${H}/.npm/_cacache`, `${H}/.cache/pip`], permanent: false },
    ]);
    expect(screen.getByTestId('clean-banner').textContent).toBe('check_circleFreed 700.00 MB3 items cleanedclose');
    expect(sent('scan_cleanable_items')).toHaveLength(2);
    expect(sent('get_trash_size')).toHaveLength(2);
    expect(sent('scan_software_caches')).toHaveLength(2);
    expect(screen.getAllByTestId('row-placeholder')).toHaveLength(4);
    await act(async () => {
      junk.resolve(list(cat('logs', 'Logs', [['.local/state/logs', 'System Logs', 1 * MB]])));
      trash.resolve({ size: 703 * MB, item_count: 5 });
      software.resolve(list());
    });
    await waitFor(() => expect(rows()).toEqual(['logs']));
    expect(screen.getByTestId('clean-banner')).toBeTruthy();
    expect(within(card('Trash Bin')).getByTestId('card-figure').textContent).toBe('703.0MB5 items');
    // A refresh by hand removes the banner.
    fireEvent.click(within(card('System Junk')).getByRole('button', { name: 'Rescan' }));
    expect(screen.queryByTestId('clean-banner')).toBeNull();
  });

  it.each([
    ['three errors', { freed_bytes: 0, cleaned_count: 0, errors: ['a: blocked', 'b: gone', 'c: gone'] }, 'warningFreed 0 B0 items cleanederrora: blocked (+2 more)close'],
    ['one item', { freed_bytes: 1000, cleaned_count: 1, errors: [] }, 'check_circleFreed 1.00 KB1 item cleanedclose'],
    ['one error', { freed_bytes: 5, cleaned_count: 1, errors: ['x: Permission denied (os error 13)'] }, 'warningFreed 5 B1 item cleanederrorx: Permission denied (os error 13)close'],
  ])('reports a clean with %s', async (_, reply, text) => {
    install({ clean_items: async () => reply });
    await open();
    fireEvent.click(cleanButton());
    expect((await screen.findByTestId('clean-banner')).textContent).toBe(text);
    fireEvent.click(within(screen.getByTestId('clean-banner')).getByRole('button', { name: 'Close' }));
    expect(screen.queryByTestId('clean-banner')).toBeNull();
  });

  it('shows a failed clean as the one error and reloads nothing', async () => {
    install({ clean_items: async () => Promise.reject('The command clean_items is not available yet in this version of Brenvik') });
    await open();
    fireEvent.click(cleanButton());
    expect((await screen.findByTestId('clean-banner')).textContent).toBe(
      'warningFreed 0 B0 items cleanederrorThe command clean_items is not available yet in this version of Brenvikclose',
    );
    expect(sent('scan_cleanable_items')).toHaveLength(1);
    expect(cleanButton().disabled).toBe(false);
  });

  it('Cancel goes to the dashboard', async () => {
    await open();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(navigate).toHaveBeenCalledWith('dashboard');
  });
});

describe('EmptyTrashDialog', () => {
  it('empties the Trash, closes and loads the Trash again, the focus left on the card', async () => {
    // The window's focus rule, as the frame applies it.
    function WithRule() {
      useFocusRule();
      return <DeepCleanPage navigate={navigate} />;
    }
    render(<WithRule />);
    await waitFor(() => expect(card('Trash Bin').getAttribute('aria-busy')).toBe('false'));
    replies.get_trash_size = async () => ({ size: 0, item_count: 0 });
    screen.getByText('Empty Trash →').focus();
    fireEvent.click(screen.getByText('Empty Trash →'));
    const dialog = screen.getByRole('dialog', { name: 'Empty Trash?' });
    expect(dialog.textContent).toContain('2 items · 3.00 MB');
    expect(dialog.textContent).toContain('This will permanently delete all items in the Trash. This action cannot be undone.');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Empty Trash' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    await within(card('Trash Bin')).findByText('Nothing to delete');
    expect(sent('empty_trash')).toEqual([{}]);
    expect(sent('get_trash_size')).toHaveLength(2);
    // "Empty Trash →" has gone with the items: the focus is on the card's other control.
    await waitFor(() => expect(document.activeElement).toBe(within(card('Trash Bin')).getByRole('button', { name: 'Rescan' })));
  });

  it('stays open with the failure, and the backdrop closes it only when not busy', async () => {
    const pending = deferred<unknown>();
    install({ empty_trash: () => pending.promise });
    await open();
    fireEvent.click(screen.getByText('Empty Trash →'));
    const dialog = screen.getByRole('dialog', { name: 'Empty Trash?' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Empty Trash' }));
    expect(within(dialog).getByText('Deleting…')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(within(dialog).getByRole('button', { name: 'Cancel' }).getAttribute('aria-disabled')).toBe('true');
    fireEvent.mouseDown(screen.getByTestId('empty-trash-backdrop'));
    expect(screen.getByRole('dialog')).toBeTruthy();
    await act(async () => pending.reject('osascript failed: No such file or directory (os error 2)'));
    expect(within(dialog).getByRole('alert').textContent).toContain('osascript failed: No such file or directory (os error 2)');
    expect(within(dialog).getByRole('button', { name: 'Empty Trash' }).hasAttribute('aria-disabled')).toBe(false);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Dismiss error' }));
    expect(within(dialog).queryByRole('alert')).toBeNull();
    fireEvent.mouseDown(dialog);
    expect(screen.getByRole('dialog')).toBeTruthy();
    fireEvent.mouseDown(screen.getByTestId('empty-trash-backdrop'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(sent('get_trash_size')).toHaveLength(1);
  });
});
