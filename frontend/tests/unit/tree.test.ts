import { describe, expect, it } from 'vitest';

import { buildBreadcrumbs, findNode, pruneNode, replaceChildren, withHiddenSpace } from '../../src/store/tree';
import { dir, file } from './helpers';

// /  ─ Users ─ ann ─ Documents ─ report.pdf
//    │               └ Movies (not loaded)
//    │        └ annex (a sibling whose name starts like "ann")
//    └ big.iso
const fixture = () =>
  dir('/', 1000, [
    dir('/Users', 700, [
      dir('/Users/annex', 100, [file('/Users/annex/x', 100)]),
      dir('/Users/ann', 600, [
        dir('/Users/ann/Documents', 200, [file('/Users/ann/Documents/report.pdf', 200)]),
        dir('/Users/ann/Movies', 400),
      ]),
    ]),
    file('/big.iso', 300),
  ]);

describe('findNode', () => {
  it.each([
    ['/', '/'],
    ['/Users/ann/Documents', '/Users/ann/Documents'],
    ['/Users/ann', '/Users/ann'], // not mistaken for /Users/annex
    ['/Users/annex/x', null], // files are not descended into, only folders
    ['/Users/ann/Movies/clip.mov', null],
    ['/Users/an', null],
  ])('%s → %s', (target, expected) => {
    expect(findNode(fixture(), target)?.path ?? null).toBe(expected);
  });

  it('descends from a root without a trailing slash component', () => {
    const root = dir('/data', 10, [dir('/data/a', 10, [dir('/data/a/b', 10)])]);
    expect(findNode(root, '/data/a/b')?.path).toBe('/data/a/b');
    expect(findNode(root, '/data/ab')).toBeNull();
  });
});

describe('replaceChildren', () => {
  it('copies only the nodes on the way and reuses every other branch', () => {
    const root = fixture();
    const movies = [file('/Users/ann/Movies/clip.mov', 400)];
    const next = replaceChildren(root, '/Users/ann/Movies', movies);
    expect(findNode(next, '/Users/ann/Movies')?.children).toBe(movies);
    expect(next).not.toBe(root);
    expect(next.children[1]).toBe(root.children[1]); // big.iso
    expect(next.children[0].children[0]).toBe(root.children[0].children[0]); // annex
    expect(findNode(next, '/Users/ann/Documents')).toBe(findNode(root, '/Users/ann/Documents'));
    expect(findNode(root, '/Users/ann/Movies')?.children).toEqual([]); // the old tree is untouched
  });

  it('returns the same tree when the folder is not loaded', () => {
    const root = fixture();
    expect(replaceChildren(root, '/Users/bob', [])).toBe(root);
  });
});

describe('buildBreadcrumbs', () => {
  it('lists the nodes from the root down, files included', () => {
    const trail = buildBreadcrumbs(fixture(), '/Users/ann/Documents/report.pdf').map((n) => n.path);
    expect(trail).toEqual(['/', '/Users', '/Users/ann', '/Users/ann/Documents', '/Users/ann/Documents/report.pdf']);
  });
  it('is empty for a path not in the tree', () => {
    expect(buildBreadcrumbs(fixture(), '/nowhere')).toEqual([]);
  });
});

describe('pruneNode', () => {
  it('removes the item and shrinks every folder above it', () => {
    const next = pruneNode(fixture(), '/Users/ann/Documents/report.pdf', 200);
    expect(next.size).toBe(800);
    expect(findNode(next, '/Users')?.size).toBe(500);
    expect(findNode(next, '/Users/ann')?.size).toBe(400);
    expect(findNode(next, '/Users/ann/Documents')).toMatchObject({ size: 0, children: [] });
    expect(findNode(next, '/Users/annex')?.size).toBe(100);
  });

  it('shrinks the loaded folders above an item that was never loaded, removing no row', () => {
    const root = fixture();
    const next = pruneNode(root, '/Users/ann/Movies/2019/clip.mov', 150);
    expect([next.size, findNode(next, '/Users')?.size, findNode(next, '/Users/ann/Movies')?.size]).toEqual([850, 550, 250]);
    // Both rows stay, largest first.
    expect(findNode(next, '/Users/ann')?.children.map((c) => c.path)).toEqual(['/Users/ann/Movies', '/Users/ann/Documents']);
    expect(next.children[1]).toBe(root.children[1]);
  });

  it('keeps every folder on the way largest first, the fold row and Hidden Space last', () => {
    const fold = { name: '(9 other items)', path: '', size: 5, is_dir: false, children: [] };
    const hidden = { name: 'Hidden Space', path: '/.hidden-space', size: 900, is_dir: false, children: [] };
    const root = dir('/', 1200, [dir('/a', 200, [file('/a/x', 150), file('/a/y', 50)]), file('/b', 95), fold, hidden]);
    const next = pruneNode(root, '/a/x', 150);
    expect(next.children.map((c) => c.path)).toEqual(['/b', '/a', '', '/.hidden-space']);
    expect(findNode(next, '/a')?.children.map((c) => c.path)).toEqual(['/a/y']);
  });

  it('removes a direct child of the root', () => {
    const next = pruneNode(fixture(), '/big.iso', 300);
    expect(next.children.map((c) => c.path)).toEqual(['/Users']);
    expect(next.size).toBe(700);
  });

  it('never takes a size below zero', () => {
    expect(pruneNode(dir('/a', 10, [file('/a/f', 10)]), '/a/f', 50).size).toBe(0);
  });
});

describe('withHiddenSpace', () => {
  it.each([
    ['/Users/ann', '/Users/ann/.hidden-space'],
    ['/', '/.hidden-space'],
    ['/Volumes/Data/', '/Volumes/Data/.hidden-space'],
  ])('adds the Hidden Space node under %s', (rootPath, hiddenPath) => {
    const tree = withHiddenSpace({ tree: dir(rootPath, 100, [file(`${rootPath}x`, 100)]), large_files: [], hidden_space: 50 });
    expect(tree.size).toBe(150);
    expect(tree.children.at(-1)).toEqual({ name: 'Hidden Space', path: hiddenPath, size: 50, is_dir: false, children: [] });
  });

  it('leaves a result without hidden space as it is', () => {
    const root = dir('/a', 100);
    expect(withHiddenSpace({ tree: root, large_files: [], hidden_space: 0 })).toBe(root);
  });
});
