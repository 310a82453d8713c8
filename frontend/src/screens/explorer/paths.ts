// Small path and breadcrumb rules of the explorer.

/**
 * The folder of a large file relative to the scan root (Movies/2019/), or ""
 * for a file directly in the root or one outside it.
 */
export function relativeFolder(root: string, path: string, name: string): string {
  const prefix = root.endsWith('/') ? root : `${root}/`;
  if (!path.startsWith(prefix)) return '';
  let rest = path.slice(prefix.length);
  if (rest.endsWith(name)) rest = rest.slice(0, rest.length - name.length);
  return rest;
}

export const MAX_CRUMBS = 4;

/**
 * With more than `max` crumbs (4): the first, the hidden middle, and the last
 * max - 1 (second to fourth from last hidden with 4).
 */
export function splitCrumbs<T>(crumbs: T[], max = MAX_CRUMBS): { head: T[]; hidden: T[]; tail: T[] } {
  if (crumbs.length <= max) return { head: crumbs, hidden: [], tail: [] };
  return { head: crumbs.slice(0, 1), hidden: crumbs.slice(1, 1 - max), tail: crumbs.slice(1 - max) };
}
