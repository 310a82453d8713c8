// Replies kept across visits of Deep Clean while the page script runs, so
// coming back within three minutes asks the program nothing.
import type { CategoryList, TrashInfo } from './records';

export const CACHE_FRESH_MS = 180_000;

export class CacheSlot<T> {
  private entry: { value: T; storedAt: number } | null = null;

  constructor(private readonly now: () => number = () => Date.now()) {}

  store(value: T) {
    this.entry = { value, storedAt: this.now() };
  }

  /** The stored value while it is fresh, else null. */
  fresh(): T | null {
    if (!this.entry) return null;
    return this.now() - this.entry.storedAt < CACHE_FRESH_MS ? this.entry.value : null;
  }

  drop() {
    this.entry = null;
  }
}

export const trashInfoCache = new CacheSlot<TrashInfo>();
export const junkListCache = new CacheSlot<CategoryList>();
export const softwareListCache = new CacheSlot<CategoryList>();

export function dropAllCaches() {
  trashInfoCache.drop();
  junkListCache.drop();
  softwareListCache.drop();
}
