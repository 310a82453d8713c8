// The program's replies that Deep Clean reads, with their keys as sent, and
// readers that turn a reply of another shape into a failure instead of a
// broken page.

export interface CleanItem {
  path: string;
  label: string;
  size: number;
}

export interface CleanCategory {
  id: string;
  label: string;
  icon: string;
  items: CleanItem[];
  total_size: number;
}

export interface CategoryList {
  categories: CleanCategory[];
  total_size: number;
}

export interface CleanResult {
  freed_bytes: number;
  cleaned_count: number;
  errors: string[];
}

export interface TrashInfo {
  size: number;
  item_count: number;
}

export const EMPTY_LIST: CategoryList = { categories: [], total_size: 0 };
export const EMPTY_TRASH: TrashInfo = { size: 0, item_count: 0 };

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 0);
const text = (v: unknown) => (typeof v === 'string' ? v : '');

function unexpected(what: string, v: unknown): never {
  let shown: string;
  try {
    shown = JSON.stringify(v) ?? String(v);
  } catch {
    shown = String(v);
  }
  throw `Unexpected reply for ${what}: ${shown.slice(0, 200)}`;
}

/** A `CategoryList` reply; items without a path are left out, since they cannot be cleaned. */
export function readCategoryList(v: unknown, command: string): CategoryList {
  if (!isObject(v) || !Array.isArray(v.categories)) unexpected(command, v);
  const categories = v.categories.filter(isObject).map(
    (c): CleanCategory => ({
      id: text(c.id),
      label: text(c.label),
      icon: text(c.icon),
      items: (Array.isArray(c.items) ? c.items : [])
        .filter(isObject)
        .map((i) => ({ path: text(i.path), label: text(i.label), size: count(i.size) }))
        .filter((i) => i.path !== ''),
      total_size: count(c.total_size),
    }),
  );
  return { categories, total_size: count(v.total_size) };
}

export function readTrashInfo(v: unknown): TrashInfo {
  if (!isObject(v)) unexpected('get_trash_size', v);
  return { size: count(v.size), item_count: count(v.item_count) };
}

export function readCleanResult(v: unknown, command = 'clean_items'): CleanResult {
  if (!isObject(v)) unexpected(command, v);
  const errors = Array.isArray(v.errors) ? v.errors.map((e) => (typeof e === 'string' ? e : String(e))) : [];
  return { freed_bytes: count(v.freed_bytes), cleaned_count: count(v.cleaned_count), errors };
}
