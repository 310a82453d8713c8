import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { Updater, UpdaterState } from '../../src/frame/useUpdater';
import { FeedbackDialog } from '../../src/screens/feedback/FeedbackDialog';
import { offeredPresets } from '../../src/screens/settings/exclusionPresets';
import { SettingsModal } from '../../src/screens/settings/SettingsModal';
import { appStore, STORAGE_KEY } from '../../src/store';
import { type FakeBridge, installBridge } from './helpers';

const initial = appStore.getState();
const HOME = '/home/ana';
// The program's answer for the home presets: cache folder, no Application
// Support, no Xcode, the Trash, no Docker.
const RESOLVED = [`${HOME}/.cache`, null, null, `${HOME}/.local/share/Trash`, null];

let bridge: FakeBridge;
let replies: Record<string, () => Promise<unknown>>;

beforeEach(() => {
  localStorage.clear();
  replies = {
    get_default_excludes: async () => ['/proc', '/sys'],
    resolve_home_presets: async () => RESOLVED,
  };
  bridge = installBridge((cmd) => (replies[cmd] ?? (async () => null))());
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  act(() => appStore.setState(initial, true));
  delete window.__BRENVIK__;
});

function updater(state: Partial<UpdaterState> = {}): Updater {
  return {
    status: 'idle',
    version: null,
    body: null,
    error: null,
    downloaded: 0,
    total: 0,
    checkForUpdate: vi.fn(async () => {}),
    downloadAndInstall: vi.fn(async () => {}),
    restartApp: vi.fn(async () => {}),
    ...state,
  };
}

const section = (name: string) => screen.getByRole('region', { name });
const buttonTexts = (el: HTMLElement) => within(el).queryAllByRole('button').map((b) => b.textContent);

async function renderSettings(u = updater(), onClose = () => {}) {
  const before = bridge.invoke.mock.calls.length;
  render(<SettingsModal onClose={onClose} updater={u} />);
  // The two fetches of the opened modal.
  await waitFor(() => expect(bridge.invoke.mock.calls.length).toBe(before + 2));
}

describe('SettingsModal: App Updates', () => {
  it.each([
    { state: { status: 'idle' }, texts: ['Check for Updates'], disabled: false, message: null },
    { state: { status: 'checking' }, texts: ['Checking...'], disabled: true, message: null },
    { state: { status: 'available', version: '0.6.0' }, texts: ['Check for Updates', 'Update to v0.6.0'], disabled: false, message: null },
    { state: { status: 'downloading' }, texts: ['Check for Updates'], disabled: true, message: 'Downloading...' },
    { state: { status: 'ready' }, texts: ['Check for Updates', 'Restart to Update'], disabled: false, message: null },
    { state: { status: 'error', error: 'Could not fetch the update feed' }, texts: ['Check for Updates'], disabled: false, message: 'Could not fetch the update feed' },
    { state: { status: 'error', error: '' }, texts: ['Check for Updates'], disabled: false, message: 'Check failed' },
  ] as const)('$state.status shows $texts', async ({ state, texts, disabled, message }) => {
    await renderSettings(updater(state));
    const s = section('App Updates');
    expect(buttonTexts(s)).toEqual(texts);
    expect(within(s).getAllByRole('button')[0].getAttribute('aria-disabled') === 'true').toBe(disabled);
    const extra = s.querySelector('.animate-pulse, .text-red-400');
    expect(extra?.textContent ?? null).toBe(message);
  });

  it.each([
    ['Check for Updates', 'idle', 'checkForUpdate', [false]],
    ['Update to v0.6.0', 'available', 'downloadAndInstall', []],
    ['Restart to Update', 'ready', 'restartApp', []],
  ] as const)('%s calls %s', async (label, status, op, args) => {
    const u = updater({ status, version: '0.6.0' });
    await renderSettings(u);
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect(u[op]).toHaveBeenCalledWith(...args);
  });

  it.each([
    { downloaded: 1_500_000, total: 4_000_000, text: '1.50 MB of 4.00 MB', bar: '1500000' },
    { downloaded: 300, total: 0, text: '300 B received', bar: null },
    { downloaded: 0, total: 2_000, text: '0 B of 2.00 KB', bar: '0' },
  ])('while downloading shows $text', async ({ downloaded, total, text, bar }) => {
    await renderSettings(updater({ status: 'downloading', downloaded, total }));
    const s = section('App Updates');
    expect(within(s).getByTestId('download-progress').textContent).toBe(text);
    expect(within(s).queryByRole('progressbar')?.getAttribute('aria-valuenow') ?? null).toBe(bar);
  });

  it('shows the whole of a long error in the section, not only as tooltip', async () => {
    const reason =
      'Could not restart: the program file /home/ana/opt/brenvik is not a program this machine can run: ' +
      'it is not an ELF program. Brenvik keeps running as it is.';
    await renderSettings(updater({ status: 'error', error: reason }));
    const shown = within(section('App Updates')).getByTestId('update-error');
    expect(shown.textContent).toBe(reason);
    expect(shown.className).not.toMatch(/\btruncate\b/);
  });

  it('shows the error as tooltip', async () => {
    await renderSettings(updater({ status: 'error', error: 'signature mismatch' }));
    expect(within(section('App Updates')).getByText('signature mismatch').getAttribute('title')).toBe('signature mismatch');
  });
});

describe('SettingsModal: choices', () => {
  it.each([
    ['Navy', 'navy'],
    ['Graphite', 'graphite'],
  ])('theme %s sets %s', async (label, id) => {
    await renderSettings();
    fireEvent.click(within(section('Theme')).getByRole('button', { name: label }));
    expect(appStore.getState().colorTheme).toBe(id);
    expect(within(section('Theme')).getByRole('button', { name: label }).getAttribute('aria-pressed')).toBe('true');
  });

  it.each([
    ['None', 0, null],
    ['1 MB', 1_000_000, 'Showing only items ≥ 1.00 MB'],
    ['500 MB', 500_000_000, 'Showing only items ≥ 500.00 MB'],
    ['5 GB', 5_000_000_000, 'Showing only items ≥ 5.00 GB'],
  ])('minimum size %s', async (label, bytes, line) => {
    act(() => appStore.getState().setMinSizeThreshold(10_000_000));
    await renderSettings();
    const s = section('Minimum Size Filter');
    expect(buttonTexts(s)).toEqual(['None', '1 MB', '10 MB', '100 MB', '500 MB', '1 GB', '5 GB']);
    fireEvent.click(within(s).getByRole('button', { name: label }));
    expect(appStore.getState().minSizeThreshold).toBe(bytes);
    expect(within(s).getByRole('button', { name: label }).getAttribute('aria-pressed')).toBe('true');
    expect(within(s).queryByText(/^Showing only items/)?.textContent ?? null).toBe(line);
  });

  it('turns an assistant off, and on again at the end of the list', async () => {
    await renderSettings();
    const row = () => within(section('AI Assistants')).getByRole('switch', { name: /Claude/ });
    fireEvent.click(row());
    expect(appStore.getState().enabledAiEngines).toEqual(['chatgpt', 'perplexity']);
    expect(row().className).toContain('opacity-50');
    fireEvent.click(row());
    expect(appStore.getState().enabledAiEngines).toEqual(['chatgpt', 'perplexity', 'claude']);
  });

  it('flips Developer Mode', async () => {
    await renderSettings();
    fireEvent.click(screen.getByRole('switch', { name: /Project Cleanup/ }));
    expect(appStore.getState().developerMode).toBe(true);
  });
});

describe('SettingsModal: exclusions', () => {
  const chips = () => buttonTexts(section('Custom Exclusions')).filter((t) => t?.startsWith('+ '));
  const listed = () => [...screen.getByTestId('custom-exclusions').querySelectorAll('li')].map((li) => li.textContent?.replace(/close$/, '').replace(/^folder_off/, ''));

  it('lists the system exclusions, dimmed and locked', async () => {
    await renderSettings();
    const rows = await within(screen.getByTestId('system-exclusions')).findAllByRole('listitem');
    expect(rows.map((r) => r.textContent)).toEqual(['lock/proc', 'lock/sys']);
  });

  it('keeps the system list empty when the fetch fails', async () => {
    replies.get_default_excludes = () => Promise.reject('no backend');
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    await renderSettings();
    await waitFor(() => expect(err).toHaveBeenCalled());
    expect(within(screen.getByTestId('system-exclusions')).queryAllByRole('listitem')).toHaveLength(0);
  });

  it('offers the presets that have a folder here, with the folder as tooltip', async () => {
    await renderSettings();
    await waitFor(() => expect(chips()).toEqual(['+ Caches', '+ node_modules', '+ .Trash']));
    expect(screen.getByRole('button', { name: '+ Caches' }).getAttribute('title')).toBe(`${HOME}/.cache`);
    expect(bridge.invoke).toHaveBeenCalledWith('resolve_home_presets', {
      paths: ['~/Library/Caches', '~/Library/Application Support', '~/Library/Developer/Xcode/DerivedData', '~/.Trash', '~/Library/Containers/com.docker.docker'],
    });
  });

  it.each([
    ['no answer (a failed call)', null, [{ label: 'node_modules', path: 'node_modules' }]],
    ['every folder', ['/c', '/a', '/x', '/t', '/d'], ['Caches', 'App Support', 'Xcode DerivedData', 'node_modules', '.Trash', 'Docker']],
    ['empty texts count as none', ['', null, null, '/t', null], ['node_modules', '.Trash']],
  ])('offeredPresets with %s', (_name, answer, want) => {
    const got = offeredPresets(answer);
    if (typeof want[0] === 'string') expect(got.map((p) => p.label)).toEqual(want);
    else expect(got).toEqual(want);
  });

  it('hides a chip while its folder is excluded; it returns after removing or Clear all', async () => {
    await renderSettings();
    await waitFor(() => expect(chips()).toHaveLength(3));
    fireEvent.click(screen.getByRole('button', { name: '+ Caches' }));
    expect(appStore.getState().excludedPaths).toEqual([`${HOME}/.cache`]);
    expect(chips()).toEqual(['+ node_modules', '+ .Trash']);
    fireEvent.click(screen.getByRole('button', { name: `Remove ${HOME}/.cache` }));
    expect(chips()).toEqual(['+ Caches', '+ node_modules', '+ .Trash']);
    fireEvent.click(screen.getByRole('button', { name: '+ .Trash' }));
    fireEvent.click(screen.getByRole('button', { name: '+ node_modules' }));
    expect(listed()).toEqual([`${HOME}/.local/share/Trash`, 'node_modules']);
    fireEvent.click(screen.getByRole('button', { name: 'Clear all' }));
    expect(listed()).toEqual(['No custom exclusions added.']);
    expect(screen.queryByRole('button', { name: 'Clear all' })).toBeNull();
    expect(chips()).toHaveLength(3);
  });

  it('lists a folder excluded elsewhere, so it can be removed here', async () => {
    act(() => appStore.getState().addExcludedPath('/home/ana/Movies'));
    await renderSettings();
    expect(listed()).toEqual(['/home/ana/Movies']);
    fireEvent.click(screen.getByRole('button', { name: 'Remove /home/ana/Movies' }));
    expect(appStore.getState().excludedPaths).toEqual([]);
  });

  it.each([
    ['  /data/vm  ', 'Enter', ['/data/vm'], ''],
    ['/data/vm', 'Add', ['/data/vm'], ''],
    ['   ', 'Enter', [], '   '],
    ['/data/vm', 'Tab', [], '/data/vm'],
  ])('typed %j confirmed with %s', async (typed, how, stored, left) => {
    await renderSettings();
    const field = screen.getByPlaceholderText('/path/to/exclude') as HTMLInputElement;
    fireEvent.change(field, { target: { value: typed } });
    if (how === 'Add') fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    else fireEvent.keyDown(field, { key: how });
    expect(appStore.getState().excludedPaths).toEqual(stored);
    expect(field.value).toBe(left);
  });

  it('adds a path only once', async () => {
    await renderSettings();
    const field = screen.getByPlaceholderText('/path/to/exclude');
    for (let i = 0; i < 2; i++) {
      fireEvent.change(field, { target: { value: '/data' } });
      fireEvent.keyDown(field, { key: 'Enter' });
    }
    expect(appStore.getState().excludedPaths).toEqual(['/data']);
  });

  it.each([
    ['/home/ana/VMs', ['/home/ana/VMs']],
    [null, []],
  ])('the folder picker answering %j', async (chosen, stored) => {
    replies['plugin:dialog|open'] = async () => chosen;
    await renderSettings();
    fireEvent.click(screen.getByRole('button', { name: 'Browse for folder' }));
    await waitFor(() => expect(bridge.invoke).toHaveBeenCalledWith('plugin:dialog|open', { directory: true, multiple: false }));
    await act(async () => {});
    expect(appStore.getState().excludedPaths).toEqual(stored);
  });
});

describe('SettingsModal: the debug gesture', () => {
  const debugShown = () => screen.queryByRole('region', { name: 'Debug' }) !== null;
  const release = (key = 'Control') => act(() => void window.dispatchEvent(new KeyboardEvent('keyup', { key })));

  // Each step: a key released, or a pause in ms.
  it.each([
    { name: 'five quick releases show it', steps: ['C', 'C', 'C', 'C', 'C'], shown: true },
    { name: 'four, a pause, one more keep it hidden', steps: ['C', 'C', 'C', 'C', 1001, 'C'], shown: false },
    { name: 'pauses under a second do not reset', steps: ['C', 900, 'C', 900, 'C', 900, 'C', 900, 'C'], shown: true },
    { name: 'other keys neither count nor reset', steps: ['C', 'C', 'Shift', 'C', 'a', 'C', 'C'], shown: true },
    { name: 'ten quick releases hide it again', steps: Array(10).fill('C'), shown: false },
    { name: 'the count restarts after five', steps: [...Array(5).fill('C'), 'C', 'C', 'C', 'C'], shown: true },
  ])('$name', async ({ steps, shown }) => {
    await renderSettings();
    vi.useFakeTimers();
    for (const s of steps) {
      if (typeof s === 'number') act(() => vi.advanceTimersByTime(s));
      else release(s === 'C' ? 'Control' : s);
    }
    expect(debugShown()).toBe(shown);
    expect(appStore.getState().hiddenSettingsUnlocked).toBe(shown);
  });

  it('starts counting from zero each time the modal opens', async () => {
    await renderSettings();
    for (let i = 0; i < 4; i++) release();
    cleanup();
    await renderSettings();
    release();
    expect(debugShown()).toBe(false);
  });

  it('shows the Debug rows in order and sets the scanner engine', async () => {
    act(() => appStore.getState().setHiddenSettingsUnlocked(true));
    await renderSettings();
    const s = section('Debug');
    expect(within(s).getByRole('switch').textContent).toBe('Right-click context menu');
    expect(buttonTexts(s)).toEqual(['delete_foreverClear local storage', 'folder_openOpen logs folder', 'parallel', 'bulk-attrs']);
    expect(within(s).getByRole('button', { name: 'bulk-attrs' }).getAttribute('title')).toBe('Bulk attributes (macOS optimized)');
    fireEvent.click(within(s).getByRole('button', { name: 'bulk-attrs' }));
    expect(appStore.getState().scannerEngine).toBe('bulk-attrs');
    fireEvent.click(within(s).getByRole('switch', { name: 'Right-click context menu' }));
    expect(appStore.getState().devContextMenu).toBe(true);
    fireEvent.click(within(s).getByRole('button', { name: /Open logs folder/ }));
    expect(bridge.invoke).toHaveBeenCalledWith('open_log_dir', {});
  });

  it.each([
    [false, true],
    [true, false],
  ])('Clear local storage answered %s', async (answer, kept) => {
    replies['plugin:dialog|confirm'] = async () => answer;
    const reload = vi.fn();
    vi.spyOn(window, 'location', 'get').mockReturnValue({ ...window.location, reload });
    act(() => {
      appStore.getState().setHiddenSettingsUnlocked(true);
      appStore.getState().addExcludedPath('/data');
    });
    localStorage.setItem('tessaly-dismissed-update', '0.6.0');
    await renderSettings();
    fireEvent.click(screen.getByRole('button', { name: /Clear local storage/ }));
    await waitFor(() =>
      expect(bridge.invoke).toHaveBeenCalledWith('plugin:dialog|confirm', { message: 'Clear all app data? The app will reload.', kind: 'warning' }),
    );
    await act(async () => {});
    expect(localStorage.getItem(STORAGE_KEY) !== null).toBe(kept);
    expect(reload).toHaveBeenCalledTimes(kept ? 0 : 1);
    expect(localStorage.getItem('tessaly-dismissed-update')).toBe('0.6.0');
  });
});

describe('SettingsModal: closing', () => {
  it.each(['Close settings', 'Done'])('%s closes', async (label) => {
    const onClose = vi.fn();
    await renderSettings(updater(), onClose);
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('FeedbackDialog', () => {
  it('copies the address and shows the check mark for two seconds', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(<FeedbackDialog onClose={() => {}} />);
    const field = screen.getByRole('textbox', { name: 'Feedback address' }) as HTMLInputElement;
    expect(field.readOnly).toBe(true);
    expect(field.value).toBe('feedback@brenvik.app');
    vi.useFakeTimers();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy email' })));
    expect(writeText).toHaveBeenCalledWith('feedback@brenvik.app');
    expect(screen.getByRole('button', { name: 'Copy email' }).textContent).toBe('check');
    act(() => vi.advanceTimersByTime(1999));
    expect(screen.getByRole('button', { name: 'Copy email' }).textContent).toBe('check');
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole('button', { name: 'Copy email' }).textContent).toBe('content_copy');
  });

  it.each(['Close', 'the backdrop'])('closes with %s', (how) => {
    const onClose = vi.fn();
    const { container } = render(<FeedbackDialog onClose={onClose} />);
    if (how === 'Close') fireEvent.click(screen.getAllByRole('button', { name: 'Close' })[1]);
    else fireEvent.mouseDown(container.firstChild as HTMLElement);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
