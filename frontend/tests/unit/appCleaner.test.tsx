import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { AppCleanerPage } from '../../src/screens/appcleaner/AppCleanerPage';
import {
  cachedApps,
  clearCachedApps,
  formatLastUsed,
  selectedSize,
  storeCachedApps,
  toggleApp,
  toggleItem,
  uninstallPlan,
  visibleApps,
  type Selection,
} from '../../src/screens/appcleaner/listing';
import type { AppInfo, InstalledApps } from '../../src/screens/appcleaner/records';
import { assetUrl } from '../../src/bridge';
import { deferred, installBridge, type FakeBridge } from './helpers';


function app(name: string, over: Partial<AppInfo> = {}): AppInfo {
  const app_path = `/Applications/${name}.app`;
  return {
    name,
    bundle_id: `com.example.${name.toLowerCase()}`,
    version: '1.0',
    app_path,
    app_size: 1000,
    icon_path: null,
    associated_data: [],
    total_size: 1000,
    is_system: false,
    last_used: null,
    ...over,
  };
}

const data = (owner: string, label: string, size: number) => ({ path: `/Users/ann/Library/${label}/${owner}`, label, size });

const editor = app('Editor', {
  app_size: 5_000_000,
  associated_data: [data('com.example.editor', 'Caches', 200_000), data('Editor', 'Application Support', 300_000)],
  total_size: 5_500_000,
  last_used: 1_700_000_000,
});
const notes = app('Notes', { bundle_id: 'com.apple.notes', app_size: 2_000_000, total_size: 2_000_000, last_used: 1_600_000_000 });
const calc = app('Calculator', { bundle_id: 'com.apple.calculator', is_system: true, app_size: 900, total_size: 900 });
const tool = app('tool', { bundle_id: 'org.other.EDITKIT', app_size: 3_000_000, total_size: 3_000_000 });
const APPS = [editor, tool, notes, calc];

describe('the visible list', () => {
  it('finds by name or identifier, lower-cased, untrimmed', () => {
    expect(visibleApps(APPS, 'EDIT', 'size').map((a) => a.name)).toEqual(['Editor', 'tool']);
    expect(visibleApps(APPS, ' edit', 'size')).toEqual([]);
    expect(visibleApps(APPS, '', 'size')).toEqual(APPS);
  });

  it('sorts by name and by last use, never-used first and larger first', () => {
    expect(visibleApps(APPS, '', 'name').map((a) => a.name)).toEqual(['Calculator', 'Editor', 'Notes', 'tool']);
    expect(visibleApps(APPS, '', 'lastUsed').map((a) => a.name)).toEqual(['tool', 'Calculator', 'Notes', 'Editor']);
  });
});

describe('selecting', () => {
  it('picks an application with all its data, and never a system one', () => {
    let sel: Selection = new Map();
    sel = toggleApp(sel, editor);
    expect([...sel.get(editor.app_path)!]).toEqual([editor.app_path, ...editor.associated_data.map((d) => d.path)]);
    expect(toggleApp(sel, calc)).toBe(sel);
    expect(toggleItem(sel, calc, calc.app_path)).toBe(sel);
    expect(toggleApp(sel, editor).size).toBe(0);
  });

  it('picks single items; the last one unpicked drops the entry', () => {
    const item = editor.associated_data[1];
    let sel: Selection = toggleItem(new Map(), editor, item.path);
    expect(sel.size).toBe(1);
    expect(selectedSize(APPS, sel)).toBe(300_000);
    const plan = uninstallPlan(APPS, sel);
    expect(plan.appPaths).toEqual([]);
    expect(plan.dataPaths).toEqual([item.path]);
    expect(plan.entries).toEqual([{ app: editor, bundle: false, items: [item] }]);
    sel = toggleItem(sel, editor, item.path);
    expect(sel.size).toBe(0);
  });

  it('sends the bundle and the items left after one is unpicked, in reply order', () => {
    let sel: Selection = toggleApp(new Map(), notes);
    sel = toggleApp(sel, editor);
    sel = toggleItem(sel, editor, editor.associated_data[0].path);
    const plan = uninstallPlan(APPS, sel);
    expect(plan.appPaths).toEqual([editor.app_path, notes.app_path]);
    expect(plan.dataPaths).toEqual([editor.associated_data[1].path]);
    expect(plan.total).toBe(5_000_000 + 300_000 + 2_000_000);
    // The footer counts what the search hides too.
    expect(selectedSize(APPS, sel)).toBe(plan.total);
  });
});

describe('formatLastUsed', () => {
  const now = 1_800_000_000_000;
  const ago = (seconds: number) => formatLastUsed(now / 1000 - seconds, now);
  it.each([
    [90 * 60, '1h ago'],
    [59 * 60, 'just now'],
    [-10 * 60, 'just now'],
    [30 * 3600, '1d ago'],
    [45 * 86_400, '1mo ago'],
    [400 * 86_400, '1 year ago'],
    [800 * 86_400, '2 years ago'],
  ])('%i seconds ago is %s', (s, text) => expect(ago(s)).toBe(text));
});

describe('the kept reply', () => {
  afterEach(() => clearCachedApps());
  it('is fresh for three minutes', () => {
    const reply: InstalledApps = { apps: APPS, total_app_size: 1, total_data_size: 2, scan_duration_ms: 3 };
    storeCachedApps(reply, 1_000_000);
    expect(cachedApps(1_000_000 + 120_000)).toBe(reply);
    expect(cachedApps(1_000_000 + 240_000)).toBeNull();
  });
});

describe('AppCleanerPage', () => {
  let bridge: FakeBridge;
  let uninstallReply: () => Promise<unknown>;
  const reply: InstalledApps = { apps: APPS, total_app_size: 10_000_900, total_data_size: 500_000, scan_duration_ms: 12 };

  beforeEach(() => {
    clearCachedApps();
    uninstallReply = async () => ({ freed_bytes: 5_500_000, removed_count: 3, errors: [] });
    bridge = installBridge((cmd) => (cmd === 'scan_installed_apps' ? Promise.resolve(reply) : uninstallReply()));
  });
  afterEach(() => {
    cleanup();
    delete window.__BRENVIK__;
  });

  const scans = () => bridge.invoke.mock.calls.filter(([c]) => c === 'scan_installed_apps').length;

  it('uninstalls a picked application through review, confirm and result, then scans again', async () => {
    render(<AppCleanerPage navigate={() => {}} />);
    await screen.findByText('4 apps');
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select Editor' }));
    expect(screen.getByTestId('selected-size').textContent).toBe('5.5MB(1 app)');
    fireEvent.click(screen.getByRole('button', { name: /Uninstall/ }));
    const dialog = screen.getByRole('dialog', { name: 'Review Uninstall' });
    expect(within(dialog).getByText('Application')).toBeTruthy();
    expect(within(dialog).getByText('Total: 5.50 MB')).toBeTruthy();
    fireEvent.click(within(dialog).getByText('Continue'));
    expect(screen.getByText('1 app, 5.50 MB')).toBeTruthy();
    // Each step's button takes the focus from the one that went with its step.
    expect(document.activeElement).toBe(within(screen.getByRole('dialog')).getByRole('button', { name: 'Uninstall' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Uninstall' }));
    await screen.findByText('Uninstall Complete');
    await waitFor(() => expect(document.activeElement?.textContent).toBe('Done'));
    expect(bridge.invoke).toHaveBeenCalledWith('uninstall_apps', {
      appPaths: [editor.app_path],
      dataPaths: editor.associated_data.map((d) => d.path),
    });
    expect(screen.getByText('Freed 5.50 MB')).toBeTruthy();
    expect(screen.getByText('3 items moved to Trash')).toBeTruthy();
    fireEvent.click(screen.getByText('Done'));
    await waitFor(() => expect(scans()).toBe(2));
    expect(screen.queryByRole('dialog')).toBeNull();
    // The list read again: its first control has the focus, not the page.
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('checkbox', { name: 'Select Editor' })));
  });

  it('sorts from the keyboard: the menu opens on the chosen key, Escape and a choice close it onto its button', async () => {
    render(<AppCleanerPage navigate={() => {}} />);
    await screen.findByText('4 apps');
    const button = screen.getByRole('button', { name: 'Sort by Size' });
    fireEvent.click(button);
    const menu = screen.getByRole('listbox', { name: 'Sort apps' });
    expect(document.activeElement?.textContent).toContain('Size');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('listbox', { name: 'Sort apps' })).toBeNull();
    expect(document.activeElement).toBe(button);
    fireEvent.keyDown(button, { key: 'ArrowDown' });
    fireEvent.keyDown(screen.getByRole('listbox', { name: 'Sort apps' }), { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toContain('Name');
    fireEvent.click(document.activeElement!);
    expect(menu.isConnected).toBe(false);
    const sorted = screen.getByRole('button', { name: 'Sort by Name' });
    expect(document.activeElement).toBe(sorted);
    expect(screen.getAllByRole('checkbox').map((c) => c.getAttribute('aria-label'))).toEqual([
      'Select Calculator',
      'Select Editor',
      'Select Notes',
      'Select tool',
    ]);
  });

  it("opens an application's data rows by its own button, from the keyboard, and by a click on the row", async () => {
    render(<AppCleanerPage navigate={() => {}} />);
    await screen.findByText('4 apps');
    const open = screen.getByRole('button', { name: 'Show the data of Editor' });
    expect(open.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(open);
    expect(screen.getAllByTestId('data-row')).toHaveLength(2);
    expect(open.getAttribute('aria-expanded')).toBe('true');
    expect(open.getAttribute('aria-label')).toBe('Hide the data of Editor');
    // Nothing picked by opening; a data item is then ticked on its own.
    expect(screen.getByRole('checkbox', { name: 'Select Editor' }).getAttribute('aria-checked')).toBe('false');
    fireEvent.click(screen.getByRole('checkbox', { name: `Select Caches ${editor.associated_data[0].path}` }));
    expect(screen.getByTestId('selected-size').textContent).toBe('200.0KB(1 app)');
    fireEvent.click(open);
    expect(screen.queryAllByTestId('data-row')).toHaveLength(0);
    fireEvent.click(screen.getByText('Editor'));
    expect(screen.getAllByTestId('data-row')).toHaveLength(2);
  });

  it('shows a failed call as one error and keeps list and selection when closed', async () => {
    const pending = deferred<unknown>();
    uninstallReply = () => pending.promise;
    render(<AppCleanerPage navigate={() => {}} />);
    await screen.findByText('4 apps');
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select Notes' }));
    fireEvent.click(screen.getByRole('button', { name: /Uninstall/ }));
    fireEvent.click(screen.getByText('Continue'));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Uninstall' }));
    // Busy: neither the close button nor the backdrop closes the dialog.
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(screen.getByRole('button', { name: 'Close' }).getAttribute('aria-disabled')).toBe('true');
    expect(screen.getByRole('dialog')).toBeTruthy();
    await act(async () => pending.reject('Bridge unavailable: uninstall_apps'));
    await screen.findByText('1 error occurred');
    expect(screen.getByText('Bridge unavailable: uninstall_apps')).toBeTruthy();
    expect(screen.getByText('Freed 0 B')).toBeTruthy();
    expect(screen.getByText('0 items moved to Trash')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(scans()).toBe(1);
    expect(screen.getByTestId('selected-size').textContent).toBe('2.0MB(1 app)');
  });

  it('shows an empty list when the scan fails', async () => {
    bridge.invoke.mockImplementation(() => Promise.reject('HOME not set'));
    render(<AppCleanerPage navigate={() => {}} />);
    await screen.findByText('No applications found.');
    expect(screen.getByTestId('app-count').textContent).toBe('0');
  });
});

// Path text of two bundle names that read alike: "Tool\xff.app" (a byte that
// is not UTF-8) and "Tool\u{FFFD}.app". Both show as "Tool\uFFFD".
const FFFD = '\uFFFD';
const lookAlike = (suffix: string, id: string, size: number): AppInfo =>
  app('Tool', {
    name: `Tool${FFFD}`,
    bundle_id: id,
    app_path: `/Applications/Tool${suffix}.app`,
    icon_path: `/Applications/Tool${suffix}.app/Contents/Resources/AppIcon.icns`,
    app_size: size,
    associated_data: [{ path: `/home/ann/Library/Caches/com.example.tool${suffix}`, label: 'Caches', size: 4096 }],
    total_size: size + 4096,
  });
const byteFF = lookAlike(`${FFFD}FF`, 'com.example.one', 2_000_000);
const charFFFD = lookAlike(`${FFFD}${FFFD}`, 'com.example.two', 1_000_000);

describe('names that read alike', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    clearCachedApps();
    bridge = installBridge((cmd) =>
      cmd === 'scan_installed_apps'
        ? Promise.resolve({ apps: [byteFF, charFFFD], total_app_size: 3_000_000, total_data_size: 8192, scan_duration_ms: 1 })
        : Promise.resolve({ freed_bytes: 0, removed_count: 0, errors: [] }),
    );
  });
  afterEach(() => {
    cleanup();
    delete window.__BRENVIK__;
  });

  it('ticks only the row clicked and sends each path text unchanged', async () => {
    render(<AppCleanerPage navigate={() => {}} />);
    await screen.findByText('2 apps');
    const boxes = () => screen.getAllByRole('checkbox', { name: `Select Tool${FFFD}` }).map((b) => b.getAttribute('aria-checked'));
    expect(boxes()).toEqual(['false', 'false']);
    fireEvent.click(screen.getAllByRole('checkbox', { name: `Select Tool${FFFD}` })[0]);
    expect(boxes()).toEqual(['true', 'false']);
    expect(screen.getByTestId('selected-size').textContent).toBe('2.0MB(1 app)');
    // Each row asks for its own icon.
    const icons = screen.getAllByRole('presentation').map((i) => i.getAttribute('src'));
    expect(icons).toEqual([assetUrl(byteFF.icon_path!), assetUrl(charFFFD.icon_path!)]);

    // The other bundle's data item alone: its row stays unticked as a bundle.
    const rows = screen.getAllByTestId('app-row');
    fireEvent.click(rows[1].firstElementChild!);
    const item = within(rows[1]).getByTestId('data-row');
    expect(within(item).getByTitle(charFFFD.associated_data[0].path)).toBeTruthy();
    fireEvent.click(item);
    expect(screen.getByTestId('selected-size').textContent).toBe('2.0MB(2 apps)');

    fireEvent.click(screen.getByRole('button', { name: /Uninstall/ }));
    fireEvent.click(screen.getByText('Continue'));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Uninstall' }));
    await screen.findByText('Uninstall Complete');
    expect(bridge.invoke).toHaveBeenCalledWith('uninstall_apps', {
      appPaths: [byteFF.app_path],
      dataPaths: [byteFF.associated_data[0].path, charFFFD.associated_data[0].path],
    });
  });

  it('counts the rows a search shows, also when the reply lists one bundle twice', async () => {
    // The same folder reached twice lists its bundles twice with one path.
    const twice = { ...charFFFD, bundle_id: 'com.example.again', total_size: 10 };
    bridge.invoke.mockImplementation(() =>
      Promise.resolve({ apps: [byteFF, charFFFD, twice], total_app_size: 0, total_data_size: 0, scan_duration_ms: 1 }),
    );
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      render(<AppCleanerPage navigate={() => {}} />);
      await screen.findByText('3 apps');
      const search = screen.getByLabelText('Search apps');
      for (const [q, n] of [['again', 1], ['tool', 3], ['two', 1], ['', 3], ['one', 1], ['', 3]] as const) {
        fireEvent.change(search, { target: { value: q } });
        expect(screen.getAllByTestId('app-row')).toHaveLength(n);
        expect(screen.getByTestId('list-count').textContent).toBe(q ? `${n} app${n === 1 ? '' : 's'} matching "${q}"` : `${n} apps`);
      }
      expect(errors.mock.calls.filter((c) => String(c[0]).includes('same key'))).toEqual([]);
    } finally {
      errors.mockRestore();
    }
  });
});
