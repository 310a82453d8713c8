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

/** With more than 4 crumbs: the first, the hidden middle (second to fourth from last), and the last 3. */
export function splitCrumbs<T>(crumbs: T[]): { head: T[]; hidden: T[]; tail: T[] } {
  if (crumbs.length <= MAX_CRUMBS) return { head: crumbs, hidden: [], tail: [] };
  return { head: crumbs.slice(0, 1), hidden: crumbs.slice(1, -3), tail: crumbs.slice(-3) };
}
