// The Trash card and the System Junk card at the top of Deep Clean.
import type { ReactNode } from 'react';

import { formatBytesParts } from '../../lib/format';
import { Spinner } from '../shared/Spinner';
import { acrossCategories, itemCount } from './listing';
import type { TrashInfo } from './records';

type Accent = 'green' | 'red' | 'amber';

const ACCENTS: Record<Accent, { line: string; tile: string }> = {
  green: { line: 'bg-emerald-500/70', tile: 'bg-emerald-500/15 text-emerald-400' },
  red: { line: 'bg-red-500/70', tile: 'bg-red-500/15 text-red-400' },
  amber: { line: 'bg-amber-500/70', tile: 'bg-amber-500/15 text-amber-400' },
};

interface CardProps {
  title: string;
  glyph: string;
  accent: Accent;
  loading: boolean;
  onRefresh: () => void;
  /** Bytes shown as the figure; null shows a dash. */
  bytes: number | null;
  aside: string | null;
  children: ReactNode;
}

function SummaryCard({ title, glyph, accent, loading, onRefresh, bytes, aside, children }: CardProps) {
  const a = ACCENTS[accent];
  const figure = bytes === null ? null : formatBytesParts(bytes);
  return (
    <section
      aria-label={title}
      aria-busy={loading}
      className={`card relative flex min-w-0 flex-col gap-3 p-5! ${loading ? 'scan-shimmer' : ''}`}
      data-accent={loading ? 'loading' : accent}
    >
      {!loading && <span className={`absolute inset-x-0 top-0 h-0.5 ${a.line}`} aria-hidden="true" />}
      <div className="flex items-center gap-3">
        <span className={`flex size-9 shrink-0 items-center justify-center rounded-lg ${loading ? 'bg-white/5 text-text-tertiary' : a.tile}`}>
          <span className="material-icons" style={{ fontSize: 20 }} data-testid="card-glyph" aria-hidden="true">
            {glyph}
          </span>
        </span>
        <h2 className="flex-1 truncate text-[15px] font-semibold text-white">{title}</h2>
        <button
          type="button"
          className="flex size-8 shrink-0 items-center justify-center rounded-md text-text-tertiary hover:bg-white/10 hover:text-white aria-disabled:cursor-not-allowed aria-disabled:opacity-50"
          title="Rescan"
          aria-label="Rescan"
          aria-disabled={loading || undefined}
          onClick={loading ? undefined : onRefresh}
        >
          <span className={`material-icons ${loading ? 'animate-spin' : ''}`} style={{ fontSize: 18 }} aria-hidden="true">
            refresh
          </span>
        </button>
      </div>
      <div className="flex flex-wrap items-baseline gap-x-2" data-testid="card-figure">
        <span className="text-3xl font-bold text-white tabular-nums">{figure ? figure.value : '—'}</span>
        {figure && <span className="text-lg font-semibold text-text-tertiary">{figure.unit}</span>}
        {aside && <span className="ml-1 text-text-tertiary">{aside}</span>}
      </div>
      <div className="min-h-6 text-[13px]">{children}</div>
    </section>
  );
}

function Loading({ text }: { text: string }) {
  return (
    <span className="flex items-center gap-2 text-text-tertiary">
      <Spinner size={14} />
      {text}
    </span>
  );
}

function LinkButton({ text, onClick, className }: { text: string; onClick: () => void; className: string }) {
  return (
    <button type="button" className={`font-semibold hover:underline ${className}`} onClick={onClick}>
      {text}
    </button>
  );
}

export function trashIsEmpty(info: TrashInfo | null) {
  return !info || (info.size === 0 && info.item_count === 0);
}

export function TrashCard(props: { info: TrashInfo | null; loading: boolean; onRefresh: () => void; onEmpty: () => void }) {
  const { info, loading } = props;
  const empty = trashIsEmpty(info);
  return (
    <SummaryCard
      title="Trash Bin"
      glyph="delete"
      accent={empty ? 'green' : 'red'}
      loading={loading}
      onRefresh={props.onRefresh}
      bytes={info ? info.size : null}
      aside={!loading && !empty && info ? itemCount(info.item_count) : null}
    >
      {loading ? (
        <Loading text="Checking trash bin…" />
      ) : empty ? (
        <span className="text-emerald-400">Nothing to delete</span>
      ) : (
        <LinkButton text="Empty Trash →" className="text-red-400" onClick={props.onEmpty} />
      )}
    </SummaryCard>
  );
}

export function JunkCard(props: {
  hasList: boolean;
  total: number;
  listedCount: number;
  loading: boolean;
  onRefresh: () => void;
  onReview: () => void;
}) {
  const { hasList, total, listedCount, loading } = props;
  const warning = hasList && total > 0;
  return (
    <SummaryCard
      title="System Junk"
      glyph={warning ? 'warning' : 'check_circle'}
      accent={warning ? 'amber' : 'green'}
      loading={loading}
      onRefresh={props.onRefresh}
      bytes={hasList ? total : null}
      aside={!loading && listedCount > 0 ? acrossCategories(listedCount) : null}
    >
      {loading ? (
        <Loading text="Scanning for junk files…" />
      ) : listedCount > 0 ? (
        <LinkButton text="Review Details →" className="text-amber-300" onClick={props.onReview} />
      ) : (
        <span className="text-emerald-400">No junk files detected</span>
      )}
    </SummaryCard>
  );
}
