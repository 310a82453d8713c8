// Where the keyboard's focus may go and where it goes after the page changes
// under it. A control that is removed or disabled drops the focus to the page
// body, and the next Tab would start again at the top of the window; a control
// under a bar fixed over the page is focused but cannot be seen.
import { useCallback, useEffect, useRef } from 'react';

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

/** Whether the element can take the focus now: enabled, not hidden and drawn. */
export function canTakeFocus(el: HTMLElement): boolean {
  if (!el.isConnected || el.hasAttribute('disabled') || el.getAttribute('aria-hidden') === 'true' || el.closest('[inert]')) {
    return false;
  }
  const style = getComputedStyle(el);
  if (style.visibility === 'hidden' || style.visibility === 'collapse') return false;
  for (let e: Element | null = el; e; e = e.parentElement) {
    if (getComputedStyle(e).display === 'none') return false;
  }
  return true;
}

/** The controls under `root` that can take the focus, in document order. */
export function focusableIn(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(canTakeFocus);
}

/** Whether the focus has fallen to the page: nothing, the body, or a control that can no longer hold it. */
export function focusIsLost(): boolean {
  const a = document.activeElement;
  return !(a instanceof HTMLElement) || a === document.body || !canTakeFocus(a);
}

/**
 * Once `find` gives a control that can take the focus (the page may still be
 * drawing it), focuses it, provided the focus is still lost then: what the
 * user focused meanwhile is never taken away. Returns a function that stops
 * the waiting.
 */
export function focusWhenLost(find: () => HTMLElement | null | undefined, timeoutMs = 5000): () => void {
  const until = Date.now() + timeoutMs;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const attempt = () => {
    timer = null;
    if (!focusIsLost()) return;
    const el = find();
    if (el && canTakeFocus(el)) {
      el.focus();
      return;
    }
    if (Date.now() < until) timer = setTimeout(attempt, 50);
  };
  attempt();
  return () => {
    if (timer !== null) clearTimeout(timer);
  };
}

/**
 * For an action that keeps its page busy for a while (a button disabled, a
 * list reloaded): call the returned function as the action starts. When the
 * page is no longer busy and the focus was lost meanwhile, `target` takes it.
 */
export function useFocusAfterBusy(busy: boolean, target: () => HTMLElement | null | undefined): () => void {
  const armed = useRef(false);
  const wasBusy = useRef(false);
  const targetNow = useRef(target);
  targetNow.current = target;
  useEffect(() => {
    if (!armed.current) return;
    if (busy) {
      wasBusy.current = true;
      return;
    }
    if (!wasBusy.current) return;
    armed.current = false;
    wasBusy.current = false;
    return focusWhenLost(() => targetNow.current(), 1000);
  }, [busy]);
  return useCallback(() => {
    armed.current = true;
    wasBusy.current = false;
  }, []);
}

/**
 * How far to scroll so that the span [top, bottom] lies inside [bandTop,
 * bandBottom]; a span taller than the band shows its top.
 */
export function revealDelta(top: number, bottom: number, bandTop: number, bandBottom: number): number {
  if (top < bandTop) return top - bandTop;
  if (bottom > bandBottom) return Math.min(bottom - bandBottom, top - bandTop);
  return 0;
}

const GAP = 8;

/**
 * Scrolls `scroller` so that `el` lies clear of the bars over it: its sticky
 * headers ([data-bar=top]) and the bars fixed to the window's foot
 * ([data-bar=bottom]). Controls on a bar or in a dialog are left alone.
 */
export function keepInView(el: HTMLElement, scroller: HTMLElement) {
  if (!scroller.contains(el) || el === scroller || el.closest('[data-bar], [role=dialog]')) return;
  const box = scroller.getBoundingClientRect();
  let top = box.top;
  let bottom = box.bottom;
  for (const bar of scroller.querySelectorAll('[data-bar=top]')) top = Math.max(top, bar.getBoundingClientRect().bottom);
  for (const bar of scroller.querySelectorAll('[data-bar=bottom]')) bottom = Math.min(bottom, bar.getBoundingClientRect().top);
  const r = el.getBoundingClientRect();
  const delta = revealDelta(r.top, r.bottom, top + GAP, bottom - GAP);
  if (delta !== 0) scroller.scrollTop += delta;
}
