import { useRef, useState } from 'react';

import { useMenu } from '../shared/useMenu';
import { SORT_OPTIONS, type SortKey } from './listing';

/** The sort control: the chosen key, and a list of the three keys while open. */
export function AppSortMenu({ value, onChange }: { value: SortKey; onChange: (v: SortKey) => void }) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const chosen = SORT_OPTIONS.find((o) => o.value === value) ?? SORT_OPTIONS[0];
  const menu = useMenu(open, setOpen, button, list, 'button', '[aria-selected=true] button');

  return (
    <div className="relative shrink-0">
      <button
        ref={button}
        type="button"
        className="btn btn-ghost gap-1.5 px-3! py-1.5! text-[13px]"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={`Sort by ${chosen.label}`}
        onClick={() => setOpen(!open)}
        onKeyDown={(e) => {
          if (e.key === 'ArrowDown' && !open) {
            e.preventDefault();
            setOpen(true);
          }
        }}
      >
        <span className="material-icons" style={{ fontSize: 16 }} aria-hidden="true">
          {chosen.icon}
        </span>
        {chosen.label}
        <span className={`material-icons transition-transform ${open ? 'rotate-180' : ''}`} style={{ fontSize: 16 }} aria-hidden="true">
          expand_more
        </span>
      </button>
      {open && (
        <ul
          ref={list}
          onKeyDown={menu.onKeyDown}
          role="listbox"
          aria-label="Sort apps"
          className="absolute right-0 z-30 mt-1 w-44 overflow-hidden rounded-lg border border-border-dark bg-surface-dark py-1 shadow-2xl"
        >
          {SORT_OPTIONS.map((o) => {
            const active = o.value === value;
            return (
              <li key={o.value} role="option" aria-selected={active}>
                <button
                  type="button"
                  className={`flex w-full items-center gap-2 px-3 py-2 text-left text-[13px] ${
                    active ? 'bg-primary/15 text-white' : 'text-text-secondary hover:bg-white/5'
                  }`}
                  onClick={() => {
                    onChange(o.value);
                    menu.close(true);
                  }}
                >
                  <span className="material-icons" style={{ fontSize: 16 }} aria-hidden="true">
                    {o.icon}
                  </span>
                  <span className="flex-1">{o.label}</span>
                  {active && (
                    <span className="material-icons text-primary" style={{ fontSize: 16 }} aria-hidden="true">
                      check
                    </span>
                  )}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
