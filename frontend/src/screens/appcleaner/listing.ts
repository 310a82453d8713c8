// What App Cleaner derives from a scan reply: the visible list, the
// selection and its size, the uninstall plan, the last-used text, and the
// reply kept between visits of the page.
import type { AppInfo, InstalledApps } from './records';

export type SortKey = 'size' | 'name' | 'lastUsed';

export const SORT_OPTIONS: { value: SortKey; label: string; icon: string }[] = [
  { value: 'size', label: 'Size', icon: 'storage' },
  { value: 'name', label: 'Name', icon: 'sort_by_alpha' },
  { value: 'lastUsed', label: 'Last Used', icon: 'schedule' },
];

/**
 * app_path -> the picked paths of that application (its app_path and data
 * paths); never empty. Every path is path text as the reply gives it, which
 * tells apart names that only read alike, and goes back unchanged.
 */
export type Selection = ReadonlyMap<string, ReadonlySet<string>>;

// ---- the reply kept while the page script runs ------------------------------

export const CACHE_TTL_MS = 180_000;

let installedAppsCache: { data: InstalledApps; at: number } | null = null;

export function cachedApps(now: number): InstalledApps | null {
  return installedAppsCache && now - installedAppsCache.at < CACHE_TTL_MS ? installedAppsCache.data : null;
}
export function storeCachedApps(data: InstalledApps, now: number) {
  installedAppsCache = { data, at: now };
}
export function clearCachedApps() {
  installedAppsCache = null;
}

// ---- the visible list --------------------------------------------------------

function compareLastUsed(a: AppInfo, b: AppInfo): number {
  const au = a.last_used, bu = b.last_used;
  if (au == null && bu == null) return b.total_size - a.total_size;
  if (au == null) return -1;
  if (bu == null) return 1;
  return au - bu;
}

export function visibleApps(apps: AppInfo[], search: string, sort: SortKey): AppInfo[] {
  const q = search.toLowerCase();
  const shown = q
    ? apps.filter((a) => a.name.toLowerCase().includes(q) || a.bundle_id.toLowerCase().includes(q))
    : [...apps];
  if (sort === 'name') shown.sort((a, b) => a.name.localeCompare(b.name));
  if (sort === 'lastUsed') shown.sort(compareLastUsed);
  return shown;
}

/**
 * A React key per row. `app_path` is path text, so names that only read alike
 * never share one; a bundle the reply lists twice (the same folder reached
 * twice) gets "#2", "#3" after its first row, so the list never holds two
 * children with one key (React may then drop or repeat rows).
 */
export function rowKeys(apps: readonly AppInfo[]): string[] {
  const seen = new Map<string, number>();
  return apps.map((a) => {
    const n = (seen.get(a.app_path) ?? 0) + 1;
    seen.set(a.app_path, n);
    return n === 1 ? a.app_path : `${a.app_path}#${n}`;
  });
}

// ---- selecting ---------------------------------------------------------------

export function toggleApp(sel: Selection, app: AppInfo): Selection {
  if (app.is_system) return sel;
  const next = new Map(sel);
  if (next.has(app.app_path)) {
    next.delete(app.app_path);
  } else {
    next.set(app.app_path, new Set([app.app_path, ...app.associated_data.map((d) => d.path)]));
  }
  return next;
}

export function toggleItem(sel: Selection, app: AppInfo, path: string): Selection {
  if (app.is_system) return sel;
  const next = new Map(sel);
  const paths = new Set(next.get(app.app_path) ?? []);
  if (paths.has(path)) {
    paths.delete(path);
  } else {
    paths.add(path);
  }
  if (paths.size === 0) {
    next.delete(app.app_path);
  } else {
    next.set(app.app_path, paths);
  }
  return next;
}

export function toggleIn(set: ReadonlySet<string>, key: string): Set<string> {
  const next = new Set(set);
  if (next.has(key)) {
    next.delete(key);
  } else {
    next.add(key);
  }
  return next;
}

/** The bytes picked over every application of the reply, hidden ones too. */
export function selectedSize(apps: AppInfo[], sel: Selection): number {
  let total = 0;
  for (const app of apps) {
    const paths = sel.get(app.app_path);
    if (!paths) continue;
    if (paths.has(app.app_path)) total += app.app_size;
    for (const d of app.associated_data) if (paths.has(d.path)) total += d.size;
  }
  return total;
}

export const dataSize = (app: AppInfo) => app.associated_data.reduce((s, d) => s + d.size, 0);

// ---- the uninstall -----------------------------------------------------------

export interface PlanEntry {
  app: AppInfo;
  bundle: boolean;
  items: AppInfo['associated_data'];
}

export interface UninstallPlan {
  entries: PlanEntry[];
  appPaths: string[];
  dataPaths: string[];
  total: number;
}

/** The picked bundles and items, application by application in reply order. */
export function uninstallPlan(apps: AppInfo[], sel: Selection): UninstallPlan {
  const plan: UninstallPlan = { entries: [], appPaths: [], dataPaths: [], total: 0 };
  for (const app of apps) {
    const paths = sel.get(app.app_path);
    if (!paths) continue;
    const bundle = paths.has(app.app_path);
    if (bundle) {
      plan.appPaths.push(app.app_path);
      plan.total += app.app_size;
    }
    const items = app.associated_data.filter((d) => paths.has(d.path));
    for (const d of items) {
      plan.dataPaths.push(d.path);
      plan.total += d.size;
    }
    plan.entries.push({ app, bundle, items });
  }
  return plan;
}

// ---- texts -------------------------------------------------------------------

/** "1 app", "2 apps". */
export const counted = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** How long ago `t` (seconds since the epoch) was, at `nowMs`. */
export function formatLastUsed(t: number, nowMs: number): string {
  const d = nowMs / 1000 - t;
  if (d < 3_600) return 'just now';
  if (d < 86_400) return `${Math.floor(d / 3_600)}h ago`;
  if (d < 2_592_000) return `${Math.floor(d / 86_400)}d ago`;
  if (d < 31_536_000) return `${Math.floor(d / 2_592_000)}mo ago`;
  const n = Math.floor(d / 31_536_000);
  return n === 1 ? '1 year ago' : `${n} years ago`;
}
