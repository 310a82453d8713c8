// Start-up order: the start page's calls (startEarly, before anything else is
// evaluated), store (on import), backend log mirror, context-menu rule, first
// render (once the calls have answered, or after STARTUP_WAIT_MS), then the
// window's focus is followed, and the window (mapped unseen by the shell) is
// brought into view once the start page has painted; the update check and the
// other pages' scripts follow.
import './startEarly';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import './index.css';
import { onWindowFocus, showWindow } from './bridge';
import { AppFrame } from './frame/AppFrame';
import { installContextMenuRule } from './frame/contextMenu';
import { ErrorBoundary } from './frame/ErrorBoundary';
import { preloadPages } from './frame/lazyPages';
import { reportWindowRevealed, revealWhenDrawn } from './frame/reveal';
import { attachConsole } from './lib/log';
import { startupFactsSettled } from './screens/dashboard/startupFacts';
import { appStore } from './store';

attachConsole().catch(() => {});

installContextMenuRule(() => appStore.getState().devContextMenu);

// The replies usually come in tens of milliseconds: one render with them is
// cheaper than a render with placeholders and another with the content.
const STARTUP_WAIT_MS = 250;

void startupFactsSettled(STARTUP_WAIT_MS).then(() =>
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <ErrorBoundary>
        <AppFrame />
      </ErrorBoundary>
    </StrictMode>,
  ),
);

onWindowFocus((focused) => {
  document.documentElement.classList.toggle('window-blurred', !focused);
}).catch(() => {});

revealWhenDrawn(showWindow)
  .catch((e) => console.error('[window] show failed:', e))
  // The other pages' scripts load once the start page is on screen.
  .finally(() => {
    reportWindowRevealed();
    preloadPages().catch((e) => console.error('[frame] loading the pages failed:', e));
  });
