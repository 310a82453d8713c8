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
  useEffect(() => {
    const area = main.current;
    if (!area) return;
    const onFocus = (e: FocusEvent) => {
      const el = e.target;
      if (!(el instanceof HTMLElement)) return;
      keepInView(el, area);
      requestAnimationFrame(() => {
        if (document.activeElement === el) keepInView(el, area);
      });
    };
    area.addEventListener('focusin', onFocus);
    return () => area.removeEventListener('focusin', onFocus);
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
