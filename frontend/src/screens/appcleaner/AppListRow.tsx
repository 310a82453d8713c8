import { useState } from 'react';

import { assetUrl } from '../../bridge';
import { formatBytes } from '../../lib/format';
import { dataSize, formatLastUsed } from './listing';
import type { AppInfo } from './records';

function CheckBox({ checked, disabled, label, onToggle }: { checked: boolean; disabled: boolean; label: string; onToggle: () => void }) {
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      className={`flex size-5 shrink-0 items-center justify-center rounded border ${
        disabled
          ? 'cursor-not-allowed border-white/10 bg-white/5 text-transparent'
          : checked
            ? 'border-red-500 bg-red-500 text-white'
            : 'border-white/25 hover:border-white/50'
      }`}
      onClick={(e) => {
        e.stopPropagation();
        onToggle();
      }}
    >
      {checked && !disabled && (
        <span className="material-icons" style={{ fontSize: 14 }} aria-hidden="true">
          check
        </span>
      )}
    </button>
  );
}

export function AppIcon({ path }: { path: string | null }) {
  const [failed, setFailed] = useState(false);
  if (path && !failed) {
    return <img src={assetUrl(path)} alt="" className="size-9 shrink-0 object-contain" onError={() => setFailed(true)} />;
  }
  return (
    <span className="flex size-9 shrink-0 items-center justify-center rounded-lg bg-white/5 text-text-tertiary" data-testid="app-glyph">
      <span className="material-icons" aria-hidden="true">apps</span>
    </span>
  );
}

/** One application, with its data rows while open. */
export function AppListRow({
  app,
  picked,
  open,
  now,
  onToggleApp,
  onToggleItem,
  onToggleOpen,
}: {
  app: AppInfo;
  picked: ReadonlySet<string> | undefined;
  open: boolean;
  now: number;
  onToggleApp: () => void;
  onToggleItem: (path: string) => void;
  onToggleOpen: () => void;
}) {
  const hasData = app.associated_data.length > 0;
  const selected = picked !== undefined;
  return (
    <div className={`border-b border-white/5 last:border-b-0 ${app.is_system ? 'opacity-50' : ''}`} data-testid="app-row" data-app-path={app.app_path}>
      <div
        className="flex cursor-pointer items-center gap-3 px-4 py-3 hover:bg-white/[0.03]"
        onClick={() => (hasData ? onToggleOpen() : onToggleApp())}
      >
        <CheckBox checked={selected} disabled={app.is_system} label={`Select ${app.name}`} onToggle={onToggleApp} />
        <AppIcon path={app.icon_path} />
        <div className="min-w-0 flex-1">
          <div className="flex min-w-0 items-center gap-2">
            <span className="truncate font-medium text-white">{app.name}</span>
            {app.version !== '' && <span className="shrink-0 text-[12px] text-text-muted">{app.version}</span>}
            {app.is_system && (
              <span className="shrink-0 rounded bg-white/10 px-1.5 py-0.5 text-[10px] font-semibold text-text-secondary">System</span>
            )}
          </div>
          <div className="truncate text-[12px] text-text-tertiary">
            {formatBytes(app.app_size)}
            {app.last_used != null ? (
              <> · Last used {formatLastUsed(app.last_used, now)}</>
            ) : (
              !app.is_system && (
                <>
                  {' · '}
                  <span className="text-text-muted">No usage data</span>
                </>
              )
            )}
          </div>
        </div>
        {hasData && (
          <span className="shrink-0 rounded-full bg-amber-500/15 px-2 py-0.5 text-[11px] font-medium whitespace-nowrap text-amber-300">
            +{formatBytes(dataSize(app))} data
          </span>
        )}
        <span className={`w-20 shrink-0 text-right font-semibold tabular-nums ${selected ? 'text-white' : 'text-text-secondary'}`}>
          {formatBytes(app.total_size)}
        </span>
        {hasData ? (
          // The row opens on a click anywhere; from the keyboard, this is the control that does it.
          <button
            type="button"
            aria-expanded={open}
            aria-label={`${open ? 'Hide' : 'Show'} the data of ${app.name}`}
            className="flex shrink-0 items-center justify-center rounded text-text-tertiary hover:text-white"
            onClick={(e) => {
              e.stopPropagation();
              onToggleOpen();
            }}
          >
            <span className={`material-icons transition-transform ${open ? 'rotate-180' : ''}`} aria-hidden="true">
              expand_more
            </span>
          </button>
        ) : (
          <span className="w-6 shrink-0" aria-hidden="true" />
        )}
      </div>
      {open &&
        app.associated_data.map((d) => {
          const checked = picked?.has(d.path) ?? false;
          return (
            <div
              key={d.path}
              className="flex cursor-pointer items-center gap-3 py-2 pr-4 pl-12 hover:bg-white/[0.03]"
              data-testid="data-row"
              onClick={() => onToggleItem(d.path)}
            >
              <CheckBox checked={checked} disabled={app.is_system} label={`Select ${d.label} ${d.path}`} onToggle={() => onToggleItem(d.path)} />
              <span className="material-icons shrink-0 text-text-tertiary" style={{ fontSize: 18 }} aria-hidden="true">
                folder
              </span>
              <div className="min-w-0 flex-1">
                <div className="text-[13px] text-text-secondary">{d.label}</div>
                <div className="truncate text-[11px] text-text-muted" title={d.path}>
                  {d.path}
                </div>
              </div>
              <span className="shrink-0 text-[12px] text-text-secondary tabular-nums">{formatBytes(d.size)}</span>
            </div>
          );
        })}
    </div>
  );
}
