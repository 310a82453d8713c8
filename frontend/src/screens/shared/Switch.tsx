// An on/off switch, drawn as a pill with a sliding knob.
import type { MouseEvent } from 'react';

interface Props {
  checked: boolean;
  onChange: (on: boolean) => void;
  label: string;
  disabled?: boolean;
}

export function Switch({ checked, onChange, label, disabled }: Props) {
  const click = (e: MouseEvent) => {
    // A switch inside a clickable row changes only itself.
    e.stopPropagation();
    onChange(!checked);
  };
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={click}
      className={`relative inline-flex h-5 w-9 shrink-0 items-center rounded-full border transition-colors duration-200 disabled:opacity-50 ${
        checked ? 'border-primary/60 bg-primary' : 'border-white/15 bg-white/10'
      }`}
    >
      <span
        className={`absolute size-3.5 rounded-full bg-white shadow transition-transform duration-200 ${
          checked ? 'translate-x-[18px]' : 'translate-x-[2px]'
        }`}
      />
    </button>
  );
}
