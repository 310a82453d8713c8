// What makes a panel behave as a dialog: focus moves in when it opens, Tab
// cycles inside it, Escape acts as its Cancel, focus returns to the opener
// when it closes, and no key reaches the page behind it.
import { useEffect, useRef, type KeyboardEvent, type RefObject } from 'react';

import { focusableIn, focusInside } from '../../lib/focus';

// Open dialogs, the newest last: only the newest one holds the focus and the
// keys, so two dialogs never pull the focus from each other.
const open: HTMLElement[] = [];
const isTop = (root: HTMLElement) => open[open.length - 1] === root;

/**
 * Returns the dialog's key handler; put it on the element that `ref` names.
 * `onEscape` runs for Escape (a busy dialog passes a function that does nothing).
 */
export function useDialog(ref: RefObject<HTMLElement | null>, onEscape: () => void) {
  const escape = useRef(onEscape);
  escape.current = onEscape;

  useEffect(() => {
    const root = ref.current;
    if (!root) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    open.push(root);
    focusInside(root);
    // A click elsewhere must not leave the keys to the page behind.
    const keepInside = (e: FocusEvent) => {
      if (isTop(root) && e.target instanceof Node && !root.contains(e.target)) focusInside(root);
    };
    // Focus lost with a removed button lands on the body: its keys are the dialog's too.
    const strayKey = (e: globalThis.KeyboardEvent) => {
      if (!isTop(root) || (e.target instanceof Node && root.contains(e.target))) return;
      e.stopPropagation();
      e.preventDefault();
      if (e.key === 'Escape') escape.current();
      else if (e.key === 'Tab') focusInside(root);
    };
    document.addEventListener('focusin', keepInside);
    document.addEventListener('keydown', strayKey, true);
    return () => {
      document.removeEventListener('focusin', keepInside);
      document.removeEventListener('keydown', strayKey, true);
      open.splice(open.indexOf(root), 1);
      if (opener?.isConnected) opener.focus();
    };
  }, [ref]);

  return (e: KeyboardEvent<HTMLElement>) => {
    // Keys typed in the dialog are the dialog's; window listeners behind it never see them.
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      escape.current();
      return;
    }
    if (e.key !== 'Tab' || !ref.current) return;
    // Taken at the key press: controls come, go and hide while the dialog is open.
    const items = focusableIn(ref.current);
    if (items.length === 0) {
      e.preventDefault();
      return;
    }
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at === items.length - 1 ? 0 : at + 1;
    e.preventDefault();
    items[next].focus();
  };
}
