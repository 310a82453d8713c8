// Start-up order: store (on import), backend log mirror, context-menu rule,
// the start page's calls, first render, then the window's focus is followed,
// and the window (mapped unseen by the shell) is brought into view once the
// start page has painted.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import './index.css';
import { onWindowFocus, showWindow } from './bridge';
import { AppFrame } from './frame/AppFrame';
import { installContextMenuRule } from './frame/contextMenu';
import { ErrorBoundary } from './frame/ErrorBoundary';
import { revealWhenDrawn } from './frame/reveal';
import { attachConsole } from './lib/log';
import { requestStartupFactsEarly } from './screens/dashboard/startupFacts';
import { appStore } from './store';

attachConsole().catch(() => {});

installContextMenuRule(() => appStore.getState().devContextMenu);

// The start page's calls travel while the frame is drawn.
requestStartupFactsEarly();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <ErrorBoundary>
      <AppFrame />
    </ErrorBoundary>
  </StrictMode>,
);

onWindowFocus((focused) => {
  document.documentElement.classList.toggle('window-blurred', !focused);
}).catch(() => {});

revealWhenDrawn(showWindow).catch((e) => console.error('[window] show failed:', e));
