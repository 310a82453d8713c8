// A list that opens from a button (a menu, the sort choices): the focus goes
// in as it opens, the arrow keys, Home and End move it, Escape closes it with
// the focus back on its button, Tab leaves it as from its button, and a press
// elsewhere closes it.
import { useCallback, useEffect, type KeyboardEvent, type RefObject } from 'react';

/**
 * `items` selects the entries inside `list`; `start` the one focused as it
 * opens (the chosen one), else the first. Returns the list's key handler and
 * `close`, which puts the focus back on the button when `refocus`.
 */
export function useMenu(
  open: boolean,
  setOpen: (open: boolean) => void,
  button: RefObject<HTMLElement | null>,
  list: RefObject<HTMLElement | null>,
  items: string,
  start?: string,
) {
  const close = useCallback(
    (refocus: boolean) => {
      setOpen(false);
      if (refocus) button.current?.focus();
    },
    [setOpen, button],
  );

  useEffect(() => {
    if (!open) return;
    const first = (start && list.current?.querySelector<HTMLElement>(start)) || list.current?.querySelector<HTMLElement>(items);
    first?.focus();
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!button.current?.contains(t) && !list.current?.contains(t)) close(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open, close, button, list, items, start]);

  const onKeyDown = (e: KeyboardEvent<HTMLElement>) => {
    const entries = Array.from(list.current?.querySelectorAll<HTMLElement>(items) ?? []);
    const at = entries.indexOf(document.activeElement as HTMLElement);
    const go = (i: number) => {
      e.preventDefault();
      entries[(i + entries.length) % entries.length]?.focus();
    };
    if (e.key === 'ArrowDown') go(at + 1);
    else if (e.key === 'ArrowUp') go(at - 1);
    else if (e.key === 'Home') go(0);
    else if (e.key === 'End') go(entries.length - 1);
    else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close(true);
    } else if (e.key === 'Tab') {
      // The key goes on from the button, to the control after (or before) it.
      button.current?.focus();
      close(false);
    }
  };

  return { close, onKeyDown };
}
