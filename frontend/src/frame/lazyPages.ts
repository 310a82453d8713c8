// The pages other than the start page, each in a script of its own, so the
// script the start page waits for stays small. They are loaded once the window
// is shown (preloadPages), before anyone can open them.
import { lazy } from 'react';

const load = {
  explorer: () => import('../screens/explorer/ResultsExplorer'),
  deepClean: () => import('../screens/deepclean/DeepCleanPage'),
  appCleaner: () => import('../screens/appcleaner/AppCleanerPage'),
  projects: () => import('../screens/projects/ProjectCleanupPage'),
  settings: () => import('../screens/settings/SettingsModal'),
};

export const ResultsExplorer = lazy(() => load.explorer().then((m) => ({ default: m.ResultsExplorer })));
export const DeepCleanPage = lazy(() => load.deepClean().then((m) => ({ default: m.DeepCleanPage })));
export const AppCleanerPage = lazy(() => load.appCleaner().then((m) => ({ default: m.AppCleanerPage })));
export const ProjectCleanupPage = lazy(() => load.projects().then((m) => ({ default: m.ProjectCleanupPage })));
export const SettingsModal = lazy(() => load.settings().then((m) => ({ default: m.SettingsModal })));

/** Loads every page's script now. */
export function preloadPages(): Promise<unknown> {
  return Promise.all(Object.values(load).map((f) => f()));
}
