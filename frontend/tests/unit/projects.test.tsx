import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ProjectCleanupPage } from '../../src/screens/projects/ProjectCleanupPage';
import {
  devProjectsCache,
  firstErrorLine,
  homeRelative,
  projectCheckState,
  scanRoots,
  selectedSize,
  shownProjects,
  toggleProject,
  type DevProject,
  type DevProjectList,
} from '../../src/screens/projects/projectModel';
import { appStore } from '../../src/store';
import { deferred, installBridge, type FakeBridge } from './helpers';


const HOME = '/home/ann';
const initial = appStore.getState();

const art = (path: string, size: number, type = 'node_modules', label = 'Node Modules') => ({
  path,
  artifact_type: type,
  label,
  size,
});
const project = (path: string, artifacts: ReturnType<typeof art>[]): DevProject => ({
  project_path: path,
  project_name: path.split('/').pop()!,
  artifacts,
  total_reclaimable: artifacts.reduce((s, a) => s + a.size, 0),
});
const list = (...projects: DevProject[]): DevProjectList => ({
  projects,
  total_reclaimable: projects.reduce((s, p) => s + p.total_reclaimable, 0),
  dirs_scanned: 42,
});

const SMALL = project(`${HOME}/Code/small`, [art(`${HOME}/Code/small/node_modules`, 2_000_000)]);
const BIG = project(`${HOME}/Projects/big`, [
  art(`${HOME}/Projects/big/target`, 300_000_000, 'target', 'Rust Build Output'),
  art(`${HOME}/Projects/big/node_modules`, 700_000_000),
]);
const RESULT = list(SMALL, BIG);

describe('scan roots and home-relative paths', () => {
  it('derives the fourteen folders under the home folder, then the added ones', () => {
    const names = ['Developer', 'Projects', 'Code', 'repos', 'workspace', 'src', 'Sites', 'Desktop', 'playground', 'dev', 'work', 'coding', 'github', 'git'];
    expect(scanRoots('/Users/ann/', ['/Volumes/Work/src'])).toEqual([...names.map((n) => `/Users/ann/${n}`), '/Volumes/Work/src']);
    expect(scanRoots('', ['/Volumes/Work/src'])).toEqual([]);
  });

  it.each([
    ['/Users/ann/Developer', '~/Developer'],
    ['/Users/ann/a/b', '~/a/b'],
    ['/Volumes/Work/src', '/Volumes/Work/src'],
    ['/Users/anna/src', '/Users/anna/src'],
    ['/Users/ann', '/Users/ann'],
  ])('shows %s as %s', (path, shown) => {
    expect(homeRelative(path, '/Users/ann')).toBe(shown);
    expect(homeRelative(path, '/Users/ann/')).toBe(shown);
  });
});

describe('list and selection arithmetic', () => {
  it('sorts larger totals first and keeps the reply order among equals', () => {
    const a = project('/p/a', [art('/p/a/x', 5)]);
    const b = project('/p/b', [art('/p/b/x', 9)]);
    const c = project('/p/c', [art('/p/c/x', 5)]);
    expect(shownProjects(list(a, b, c)).map((p) => p.project_name)).toEqual(['b', 'a', 'c']);
  });

  it('counts only shown artefacts in the selected size and toggles whole projects', () => {
    let sel = new Set([`${HOME}/Projects/big/target`, '/gone/node_modules']);
    expect(selectedSize(RESULT, sel)).toBe(300_000_000);
    expect(projectCheckState(BIG, sel)).toBe('some');
    sel = toggleProject(sel, BIG);
    expect(projectCheckState(BIG, sel)).toBe('all');
    expect([...sel]).toEqual([`${HOME}/Projects/big/target`, '/gone/node_modules', `${HOME}/Projects/big/node_modules`]);
    sel = toggleProject(sel, BIG);
    expect([...sel]).toEqual(['/gone/node_modules']);
  });

  it.each([
    [['a'], 'a'],
    [['a', 'b'], 'a (+1 more)'],
    [['a', 'b', 'c'], 'a (+2 more)'],
  ])('shows errors %j as "%s"', (errors, line) => {
    expect(firstErrorLine(errors)).toBe(line);
  });
});

// ---- the page with a fake program ------------------------------------------

let bridge: FakeBridge;
let searches: ReturnType<typeof deferred<unknown>>[];
let cleans: ReturnType<typeof deferred<unknown>>[];
let picked: string | null;
let home: () => Promise<unknown>;

const calls = (cmd: string) => bridge.invoke.mock.calls.filter(([c]) => c === cmd).map(([, a]) => a);

beforeEach(() => {
  devProjectsCache.clear();
  searches = [];
  cleans = [];
  picked = null;
  home = async () => HOME;
  bridge = installBridge((cmd) => {
    if (cmd === 'plugin:path|home_dir') return home();
    if (cmd === 'plugin:dialog|open') return Promise.resolve(picked);
    const d = deferred<unknown>();
    if (cmd === 'scan_dev_projects') searches.push(d);
    else if (cmd === 'clean_dev_items') cleans.push(d);
    else return Promise.resolve(null);
    return d.promise;
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  act(() => appStore.setState(initial, true));
  delete window.__BRENVIK__;
});

const navigate = vi.fn();
const open = () => render(<ProjectCleanupPage navigate={navigate} />);
const answer = async (i: number, value: unknown, ok = true) => {
  await waitFor(() => expect(searches.length).toBeGreaterThan(i));
  await act(async () => (ok ? searches[i].resolve(value) : searches[i].reject(value)));
};
const projectRows = () => screen.getAllByTestId('project-row');
const expand = (name: string) =>
  fireEvent.click(within(projectRows().find((r) => r.textContent?.includes(name))!).getByRole('button', { expanded: false }));
const cleanButton = () => screen.getByRole('button', { name: /Clean Selected/ }) as HTMLButtonElement;

describe('ProjectCleanupPage', () => {
  it('searches the roots once the home folder is known and lists projects largest first', async () => {
    open();
    expect(screen.getByTestId('summary-status').textContent).toBe('Scanning projects...');
    expect(screen.getByTestId('total-value').textContent).toBe('--');
    await answer(0, RESULT);
    const sent = calls('scan_dev_projects');
    expect(sent).toHaveLength(1);
    expect(sent[0].scanPaths[0]).toBe(`${HOME}/Developer`);
    expect(sent[0].scanPaths).toHaveLength(14);
    expect(screen.getByTestId('scan-roots').textContent).toMatch(/^Scanning: ~\/Developer, ~\/Projects, ~\/Code, /);
    expect(projectRows().map((r) => r.querySelector('.font-semibold')?.textContent)).toEqual(['big', 'small']);
    expect(screen.getByTestId('total-value').textContent).toBe('1.0');
    expect(screen.getByTestId('total-unit').textContent).toBe('GB');
    expect(screen.getByTestId('project-count').textContent).toBe('2 projects');
    expect(screen.getByTestId('summary-status').textContent).toBe('42 directories scanned');
    expect(projectRows()[0].textContent).toContain('~/Projects/big');
    expect(projectRows()[0].textContent).toContain('2 artifacts');
    expect(appStore.getState().lastDevScanDate).not.toBeNull();
  });

  it('reuses a fresh result without searching, yet moves Last Scan; an older one is searched again', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2025-01-05T15:00:00Z'));
    const first = open();
    await answer(0, RESULT);
    first.unmount();

    vi.setSystemTime(new Date('2025-01-05T15:02:59Z'));
    open();
    expect(projectRows()).toHaveLength(2);
    await waitFor(() => expect(calls('plugin:path|home_dir')).toHaveLength(2));
    expect(calls('scan_dev_projects')).toHaveLength(1);
    expect(appStore.getState().lastDevScanDate).toBe('2025-01-05T15:02:59.000Z');
    cleanup();

    vi.setSystemTime(new Date('2025-01-05T15:03:00Z'));
    open();
    expect(screen.getByTestId('summary-status').textContent).toBe('Scanning projects...');
    await waitFor(() => expect(calls('scan_dev_projects')).toHaveLength(2));
  });

  it('stays loading and sends nothing when the home folder cannot be had', async () => {
    home = async () => {
      throw 'no home';
    };
    open();
    await waitFor(() => expect(calls('plugin:path|home_dir')).toHaveLength(1));
    await act(async () => {});
    expect(calls('scan_dev_projects')).toHaveLength(0);
    expect(screen.getByTestId('panel-status').textContent).toBe('Scanning...');
    expect(screen.getAllByTestId('placeholder-row')).toHaveLength(5);
  });

  it('shows a failed search as empty, and searches again on the next opening', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const first = open();
    await answer(0, 'disk gone', false);
    expect(error).toHaveBeenCalledWith('[Developer] scan_dev_projects failed:', 'disk gone');
    expect(screen.getByTestId('summary-status').textContent).toBe('No project artifacts found');
    expect(screen.getByTestId('total-value').textContent).toBe('0');
    expect(screen.getByTestId('empty-list').textContent).toBe('No project build artifacts found.Try adding more directories to scan.');
    first.unmount();
    open();
    await waitFor(() => expect(calls('scan_dev_projects')).toHaveLength(2));
  });

  it('adds a new folder and searches again at once; a folder already searched changes nothing', async () => {
    open();
    await answer(0, RESULT);
    picked = `${HOME}/Code`;
    fireEvent.click(screen.getByRole('button', { name: /Add Directory/ }));
    await waitFor(() => expect(calls('plugin:dialog|open')).toHaveLength(1));
    await act(async () => {});
    expect(calls('scan_dev_projects')).toHaveLength(1);

    picked = '/Volumes/Work/src';
    fireEvent.click(screen.getByRole('button', { name: /Add Directory/ }));
    await waitFor(() => expect(calls('scan_dev_projects')).toHaveLength(2));
    expect(calls('scan_dev_projects')[1].scanPaths.at(-1)).toBe('/Volumes/Work/src');
    expect(screen.getByTestId('scan-roots').textContent).toMatch(/~\/git, \/Volumes\/Work\/src$/);

    fireEvent.click(screen.getByRole('button', { name: /Add Directory/ }));
    await waitFor(() => expect(calls('plugin:dialog|open')).toHaveLength(3));
    await act(async () => {});
    expect(calls('scan_dev_projects')).toHaveLength(2);
  });

  it('drops a search that a newer one replaced', async () => {
    open();
    await waitFor(() => expect(searches).toHaveLength(1));
    picked = '/Volumes/Work/src';
    fireEvent.click(screen.getByRole('button', { name: /Add Directory/ }));
    await answer(1, list(BIG));
    await answer(0, RESULT);
    expect(projectRows()).toHaveLength(1);
  });

  it('selects artefacts one by one or a whole project and sums the footer', async () => {
    open();
    await answer(0, RESULT);
    expect(cleanButton().disabled).toBe(true);
    expand('big');
    const box = screen.getByRole('checkbox', { name: 'Select big' });
    fireEvent.click(screen.getByRole('checkbox', { name: `${HOME}/Projects/big/node_modules` }));
    expect(box.getAttribute('aria-checked')).toBe('mixed');
    expect(screen.getByTestId('selected-size').textContent).toBe('700.0 MB');
    expect(screen.getByTestId('selected-count').textContent).toBe('(1 item)');
    fireEvent.click(box);
    expect(box.getAttribute('aria-checked')).toBe('true');
    expect(screen.getByTestId('selected-size').textContent).toBe('1.0 GB');
    expect(screen.getByTestId('selected-count').textContent).toBe('(2 items)');
    fireEvent.click(box);
    expect(box.getAttribute('aria-checked')).toBe('false');
    expect(screen.queryByTestId('selected-count')).toBeNull();
    // The artefact rows carry the type's note and the mark.
    const target = screen.getByRole('checkbox', { name: `${HOME}/Projects/big/target` });
    expect(target.textContent).toContain('Rust Build Output');
    expect(target.textContent).toContain('Safe to delete');
    expect(target.textContent).toContain('Cargo build artifacts. Rebuilt on next cargo build (slower first build).');
  });

  it('keeps a selected artefact that a rescan no longer returns in the count, not in the size, and still cleans it', async () => {
    open();
    await answer(0, RESULT);
    expand('small');
    fireEvent.click(screen.getByRole('checkbox', { name: `${HOME}/Code/small/node_modules` }));
    expand('big');
    fireEvent.click(screen.getByRole('checkbox', { name: `${HOME}/Projects/big/target` }));
    fireEvent.click(screen.getByRole('button', { name: 'Rescan' }));
    await answer(1, list(BIG));
    expect(screen.getByTestId('selected-count').textContent).toBe('(2 items)');
    expect(screen.getByTestId('selected-size').textContent).toBe('300.0 MB');
    fireEvent.click(cleanButton());
    await waitFor(() => expect(cleans).toHaveLength(1));
    expect(calls('clean_dev_items')).toEqual([
      { paths: [`${HOME}/Code/small/node_modules`, `${HOME}/Projects/big/target`], permanent: false },
    ]);
  });

  it('shows what a clean freed, searches again and hides the result after five seconds', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setTimeout', 'clearTimeout'] });
    open();
    await answer(0, RESULT);
    expand('big');
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select big' }));
    fireEvent.click(cleanButton());
    await waitFor(() => expect(cleans).toHaveLength(1));
    // Busy, not disabled: a second press does nothing, and the button keeps the focus.
    expect(cleanButton().getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(cleanButton());
    expect(cleans).toHaveLength(1);
    await act(async () => cleans[0].resolve({ freed_bytes: 1_000_000_000, cleaned_count: 2, errors: [] }));
    const banner = screen.getByTestId('clean-result');
    expect(banner.textContent).toContain('Freed 1.00 GB');
    expect(banner.textContent).toContain('2 items cleaned');
    expect(banner.className).toContain('border-green-500');
    expect(screen.queryByTestId('selected-count')).toBeNull();
    await waitFor(() => expect(calls('scan_dev_projects')).toHaveLength(2));
    await act(async () => vi.advanceTimersByTime(5_000));
    expect(screen.queryByTestId('clean-result')).toBeNull();
  });

  it.each([
    ['refused paths', { freed_bytes: 0, cleaned_count: 0, errors: ['/a: blocked', '/b: blocked', '/c: blocked'] }, '/a: blocked (+2 more)', '0 items cleaned', true],
    ['a failed call', 'HOME not set', 'HOME not set', '0 items cleaned', false],
  ])('shows %s in amber', async (_what, reply, errorLine, counts, ok) => {
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setTimeout', 'clearTimeout'] });
    open();
    await answer(0, RESULT);
    expand('small');
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select small' }));
    fireEvent.click(cleanButton());
    await waitFor(() => expect(cleans).toHaveLength(1));
    await act(async () => (ok ? cleans[0].resolve(reply) : cleans[0].reject(reply)));
    const banner = screen.getByTestId('clean-result');
    expect(banner.className).toContain('border-amber-500');
    expect(screen.getByTestId('clean-error').textContent).toBe(`error${errorLine}`);
    expect(banner.textContent).toContain(counts);
    if (!ok) {
      // A failed call leaves the selection and stays until closed.
      expect(screen.getByTestId('selected-count').textContent).toBe('(1 item)');
      await act(async () => vi.advanceTimersByTime(10_000));
      expect(screen.getByTestId('clean-result')).toBeTruthy();
      fireEvent.click(within(banner).getByRole('button', { name: 'Close' }));
      expect(screen.queryByTestId('clean-result')).toBeNull();
    }
  });

  it('goes to the dashboard on Cancel', async () => {
    open();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(navigate).toHaveBeenCalledWith('dashboard');
  });
});
