import { describe, expect, it } from 'vitest';

import { CACHE_FRESH_MS, CacheSlot } from '../../src/screens/deepclean/caches';
import {
  acrossCategories,
  bytesCountedOnce,
  itemCount,
  junkFigure,
  listedCategories,
  pathsToClean,
  reclaimable,
  selectionAfterJunkLoad,
  toggleAll,
} from '../../src/screens/deepclean/listing';
import { readCategoryList, readCleanResult, readTrashInfo, type CategoryList, type CleanCategory } from '../../src/screens/deepclean/records';
import { itemDescription, styleOf, tileColours } from '../../src/screens/deepclean/styles';

const H = '/home/ann';
const cat = (id: string, items: [string, number][]): CleanCategory => ({
  id,
  label: id,
  icon: 'x',
  items: items.map(([p, size]) => ({ path: `${H}/${p}`, label: p, size })),
  total_size: items.reduce((s, [, n]) => s + n, 0),
});
const list = (...categories: CleanCategory[]): CategoryList => ({
  categories,
  total_size: categories.reduce((s, c) => s + c.total_size, 0),
});

const JUNK = list(
  cat('system_caches', [['.cache', 900]]),
  cat('developer', [['.npm/_cacache', 300], ['.cargo/registry', 200]]),
  cat('browsers', [['.cache/google-chrome', 100]]),
);
const SOFTWARE = list(cat('package_managers', [['.npm/_cacache', 300], ['.cache/pip', 50]]), cat('general_software', [['.cache/google-chrome', 100]]));
const ids = (cs: CleanCategory[]) => cs.map((c) => c.id);

describe('the listed categories', () => {
  it.each([
    ['switch off', JUNK, SOFTWARE, false, ['system_caches', 'developer', 'browsers']],
    ['switch on, no software list yet', JUNK, null, true, ['system_caches', 'developer', 'browsers']],
    ['switch on', JUNK, SOFTWARE, true, ['system_caches', 'browsers', 'package_managers', 'general_software']],
    ['no junk list, switch on', null, SOFTWARE, true, ['package_managers', 'general_software']],
    ['nothing held', null, null, false, []],
  ])('%s', (_, junk, software, on, expected) => {
    expect(ids(listedCategories(junk, software, on))).toEqual(expected);
  });

  it('sums and sends only selected listed categories, in list order with duplicates', () => {
    const listed = listedCategories(JUNK, SOFTWARE, true);
    // "developer" is selected but hidden: it adds nothing. Chrome's cache is
    // in both groups: sent twice, counted once.
    const selected = new Set(['developer', 'general_software', 'browsers']);
    expect(reclaimable(listed, selected)).toBe(100);
    expect(pathsToClean(listed, selected)).toEqual([`${H}/.cache/google-chrome`, `${H}/.cache/google-chrome`]);
    expect(pathsToClean(listed, new Set(['developer']))).toEqual([]);
  });

  it.each([
    ['nested: the inner location adds nothing', [['.cache', 900], ['.cache/pip', 50], ['.cache/pip/wheels', 20]], 900],
    ['siblings add up', [['.cache/pip', 50], ['.cache/google-chrome', 100]], 150],
    ['a name that only begins like another is no child', [['.cache', 900], ['.cache-old', 7], ['.cachepip', 3]], 910],
    ['the same path twice counts once', [['.npm/_cacache', 300], ['.npm/_cacache', 300]], 300],
    ['a trailing slash names the same folder', [['.cache/', 900], ['.cache/pip', 50]], 900],
    ['child listed before its parent', [['.cache/pip', 50], ['.cache', 900]], 900],
  ])('figures count each location once: %s', (_, items, expected) => {
    expect(bytesCountedOnce(items.map(([p, size]) => ({ path: `${H}/${p}`, size: size as number })))).toBe(expected);
  });

  it('a figure counts a location once across categories, and the selection decides which ones count', () => {
    const parent = cat('system_caches', [['.cache', 900]]);
    const child = cat('package_managers', [['.cache/pip', 50], ['.npm/_cacache', 300]]);
    const listed = [parent, child];
    expect(junkFigure(listed)).toBe(1200);
    // A selected parent covers its unselected child.
    expect(reclaimable(listed, new Set(['system_caches']))).toBe(900);
    // An unselected parent does not: the child's own bytes count.
    expect(reclaimable(listed, new Set(['package_managers']))).toBe(350);
    expect(reclaimable(listed, new Set(['system_caches', 'package_managers']))).toBe(1200);
  });

  it.each([
    ['every listed selected: empty, hidden ids too', ['system_caches', 'browsers', 'package_managers', 'general_software', 'developer'], []],
    ['some selected: exactly the listed', ['developer', 'browsers'], ['system_caches', 'browsers', 'package_managers', 'general_software']],
    ['none selected', [], ['system_caches', 'browsers', 'package_managers', 'general_software']],
  ])('Select All with %s', (_, before, after) => {
    expect([...toggleAll(listedCategories(JUNK, SOFTWARE, true), new Set(before))]).toEqual(after);
  });

  it('Select All on an empty list selects nothing', () => {
    expect([...toggleAll([], new Set(['developer']))]).toEqual([]);
  });

  it('a junk list selects all its categories and keeps the software groups already chosen', () => {
    const sel = selectionAfterJunkLoad(JUNK, new Set(['package_managers', 'stale']), SOFTWARE);
    expect([...sel].sort()).toEqual(['browsers', 'developer', 'package_managers', 'system_caches']);
    expect([...selectionAfterJunkLoad(JUNK, new Set(['package_managers']), null)].sort()).toEqual(['browsers', 'developer', 'system_caches']);
  });
});

describe('counted words', () => {
  it.each([
    [0, '0 items', 'across 0 categories'],
    [1, '1 item', 'across 1 category'],
    [2, '2 items', 'across 2 categories'],
  ])('%i', (n, items, categories) => {
    expect(itemCount(n)).toBe(items);
    expect(acrossCategories(n)).toBe(categories);
  });
});

describe('category styles and item descriptions', () => {
  it.each([
    ['system_caches', 'snippet_folder', 'oklch(62.3% .214 259.815 / 15%)', 'oklch(70.7% .165 254.624)', 'System generated temporary data'],
    ['general_software', 'apps', 'oklch(70.4% .14 182.503 / 15%)', 'oklch(77.7% .152 181.912)', 'Slack, Discord, Zoom, Spotify caches'],
    ['something_new', 'folder', 'oklch(55.1% .027 264.364 / 15%)', undefined, undefined],
    ['constructor', 'folder', 'oklch(55.1% .027 264.364 / 15%)', undefined, undefined],
  ])('%s', (id, glyph, background, glyphColour, description) => {
    const style = styleOf(id);
    expect(style.glyph).toBe(glyph);
    expect(style.description).toBe(description);
    expect(tileColours(style)).toEqual({ background, glyph: glyphColour });
  });

  it.each([
    ['npm Cache', 'Downloaded npm package tarballs. Packages will be re-downloaded on next install.'],
    ['Chrome Cache', 'Cached web pages, images, and scripts for Google Chrome. Pages may load slower temporarily.'],
    ['Warp Cache', 'Terminal cache data.'],
    ['Yarn Cache', undefined],
    ['Cargo Registry', undefined],
    ['toString', undefined],
  ])('%s', (label, text) => {
    expect(itemDescription(label)).toBe(text);
  });
});

describe('cache slots', () => {
  it('are fresh for 180,000 ms after they were stored, and empty once dropped', () => {
    let now = 1_000;
    const slot = new CacheSlot<number>(() => now);
    expect(slot.fresh()).toBeNull();
    slot.store(7);
    now += CACHE_FRESH_MS - 1;
    expect(slot.fresh()).toBe(7);
    now += 1;
    expect(slot.fresh()).toBeNull();
    slot.store(8);
    slot.drop();
    expect(slot.fresh()).toBeNull();
  });
});

describe('reply readers', () => {
  it('read the records as the program sends them', () => {
    const reply = JSON.parse(
      '{"categories":[{"id":"logs","label":"Logs","icon":"description","items":[{"path":"/h/.cache/x","label":"System Logs","size":4096}],"total_size":4096}],"total_size":4096}',
    );
    expect(readCategoryList(reply, 'scan_cleanable_items')).toEqual(reply);
    expect(readTrashInfo({ size: 10, item_count: 2 })).toEqual({ size: 10, item_count: 2 });
    expect(readCleanResult({ freed_bytes: 5, cleaned_count: 1, errors: ['a'] })).toEqual({ freed_bytes: 5, cleaned_count: 1, errors: ['a'] });
  });

  it('drop items without a path, so nothing unnamed is sent to clean', () => {
    const read = readCategoryList({ categories: [{ id: 'a', items: [{ label: 'x', size: 1 }, { path: '/p', label: 'y', size: 'big' }] }] }, 'c');
    expect(read.categories[0].items).toEqual([{ path: '/p', label: 'y', size: 0 }]);
  });

  it.each([null, 42, 'text', [], { total_size: 0 }])('refuse %j as a category list', (reply) => {
    expect(() => readCategoryList(reply, 'scan_software_caches')).toThrow(/^Unexpected reply for scan_software_caches/);
  });

  it.each([null, 3, []])('refuse %j as Trash info or a clean result', (reply) => {
    expect(() => readTrashInfo(reply)).toThrow(/^Unexpected reply for get_trash_size/);
    expect(() => readCleanResult(reply)).toThrow(/^Unexpected reply for clean_items/);
  });
});
