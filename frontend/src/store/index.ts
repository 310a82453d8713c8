// The page's store instance; created when the page script starts, reading the
// persisted record at once.
import { createAppStore } from './appStore';

export const appStore = createAppStore();
export const useAppStore = appStore;

export * from './appStore';
export * from './tree';
export type * from './types';
