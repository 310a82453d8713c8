// What Deep Clean lists, sums and sends, as plain functions of its state.
import type { CategoryList, CleanCategory } from './records';

/** The junk category whose rows the software-cache groups list again. */
export const DEVELOPER_ID = 'developer';

/**
 * The categories the page shows and sums: the junk list, or, with the
 * software caches shown and held, the junk list without "developer"
 * followed by the software groups.
 */
export function listedCategories(
  junk: CategoryList | null,
  software: CategoryList | null,
  showSoftware: boolean,
): CleanCategory[] {
  const junkCategories = junk?.categories ?? [];
  if (!showSoftware || !software) return junkCategories;
  return [...junkCategories.filter((c) => c.id !== DEVELOPER_ID), ...software.categories];
}

const trimSlash = (p: string) => (p.length > 1 && p.endsWith('/') ? p.replace(/\/+$/, '') : p);

/**
 * The bytes of these locations with each counted once: a path listed twice
 * counts once, and a location inside another one adds nothing (its bytes are
 * in the outer one's size, and cleaning the outer one frees them).
 */
export function bytesCountedOnce(items: readonly { path: string; size: number }[]): number {
  const sizes = new Map<string, number>();
  for (const i of items) sizes.set(trimSlash(i.path), i.size);
  let sum = 0;
  for (const [path, size] of sizes) {
    let inside = false;
    for (let cut = path.lastIndexOf('/'); cut >= 0 && !inside; cut = path.lastIndexOf('/', cut - 1)) {
      inside = sizes.has(cut === 0 ? '/' : path.slice(0, cut));
      if (cut === 0) break;
    }
    if (!inside) sum += size;
  }
  return sum;
}

/** The System Junk figure: every item of the listed categories, each location once. */
export const junkFigure = (categories: CleanCategory[]) => bytesCountedOnce(categories.flatMap((c) => c.items));

/** The bottom bar's figure: the items of the listed categories that are selected, each location once. */
export const reclaimable = (listed: CleanCategory[], selected: ReadonlySet<string>) =>
  junkFigure(listed.filter((c) => selected.has(c.id)));

/** Paths sent to clean_items: every item of every selected listed category, in list order, duplicates kept. */
export const pathsToClean = (listed: CleanCategory[], selected: ReadonlySet<string>) =>
  listed.filter((c) => selected.has(c.id)).flatMap((c) => c.items.map((i) => i.path));

export const allIn = (listed: CleanCategory[], set: ReadonlySet<string>) =>
  listed.length > 0 && listed.every((c) => set.has(c.id));

/** "Select All" / "Expand All": empty when every listed category is in the set, else exactly the listed ids. */
export const toggleAll = (listed: CleanCategory[], set: ReadonlySet<string>): Set<string> =>
  allIn(listed, set) ? new Set() : new Set(listed.map((c) => c.id));

export function toggleOne(set: ReadonlySet<string>, id: string): Set<string> {
  const next = new Set(set);
  if (!next.delete(id)) next.add(id);
  return next;
}

/** "1 item", "2 items", "0 items". */
export const itemCount = (n: number) => `${n} item${n === 1 ? '' : 's'}`;

/** "across 1 category", "across 3 categories". */
export const acrossCategories = (n: number) => `across ${n} categor${n === 1 ? 'y' : 'ies'}`;

/**
 * The selection after a junk list arrives: all of its categories, plus the
 * software groups already selected. Keeping those makes the outcome the same
 * whichever of the two lists answers first.
 */
export function selectionAfterJunkLoad(
  junk: CategoryList,
  selected: ReadonlySet<string>,
  software: CategoryList | null,
): Set<string> {
  const next = new Set(junk.categories.map((c) => c.id));
  for (const c of software?.categories ?? []) if (selected.has(c.id)) next.add(c.id);
  return next;
}

export function withIds(set: ReadonlySet<string>, list: CategoryList): Set<string> {
  const next = new Set(set);
  for (const c of list.categories) next.add(c.id);
  return next;
}
