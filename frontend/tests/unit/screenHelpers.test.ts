import { describe, expect, it } from 'vitest';

import { driveBadge, driveDisplayName, driveIcon, pageCount, pathLabel, readDrives, usageColour, type DriveInfo } from '../../src/screens/dashboard/drives';
import { elapsedText, nextWordIndex, SCAN_WORDS } from '../../src/screens/dashboard/ScanOverlay';
import { easeByTime, easeStep, FRAME_MS } from '../../src/screens/dashboard/useEased';
import { relativeFolder, splitCrumbs } from '../../src/screens/explorer/paths';
import { treeRows } from '../../src/screens/explorer/TreeView';
import { dir, file } from './helpers';

const drive = (over: Partial<DriveInfo>): DriveInfo => ({
  name: '',
  mount_point: '/mnt/x',
  total_bytes: 100,
  free_bytes: 50,
  used_bytes: 50,
  usage_percent: 50,
  fs_type: 'ext4',
  is_removable: false,
  is_network: false,
  ...over,
});

describe('volume helpers', () => {
  it.each([
    [drive({ name: 'Data' }), 'Data', 'save', 'EXT4', 'blue'],
    [drive({ mount_point: '/' }), 'Macintosh HD', 'dns', 'System', 'green'],
    [drive({ mount_point: '/srv', fs_type: '' }), '/srv', 'save', 'Disk', 'blue'],
    [drive({ name: 'USB', is_removable: true, mount_point: '/' }), 'USB', 'usb', 'External', 'orange'],
    [drive({ name: 'nas', is_network: true, is_removable: true }), 'nas', 'language', 'Network', 'purple'],
  ])('%#: name, icon and badge', (d, name, icon, badge, colour) => {
    expect(driveDisplayName(d)).toBe(name);
    expect(driveIcon(d)).toBe(icon);
    expect(driveBadge(d)).toEqual({ text: badge, colour });
  });

  it.each([
    [0, 'primary'],
    [74.9, 'primary'],
    [75, 'orange'],
    [89.9, 'orange'],
    [90, 'red'],
  ])('usage %d%% draws the bar %s', (p, colour) => {
    expect(usageColour(p)).toBe(colour);
  });

  it('keeps only usable rows of the volume list', () => {
    expect(readDrives(null)).toEqual([]);
    expect(readDrives([drive({}), { name: 'broken' }, null]).map((d) => d.mount_point)).toEqual(['/mnt/x']);
  });
});

describe('labels and pages', () => {
  it.each([
    ['/Users/ann/Projects', 'Projects'],
    ['/Users/ann/Projects/', 'Projects'],
    ['/', '/'],
    ['//', '//'],
  ])('%s is labelled %s', (path, label) => {
    expect(pathLabel(path)).toBe(label);
  });

  it.each([
    [0, 1],
    [5, 1],
    [6, 2],
    [11, 3],
  ])('%d entries make %d pages of 5', (n, pages) => {
    expect(pageCount(n, 5)).toBe(pages);
  });
});

describe('scan overlay', () => {
  it.each([
    [null, 'Starting...'],
    [0, '0 ms'],
    [999, '999 ms'],
    [1000, '1.0s elapsed'],
    [3249, '3.2s elapsed'],
    [3250, '3.3s elapsed'],
    [61_240, '61.2s elapsed'],
  ])('elapsed %s shows %s', (ms, text) => {
    const progress = ms === null ? null : { files_found: 1, dirs_found: 1, total_size: 1, elapsed_ms: ms };
    expect(elapsedText(progress)).toBe(text);
  });

  it('draws another word, each of the other twelve alike', () => {
    for (let current = 0; current < SCAN_WORDS.length; current++) {
      const seen = new Set<number>();
      for (let k = 0; k < 12; k++) seen.add(nextWordIndex(current, () => (k + 0.5) / 12));
      expect(seen.size).toBe(12);
      expect(seen.has(current)).toBe(false);
    }
  });

  it('eases by at least 1, by the factor when far, and lands exactly on the target', () => {
    expect(easeStep(0, 1000, 0.15)).toBe(150);
    expect(easeStep(995, 1000, 0.15)).toBe(996); // 0.75 is less than the minimum step
    expect(easeStep(999.5, 1000, 0.15)).toBe(1000);
    let v = 0;
    let frames = 0;
    while (v !== 123_456_789 && frames < 1000) {
      v = easeStep(v, 123_456_789, 0.12);
      frames++;
    }
    expect(v).toBe(123_456_789);
  });

  // Frames every `ms` (the last one shorter) until `until` ms have passed.
  const run = (target: number, factor: number, ms: number, until: number) => {
    let v = 0;
    for (let t = 0; t < until - 1e-9; t += ms) v = easeByTime(v, target, factor, Math.min(ms, until - t));
    return v;
  };

  it('eases by elapsed time: at 60 fps exactly the per-frame rule', () => {
    let byFrame = 0;
    let byTime = 0;
    for (let k = 0; k < 200; k++) {
      byFrame = easeStep(byFrame, 950_748, 0.15);
      byTime = easeByTime(byTime, 950_748, 0.15, FRAME_MS);
      expect(byTime).toBe(byFrame);
    }
    expect(byTime).toBe(950_748);
  });

  it.each([
    ['4 fps', 250],
    ['15 fps', 1000 / 15],
    ['30 fps', 1000 / 30],
    ['uneven 7 ms', 7],
  ])('shows the same figures at %s as at 60 fps after the same time', (_name, ms) => {
    for (const [target, factor] of [
      [950_748, 0.15],
      [2_880_851_968, 0.12],
    ]) {
      for (const until of [250, 500, 1000]) {
        const at60 = run(target, factor, FRAME_MS, until);
        const other = run(target, factor, ms, until);
        expect(Math.abs(other - at60) / target).toBeLessThan(0.01);
      }
      // Both land exactly on the target, as the 60 fps rule does within 3 s.
      expect(run(target, factor, FRAME_MS, 3000)).toBe(target);
      expect(run(target, factor, ms, 3000)).toBe(target);
    }
  });

  it('moves not at all without elapsed time and straight to the target after a long pause', () => {
    expect(easeByTime(10, 1000, 0.15, 0)).toBe(10);
    expect(easeByTime(10, 1000, 0.15, 60_000)).toBe(1000);
    expect(easeByTime(999.2, 1000, 0.15, 0)).toBe(1000);
  });
});

describe('explorer helpers', () => {
  it.each([
    ['/', '/Users/ann/Movies/a.mov', 'a.mov', 'Users/ann/Movies/'],
    ['/Users/ann', '/Users/ann/Movies/2019/a.mov', 'a.mov', 'Movies/2019/'],
    ['/Users/ann/', '/Users/ann/Movies/a.mov', 'a.mov', 'Movies/'],
    ['/Users/ann', '/Users/ann/a.mov', 'a.mov', ''],
    ['/Users/ann', '/Users/anna/a.mov', 'a.mov', ''],
    ['/Users/ann', '/Volumes/x/a.mov', 'a.mov', ''],
  ])('root %s, file %s → %s', (root, path, name, folder) => {
    expect(relativeFolder(root, path, name)).toBe(folder);
  });

  it.each([
    [4, 4, ['1', '2', '3', '4'], [], []],
    [6, 4, ['1'], ['2', '3'], ['4', '5', '6']],
    [5, 4, ['1'], ['2'], ['3', '4', '5']],
    // A narrow header shows two: the first and the current one.
    [2, 2, ['1', '2'], [], []],
    [3, 2, ['1'], ['2'], ['3']],
    [6, 2, ['1'], ['2', '3', '4', '5'], ['6']],
  ])('%d crumbs, at most %d shown', (n, max, head, hidden, tail) => {
    const crumbs = Array.from({ length: n }, (_, i) => String(i + 1));
    expect(splitCrumbs(crumbs, max)).toEqual({ head, hidden, tail });
  });

  it('lists the children above 0 and at least the threshold, in order, with their type', () => {
    const focus = dir('/r', 3_000_000, [
      dir('/r/big', 2_000_000),
      file('/r/small.txt', 999_999),
      file('/r/empty.zip', 0),
      { name: '(3 other items)', path: '', size: 1_000_000, is_dir: false, children: [] },
      file('/r/.hidden-space', 1_000_000),
      { name: 'Hidden Space', path: '/r/.hidden-space', size: 5_000_000, is_dir: false, children: [] },
    ]);
    const rows = treeRows(focus, 1_000_000);
    expect(rows.map((r) => [r.node.name, r.type, !!r.hiddenSpace])).toEqual([
      ['big', 'Folder', false],
      ['(3 other items)', 'Other items', false], // not a file: the folder's other items,
      ['.hidden-space', 'File', false],
      ['Hidden Space', 'System', true],
    ]);
    expect(new Set(rows.map((r) => r.key)).size).toBe(rows.length);
    expect(treeRows(dir('/r', 0, [file('/r/a', 0)]), 0)).toEqual([]);
  });
});
