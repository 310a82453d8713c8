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

// Where the rule keeps the focus while it waits for a control to come back:
// a heading or the dialog itself. It holds the keys' place in the page but is
// no control, so whoever places the focus after the wait treats it as lost.
let parked: HTMLElement | null = null;

/**
 * Whether the focus has fallen to the page: nothing, the body, a control that
 * can no longer hold it, or the place the rule keeps it while it waits.
 */
export function focusIsLost(): boolean {
  const a = document.activeElement;
  return !(a instanceof HTMLElement) || a === document.body || !canTakeFocus(a) || a === parked;
}

/**
 * Once `find` gives a control that can take the focus (the page may still be
 * drawing it), focuses it, provided the focus is still lost then: what the
 * user focused meanwhile is never taken away. `done` runs once it has ended,
 * focused or not. Returns a function that stops the waiting.
 */
export function focusWhenLost(
  find: () => HTMLElement | null | undefined,
  timeoutMs = 5000,
  done?: () => void,
  /** A control whose focus counts as lost too: the busy button that started the work. */
  from?: HTMLElement | null,
): () => void {
  const until = Date.now() + timeoutMs;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const attempt = () => {
    timer = null;
    if (!focusIsLost() && !(from && document.activeElement === from)) return done?.();
    const el = find();
    if (el && canTakeFocus(el)) {
      el.focus();
      return done?.();
    }
    if (Date.now() < until) timer = setTimeout(attempt, 50);
    else done?.();
  };
  attempt();
  return () => {
    if (timer !== null) clearTimeout(timer);
  };
}

// The rule for a focused control that an action removes, hides or disables:
// the focus goes to the nearest control of the same region (the control that
// replaced it, the next one in its group, else the one before it, else what
// the region names as its first control, such as a list's empty state, else
// the region's heading), region by region outwards, never to the page body.
// Inside a modal dialog it never leaves the dialog: without a control there,
// it goes to the dialog's error, its heading, then the dialog itself. A busy
// region (aria-busy) is waited for with the focus parked on the page's or the
// dialog's heading: its control usually comes back. Controls that leave the
// page ([data-leaves-page]: "Back to drives", a bar's Cancel) never take it,
// nor do those whose Enter would redo work on a selection the page has
// reset ([data-focus-skip]).
// Pages that want a given control after an action claim the focus instead.

const REGION = 'main, section, nav, header, footer, [role=dialog], [role=status], [role=region], [data-focus-region]';
const HEADING = 'h1, h2, h3, h4, h5, h6';
const SKIPPED = '[data-leaves-page], [data-focus-skip]';

interface Focused {
  el: HTMLElement;
  /** The layer's controls in document order when it was focused. */
  order: HTMLElement[];
  /** Its regions, innermost first, taken while it was in the document. */
  regions: HTMLElement[];
  /** Seen unable to hold the focus: the rule is looking for its successor. */
  lost: boolean;
}

// The last focused control of the page and of each open modal dialog: a
// dialog that closes leaves the focus to its opener, which may have gone.
const lastFocused = new Map<Element | Document, Focused>();
let claims = 0;

const topDialog = (): HTMLElement | null => {
  const open = document.querySelectorAll<HTMLElement>('[aria-modal="true"]');
  return open.length ? open[open.length - 1] : null;
};

function remember(el: HTMLElement) {
  const layer = el.closest<HTMLElement>('[aria-modal="true"]');
  const root = layer ?? document.body;
  const order = Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE));
  if (!order.includes(el)) {
    const after = order.findIndex((c) => el.compareDocumentPosition(c) & Node.DOCUMENT_POSITION_FOLLOWING);
    order.splice(after < 0 ? order.length : after, 0, el);
  }
  const regions: HTMLElement[] = [];
  for (let r = el.parentElement?.closest<HTMLElement>(REGION); r && root.contains(r); r = r.parentElement?.closest<HTMLElement>(REGION)) {
    regions.push(r);
  }
  if (layer && !regions.includes(layer)) regions.push(layer);
  lastFocused.set(layer ?? document, { el, order, regions, lost: false });
}

/** What a control does, as far as a person tells it from another: its role and name. */
const identity = (el: HTMLElement) =>
  `${el.tagName}|${el.getAttribute('role') ?? ''}|${el.getAttribute('aria-label') || el.title || el.textContent?.trim() || ''}`;

const staysOnPage = (el: HTMLElement) => !el.matches(SKIPPED) && canTakeFocus(el);

/** An element that is no control, made to take the focus from a script only. */
function focusable(el: HTMLElement | null | undefined): HTMLElement | null {
  if (!el || !canTakeFocus(el)) return null;
  if (!el.hasAttribute('tabindex') && !el.matches(FOCUSABLE)) el.tabIndex = -1;
  return el;
}

/** The first control of an area: the one it names as such, else the first that can take the focus and stays on the page. */
export function firstControl(area: HTMLElement): HTMLElement | undefined {
  const named = area.querySelector<HTMLElement>('[data-first-control]');
  if (named && canTakeFocus(named)) return focusable(named) ?? undefined;
  return focusableIn(area).find(staysOnPage);
}

/** Where the focus stays in a dialog with no control for it: its error, its heading, the dialog itself. */
function dialogPlace(dialog: HTMLElement): HTMLElement | null {
  return focusable(dialog.querySelector<HTMLElement>('[role=alert]')) ?? focusable(dialog.querySelector<HTMLElement>(HEADING)) ?? focusable(dialog);
}

/** Where the focus waits while a region of the layer is busy: the dialog's place, else the page's heading. */
function waitingPlace(layer: HTMLElement | null): HTMLElement | null {
  if (layer) return dialogPlace(layer);
  return focusable(document.querySelector<HTMLElement>('main h1')) ?? focusable(document.querySelector<HTMLElement>(`main :is(${HEADING})`));
}

/** Where the focus of `f` goes now; 'wait' while its region is busy or hidden behind the overlay. */
function successor(f: Focused, layer: HTMLElement | null): HTMLElement | 'wait' | null {
  const { el, order, regions } = f;
  if (canTakeFocus(el)) return el;
  if (el.isConnected && el.closest('[aria-busy="true"], [inert]')) return 'wait';
  const at = order.indexOf(el);
  const id = identity(el);
  for (const region of regions) {
    if (!region.isConnected) continue;
    if (region.closest('[aria-busy="true"]')) return 'wait';
    const same = focusableIn(region).find((c) => identity(c) === id);
    if (same) return same;
    const near = (c: HTMLElement) => c !== el && region.contains(c) && staysOnPage(c);
    if (region.matches('main')) {
      // The page's own order: what follows the control, else the page's start.
      return order.slice(at + 1).find(near) ?? firstControl(region) ?? null;
    }
    const next = order.slice(at + 1).find(near) ?? order.slice(0, Math.max(at, 0)).reverse().find(near);
    if (next) return next;
    if (region === layer) return dialogPlace(region);
    const named = region.querySelector<HTMLElement>('[data-first-control]');
    if (named && canTakeFocus(named)) return focusable(named);
    const heading = focusable(region.querySelector<HTMLElement>(HEADING));
    if (heading) return heading;
  }
  if (layer) return dialogPlace(layer);
  const main = document.querySelector<HTMLElement>('main');
  return (main && firstControl(main)) ?? null;
}

function park(at: HTMLElement | null) {
  if (!at || document.activeElement === at) return;
  parked = at;
  at.focus();
}

function applyRule() {
  if (!focusIsLost()) return;
  for (const layer of lastFocused.keys()) if (layer !== document && !(layer as Element).isConnected) lastFocused.delete(layer);
  const layer = topDialog();
  const f = lastFocused.get(layer ?? document);
  if (!f) {
    // A dialog whose control went before any was focused in it: the dialog keeps the focus.
    if (layer && !layer.contains(document.activeElement)) park(dialogPlace(layer));
    return;
  }
  if (!f.lost) {
    // The focus went elsewhere by the user's hand (a press on empty space), not by the page.
    if (canTakeFocus(f.el) && document.activeElement !== parked) return;
    f.lost = true;
  }
  // A page that places the focus itself after its work: meanwhile it waits on the heading.
  if (claims > 0 && !layer) {
    park(waitingPlace(null));
    return;
  }
  const to = successor(f, layer);
  if (to === 'wait') park(waitingPlace(layer));
  else if (to && to !== document.activeElement) {
    parked = null;
    to.focus();
  }
}

/** Puts the focus inside an open dialog: its first control, else where the rule would keep it. */
export function focusInside(dialog: HTMLElement) {
  (focusableIn(dialog)[0] ?? dialogPlace(dialog))?.focus();
}

// Whether the changes may have taken the focus away or brought its successor.
// Text written into the page (a count, a clock) moves no control, and a change
// beside a focused control (a row scrolled, a class elsewhere) leaves it alone.
function mayMoveFocus(records: MutationRecord[]): boolean {
  const active = document.activeElement;
  const held = active instanceof HTMLElement && active !== document.body && active.isConnected && active !== parked;
  return records.some((r) => {
    if (r.type === 'attributes') return !held || r.target.contains(active);
    if (held) return false;
    const elements = (nodes: NodeList) => Array.from(nodes).some((n) => n.nodeType === Node.ELEMENT_NODE);
    return elements(r.removedNodes) || elements(r.addedNodes);
  });
}

let installed = 0;
let uninstall: (() => void) | null = null;

/** Applies the rule while mounted; the frame mounts it once for the whole window. */
export function useFocusRule() {
  useEffect(() => {
    installed += 1;
    if (installed === 1) {
      const onFocusIn = (e: FocusEvent) => {
        if (!(e.target instanceof HTMLElement) || e.target === document.body) return;
        if (e.target === parked) return;
        parked = null;
        remember(e.target);
      };
      const observer = new MutationObserver((records) => {
        if (mayMoveFocus(records)) applyRule();
      });
      observer.observe(document.body, {
        subtree: true,
        childList: true,
        attributes: true,
        attributeFilter: ['disabled', 'hidden', 'inert', 'aria-hidden', 'aria-busy', 'class', 'style'],
      });
      document.addEventListener('focusin', onFocusIn);
      if (document.activeElement instanceof HTMLElement && document.activeElement !== document.body) remember(document.activeElement);
      uninstall = () => {
        observer.disconnect();
        document.removeEventListener('focusin', onFocusIn);
        lastFocused.clear();
        parked = null;
      };
    }
    return () => {
      installed -= 1;
      if (installed === 0) {
        uninstall?.();
        uninstall = null;
      }
    };
  }, []);
}

/**
 * Holds the rule back for a page that puts the focus itself after an action;
 * call the returned function once it has (or has given up).
 */
function claimFocus(): () => void {
  claims += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    claims -= 1;
    queueMicrotask(applyRule);
  };
}

/**
 * For an action that keeps its page busy for a while (a button disabled, a
 * list reloaded): call the returned function as the action starts. When the
 * page is no longer busy and the focus was lost meanwhile, or stayed on the
 * control that started it, `target` takes it; until then the rule above keeps
 * a lost focus on the page's heading.
 */
export function useFocusAfterBusy(busy: boolean, target: () => HTMLElement | null | undefined): () => void {
  const armed = useRef(false);
  const wasBusy = useRef(false);
  const busyNow = useRef(busy);
  busyNow.current = busy;
  const targetNow = useRef(target);
  targetNow.current = target;
  const release = useRef<(() => void) | null>(null);
  // The control that started the action, inert but focusable while busy.
  const starter = useRef<HTMLElement | null>(null);
  const letGo = useCallback(() => {
    release.current?.();
    release.current = null;
  }, []);
  useEffect(() => {
    if (!armed.current) return;
    if (busy) {
      wasBusy.current = true;
      return;
    }
    if (!wasBusy.current) return;
    armed.current = false;
    wasBusy.current = false;
    const stop = focusWhenLost(() => targetNow.current(), 1000, letGo, starter.current);
    return () => {
      stop();
      letGo();
    };
  }, [busy, letGo]);
  useEffect(() => letGo, [letGo]);
  return useCallback(() => {
    armed.current = true;
    wasBusy.current = false;
    starter.current = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    letGo();
    release.current = claimFocus();
    // An action that did not make the page busy (nothing to do) leaves the rule free.
    setTimeout(() => {
      if (busyNow.current || wasBusy.current) return;
      armed.current = false;
      letGo();
    }, 0);
  }, [letGo]);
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
