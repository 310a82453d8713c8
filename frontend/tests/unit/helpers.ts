import { vi } from 'vitest';

import type { TreeNode } from '../../src/store/types';

/** A Storage backed by a Map; `failWrites` makes every write throw like a full disk. */
export function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  const storage = {
    failWrites: false,
    get length() {
      return data.size;
    },
    key: (i: number) => [...data.keys()][i] ?? null,
    getItem: (k: string) => data.get(k) ?? null,
    setItem(k: string, v: string) {
      if (storage.failWrites) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      data.set(k, String(v));
    },
    removeItem: (k: string) => void data.delete(k),
    clear: () => data.clear(),
  };
  return storage;
}

export function dir(path: string, size: number, children: TreeNode[] = []): TreeNode {
  return { name: path.split('/').filter(Boolean).pop() ?? path, path, size, is_dir: true, children };
}

export function file(path: string, size: number): TreeNode {
  return { name: path.split('/').pop() ?? path, path, size, is_dir: false, children: [] };
}

export interface FakeBridge {
  invoke: ReturnType<typeof vi.fn>;
  emit(event: string, payload: unknown): void;
  handlers: Map<string, Set<(p: unknown) => void>>;
}

/** Installs a fake shell bridge; `reply(cmd, args)` decides each answer. */
export function installBridge(reply: (cmd: string, args: any) => Promise<unknown>): FakeBridge {
  const handlers = new Map<string, Set<(p: unknown) => void>>();
  const invoke = vi.fn((cmd: string, args: object) => reply(cmd, args));
  window.__BRENVIK__ = {
    invoke,
    async listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      return () => handlers.get(event)!.delete(handler);
    },
  };
  return {
    invoke,
    handlers,
    emit: (event, payload) => handlers.get(event)?.forEach((h) => h(payload)),
  };
}

/** A promise with its resolve and reject at hand. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
