// When the window comes into view. The shell maps it where nobody sees it, so
// the page can paint; the page asks for it once the start page has drawn what
// it shows at start, its fonts have loaded and a frame of it has been painted.
// The first frame a person sees is then the finished page, not an empty window
// or placeholders. Every wait is bounded, so the window always appears: a start
// page that never reports (an error screen), fonts that never load, or frames
// that do not come. A window that is not mapped at all paints no frames; its
// page is hidden, and asks at once.

import { within } from '../lib/within';

export interface RevealLimits {
  /** How long to wait for the start page to report. */
  drawnMs: number;
  /** How long to wait for the fonts, and for each frame. */
  settleMs: number;
}

export const REVEAL_LIMITS: RevealLimits = { drawnMs: 1500, settleMs: 1000 };

function frame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

/** A promise the start page resolves once it has drawn what it shows at start. */
export function startSignal() {
  let report: () => void = () => {};
  const drawn = new Promise<void>((resolve) => {
    report = resolve;
  });
  return { drawn, report };
}

const startPage = startSignal();

let revealed: () => void = () => {};

/**
 * Settles once the window has been asked into view (or the reveal gave up):
 * work the start page does not need waits for it rather than compete with
 * the start page's first frame.
 */
export const windowRevealed = new Promise<void>((resolve) => {
  revealed = resolve;
});

export function reportWindowRevealed() {
  revealed();
}

/** The start page calls this once its start-up content has been committed. */
export function startPageDrawn() {
  startPage.report();
}

/**
 * Waits for the start page (`drawn`), the fonts and a painted frame, each for
 * a bounded time, then calls `show`.
 */
export async function revealWhenDrawn(
  show: () => Promise<unknown>,
  drawn: Promise<void> = startPage.drawn,
  limits: RevealLimits = REVEAL_LIMITS,
): Promise<void> {
  await within(drawn, limits.drawnMs);
  if (document.visibilityState !== 'hidden') {
    // The first frame lays the page out, which starts loading its fonts.
    await within(frame(), limits.settleMs);
    if (document.fonts) await within(document.fonts.ready, limits.settleMs);
    // The first callback runs before the frame with the final page is painted,
    // the second once it has been.
    await within(frame(), limits.settleMs);
    await within(frame(), limits.settleMs);
  }
  await show();
}
