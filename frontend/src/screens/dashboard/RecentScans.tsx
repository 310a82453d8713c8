import { useEffect, useState } from 'react';

import { invoke } from '../../bridge';
import { formatBytes, formatDateTime, formatDuration } from '../../lib/format';
import type { ScanHistoryEntry } from '../../store';
import { pageCount } from './drives';

export const RECENT_PAGE_SIZE = 5;

/** The history paths the program still holds a fresh scan of; a failed query counts as not held. */
function useCachedPaths(history: ScanHistoryEntry[]): Set<string> {
  const [cached, setCached] = useState<Set<string>>(() => new Set());
  useEffect(() => {
    let current = true;
    const paths = history.map((e) => e.path);
    Promise.allSettled(paths.map((path) => invoke<boolean>('is_scan_cached', { path }))).then((replies) => {
      if (!current) return;
      setCached(new Set(paths.filter((_, i) => replies[i].status === 'fulfilled' && (replies[i] as PromiseFulfilledResult<boolean>).value === true)));
    });
    return () => {
      current = false;
    };
  }, [history]);
  return cached;
}

interface Props {
  history: ScanHistoryEntry[];
  onOpen: (entry: ScanHistoryEntry) => void;
  onClear: () => void;
}

export function RecentScans({ history, onOpen, onClear }: Props) {
  const [page, setPage] = useState(0);
  const cached = useCachedPaths(history);
  const pages = pageCount(history.length, RECENT_PAGE_SIZE);
  // A shorter history must not leave the table on a page that no longer exists.
  const p = Math.min(page, pages - 1);
  const first = p * RECENT_PAGE_SIZE;
  const rows = history.slice(first, first + RECENT_PAGE_SIZE);
  const last = Math.min(first + RECENT_PAGE_SIZE, history.length);

  return (
    <section className="glass-panel overflow-hidden rounded-xl" aria-label="Recent Scans">
      <div className="flex items-center justify-between border-b border-white/5 px-5 py-3">
        <h2 className="text-[15px] font-semibold text-white">Recent Scans</h2>
        <button type="button" className="btn btn-ghost px-3! py-1! text-[12px]" onClick={onClear}>
          Clear All
        </button>
      </div>
      <table className="w-full table-fixed text-left">
        <thead>
          <tr className="text-[11px] tracking-wide text-text-muted">
            {/* Narrow windows drop Duration and tighten the rest, so Path keeps room. */}
            <th className="w-[150px] px-5 py-2 font-semibold max-lg:w-[128px] max-lg:pr-2">Date &amp; Time</th>
            <th className="px-3 py-2 font-semibold">Path</th>
            <th className="w-[110px] px-3 py-2 text-right font-semibold max-lg:w-[100px]">Scanned Size</th>
            <th className="w-[90px] px-3 py-2 text-right font-semibold max-lg:hidden">Duration</th>
            <th className="w-[170px] px-5 py-2 font-semibold max-lg:w-[104px] max-lg:pl-3">Status</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((e) => (
            <tr
              key={e.id}
              tabIndex={0}
              role="button"
              aria-label={`Open the scan of ${e.path}`}
              className="cursor-pointer border-t border-white/5 outline-none hover:bg-white/5 focus-visible:[&>td]:bg-primary/20 focus-visible:[&>td:first-child]:shadow-[inset_3px_0_0_var(--color-primary)]"
              onClick={() => onOpen(e)}
              onKeyDown={(k) => {
                if (k.key === 'Enter' || k.key === ' ') {
                  k.preventDefault();
                  onOpen(e);
                }
              }}
              data-testid="recent-row"
            >
              <td className="truncate px-5 py-2.5 text-text-tertiary max-lg:pr-2">{formatDateTime(e.date)}</td>
              <td className="truncate px-3 py-2.5 font-mono text-[12px] text-text-secondary" title={e.path}>
                {e.path}
              </td>
              <td className="px-3 py-2.5 text-right font-mono text-[12px] text-white">{formatBytes(e.size)}</td>
              <td className="px-3 py-2.5 text-right font-mono text-[12px] text-text-tertiary max-lg:hidden">
                {e.duration_ms ? formatDuration(e.duration_ms) : '—'}
              </td>
              <td className="px-5 py-2.5 max-lg:pl-3">
                <span className="flex flex-wrap gap-1.5">
                  {cached.has(e.path) && (
                    <span className="rounded border border-orange-500/30 bg-orange-500/15 px-1.5 py-px text-[10px] font-semibold text-orange-300">
                      Cached
                    </span>
                  )}
                  <span className="rounded border border-emerald-500/30 bg-emerald-500/15 px-1.5 py-px text-[10px] font-semibold text-emerald-300">
                    Completed
                  </span>
                </span>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <div className="flex items-center justify-between border-t border-white/5 px-5 py-2 text-[12px] text-text-muted">
        <span data-testid="recent-range">
          Showing {first + 1}-{last} of {history.length} scans
        </span>
        <span className="flex gap-1">
          <button
            type="button"
            aria-label="Previous page"
            className="flex size-7 items-center justify-center rounded hover:bg-white/10 disabled:opacity-30"
            disabled={p === 0}
            onClick={() => setPage(p - 1)}
          >
            <span className="material-icons" style={{ fontSize: 18 }} aria-hidden="true">
              chevron_left
            </span>
          </button>
          <button
            type="button"
            aria-label="Next page"
            className="flex size-7 items-center justify-center rounded hover:bg-white/10 disabled:opacity-30"
            disabled={p >= pages - 1}
            onClick={() => setPage(p + 1)}
          >
            <span className="material-icons" style={{ fontSize: 18 }} aria-hidden="true">
              chevron_right
            </span>
          </button>
        </span>
      </div>
    </section>
  );
}
