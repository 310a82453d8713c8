// The pages other than the start page, each in a script of its own, so the
// script the start page waits for stays small. They are loaded once the window
// is shown (preloadPages), before anyone can open them.
import { createElement, lazy, useState, type ComponentType, type FunctionComponent } from 'react';

/**
 * A page from a script of its own. Until its script has loaded it suspends
 * (the frame's Suspense shows nothing); once loaded it renders at once. A
 * plain React.lazy suspends on its first render even when the script is
 * already there, and React then holds the new screen back for about 300 ms
 * (its pacing of Suspense reveals): the results came that late after a scan.
 */
export function loadablePage<P extends object>(
  load: () => Promise<ComponentType<P>>,
): FunctionComponent<P> & { preload: () => Promise<ComponentType<P>> } {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;
  const preload = () =>
    (pending ??= load().then(
      (c) => (loaded = c),
      (e) => {
        pending = null; // a later render or preload tries again
        throw e;
      },
    ));
  const Lazy = lazy(() => preload().then((c) => ({ default: c })));
  // Decided once per mount, so a page shown before its script came is not
  // mounted afresh (losing its state) when the script arrives.
  const Page = (props: P) => {
    const [ready] = useState(() => loaded);
    return ready ? createElement(ready, props) : createElement(Lazy, props);
  };
  return Object.assign(Page, { preload });
}

export const ResultsExplorer = loadablePage(() =>
  import('../screens/explorer/ResultsExplorer').then((m) => m.ResultsExplorer),
);
export const DeepCleanPage = loadablePage(() => import('../screens/deepclean/DeepCleanPage').then((m) => m.DeepCleanPage));
export const AppCleanerPage = loadablePage(() =>
  import('../screens/appcleaner/AppCleanerPage').then((m) => m.AppCleanerPage),
);
export const ProjectCleanupPage = loadablePage(() =>
  import('../screens/projects/ProjectCleanupPage').then((m) => m.ProjectCleanupPage),
);
export const SettingsModal = loadablePage(() => import('../screens/settings/SettingsModal').then((m) => m.SettingsModal));

/** Loads every page's script now. */
export function preloadPages(): Promise<unknown> {
  return Promise.all([ResultsExplorer, DeepCleanPage, AppCleanerPage, ProjectCleanupPage, SettingsModal].map((p) => p.preload()));
}
