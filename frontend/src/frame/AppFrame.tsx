// What stays on screen around every page: the sidebar, the page switch, the
// settings modal and the colour theme.
import { Suspense, useEffect, useRef, useState } from 'react';

import { keepInView, useFocusRule } from '../lib/focus';

import { Dashboard } from '../screens/dashboard/Dashboard';
import { useAppStore } from '../store';
import { AppCleanerPage, DeepCleanPage, ProjectCleanupPage, ResultsExplorer, SettingsModal } from './lazyPages';
import type { PageId } from './pages';
import { Sidebar } from './Sidebar';
import { windowRevealed } from './reveal';
import { applyTheme } from './theme';
import { useUpdater } from './useUpdater';

function Page({ id, navigate }: { id: PageId; navigate: (id: PageId) => void }) {
  switch (id) {
    case 'deep-clean':
      return <DeepCleanPage navigate={navigate} />;
    case 'developer':
      return <ProjectCleanupPage navigate={navigate} />;
    case 'app-uninstaller':
      return <AppCleanerPage navigate={navigate} />;
    default:
      return <Dashboard />;
  }
}

export function AppFrame() {
  const [page, setPage] = useState<PageId>('dashboard');
  const [settingsOpen, setSettingsOpen] = useState(false);
  const hasResult = useAppStore((s) => s.scanRoot !== null);
  const colorTheme = useAppStore((s) => s.colorTheme);
  const updater = useUpdater(true, windowRevealed);

  useEffect(() => applyTheme(colorTheme), [colorTheme]);

  const main = useRef<HTMLElement>(null);
  // A control reached by Tab is scrolled clear of the page's bars, again
  // after the view's own scrolling has settled (a list inside the page scrolls too).
  // The page's layout may move it later (a section growing above it, a
  // smaller window): it is brought back into view then, while the user's own
  // scrolling, which moves no control within the page, is left alone.
  useEffect(() => {
    const area = main.current;
    if (!area) return;
    let seen: { el: HTMLElement; top: number; height: number } | null = null;
    const note = (el: HTMLElement) => {
      const top = el.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop;
      seen = { el, top, height: area.clientHeight };
    };
    const onFocus = (e: FocusEvent) => {
      const el = e.target;
      if (!(el instanceof HTMLElement)) return;
      keepInView(el, area);
      note(el);
      requestAnimationFrame(() => {
        if (document.activeElement !== el) return;
        keepInView(el, area);
        note(el);
      });
    };
    const onLayout = () => {
      const el = document.activeElement;
      if (!(el instanceof HTMLElement) || el === area || !area.contains(el)) return;
      const before = seen;
      note(el);
      if (before?.el === el && (Math.abs(before.top - seen!.top) > 0.5 || before.height !== area.clientHeight)) keepInView(el, area);
      note(el);
    };
    area.addEventListener('focusin', onFocus);
    if (typeof ResizeObserver === 'undefined') return () => area.removeEventListener('focusin', onFocus);
    const sizes = new ResizeObserver(onLayout);
    const watch = () => {
      sizes.disconnect();
      sizes.observe(area);
      for (const page of area.children) sizes.observe(page);
    };
    watch();
    const pages = new MutationObserver(watch);
    pages.observe(area, { childList: true });
    return () => {
      area.removeEventListener('focusin', onFocus);
      sizes.disconnect();
      pages.disconnect();
    };
  }, []);

  // A control an action takes away leaves its focus to the nearest one; a new
  // view (a result after its scan, the dashboard after "Back to drives")
  // gives it to its first control.
  useFocusRule();

  const navigate = (id: PageId) => {
    if (id === 'settings') {
      setSettingsOpen(true);
      return;
    }
    if (useAppStore.getState().scanRoot) useAppStore.getState().reset();
    setPage(id);
  };

  return (
    <div className="flex h-screen w-full overflow-hidden bg-bg-dark">
      <Sidebar active={hasResult ? 'dashboard' : page} navigate={navigate} />
      <main ref={main} className="content-area relative min-w-0 flex-1 overflow-y-auto" data-testid="content">
        <Suspense fallback={null}>{hasResult ? <ResultsExplorer /> : <Page id={page} navigate={navigate} />}</Suspense>
      </main>
      {settingsOpen && (
        <Suspense fallback={null}>
          <SettingsModal onClose={() => setSettingsOpen(false)} updater={updater} />
        </Suspense>
      )}
    </div>
  );
}
