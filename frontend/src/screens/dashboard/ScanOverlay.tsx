// Covers the window while a scan runs: a cycling title, live eased counts,
// the particle field and Cancel.
import { memo, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

import { pageBackdrop } from '../../bridge';
import { formatBytes } from '../../lib/format';
import type { ScanProgress } from '../../store';
import { useDialog } from '../shared/useDialog';
import { ParticleField } from './ParticleField';
import { overlayFrameMs, useEasedText } from './useEased';

export const SCAN_WORDS = [
  'Scanning',
  'Escaneo',
  'Analyse',
  'Scannen',
  'Scansione',
  'Escaneando',
  'Сканирование',
  'スキャン中',
  '扫描中',
  '스캔 중',
  'Tarama',
  'Pemindaian',
  'Skanning',
];

const WORD_SHOWN_MS = 2500;
const FADE_MS = 400;
const STALL_MS = 2000;

/** Any word but the current one, each equally likely. */
export function nextWordIndex(current: number, random: () => number = Math.random): number {
  const pick = Math.floor(random() * (SCAN_WORDS.length - 1));
  return pick >= current ? pick + 1 : pick;
}

export function elapsedText(progress: ScanProgress | null): string {
  if (!progress) return 'Starting...';
  const ms = progress.elapsed_ms;
  if (ms < 1000) return `${ms} ms`;
  return `${(Math.round(ms / 100) / 10).toFixed(1)}s elapsed`;
}

function useCyclingWord() {
  const [index, setIndex] = useState(0);
  const [fading, setFading] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout>;
    const fadeOut = () => {
      setFading(true);
      timer = setTimeout(() => {
        setIndex((i) => nextWordIndex(i));
        setFading(false);
        timer = setTimeout(fadeOut, WORD_SHOWN_MS);
      }, FADE_MS);
    };
    timer = setTimeout(fadeOut, WORD_SHOWN_MS);
    return () => clearTimeout(timer);
  }, []);
  return { word: SCAN_WORDS[index], fading };
}

/** True once neither count has changed for two seconds, counted from the overlay's start. */
function useStalled(files: number | undefined, dirs: number | undefined) {
  const [stalled, setStalled] = useState(false);
  useEffect(() => {
    setStalled(false);
    const timer = setTimeout(() => setStalled(true), STALL_MS);
    return () => clearTimeout(timer);
  }, [files, dirs]);
  return stalled;
}

/** One eased figure; it writes its own text at each frame of easing, without a render. */
function EasedFigure({
  target,
  factor,
  exact,
  format,
}: {
  target: number;
  factor: number;
  exact: boolean;
  format: (n: number) => string;
}) {
  const [interval] = useState(overlayFrameMs);
  const text = useRef<HTMLSpanElement>(null);
  useEasedText(text, target, factor, format, exact, interval);
  return <span ref={text} />;
}

const grouped = (n: number) => n.toLocaleString();

function CountTile({ label, target, exact }: { label: string; target: number; exact: boolean }) {
  return (
    <div className="flex flex-col items-center rounded-lg border border-white/5 bg-white/5 px-3 py-3">
      <span className="font-mono text-xl font-semibold text-white tabular-nums">
        <EasedFigure target={target} factor={0.15} exact={exact} format={grouped} />
      </span>
      <span className="text-[11px] tracking-wide text-text-muted">{label}</span>
    </div>
  );
}

const BLUR_PX = 12;
const LAYER_ALPHA = 0.8;
/** How long the overlay waits for the picture before it blurs the page live. */
export const BACKDROP_WAIT_MS = 300;

export type Backdrop = { kind: 'waiting' } | { kind: 'picture'; image: HTMLImageElement } | { kind: 'live' };

/**
 * The picture as an image element, once it is decoded. That element itself is
 * shown: a new one of the same data: URL would load and decode it again, and
 * the window would be painted once without it and once more with it.
 */
async function decoded(url: string): Promise<HTMLImageElement> {
  const img = new Image();
  img.alt = '';
  img.src = url;
  if (typeof img.decode === 'function') await img.decode().catch(() => {});
  return img;
}

/** Shows `image` in the place of this element. */
function Picture({ image }: { image: HTMLImageElement }) {
  const place = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const holder = place.current;
    if (!holder) return;
    image.className = 'absolute inset-0 h-full w-full';
    image.dataset.testid = 'scan-backdrop';
    holder.appendChild(image);
    return () => image.remove();
  }, [image]);
  return <div ref={place} className="contents" />;
}

/**
 * What lies behind the overlay: a picture of the page taken once as the scan
 * starts, blurred and darkened by the shell, in place of blurring the page
 * live. A live blur is repainted with every frame of the particle field, which
 * without a GPU is a third of each frame's cost. Until the picture is there
 * the overlay stays invisible (the page must not be pictured under it); if
 * the picture fails or is late, the page content is blurred live instead.
 */
function useBackdrop(): Backdrop {
  const [backdrop, setBackdrop] = useState<Backdrop>({ kind: 'waiting' });
  useEffect(() => {
    let live = true;
    const blurLive = () => live && setBackdrop((b) => (b.kind === 'waiting' ? { kind: 'live' } : b));
    const timer = setTimeout(blurLive, BACKDROP_WAIT_MS);
    const tint = getComputedStyle(document.documentElement).getPropertyValue('--app-bg-dark').trim();
    if (/^#[0-9a-f]{6}$/i.test(tint)) {
      pageBackdrop(BLUR_PX, tint, LAYER_ALPHA)
        .then(async (url) => {
          if (typeof url !== 'string' || !url.startsWith('data:image/')) throw new Error('not a picture');
          const image = await decoded(url);
          if (live) setBackdrop({ kind: 'picture', image });
        })
        .catch(blurLive);
    } else {
      blurLive();
    }
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, []);
  // Under the picture the page is not painted at all, and takes neither clicks
  // nor the keyboard's focus; the live way blurs it.
  useEffect(() => {
    const content = document.getElementById('root');
    if (!content) return;
    const cls = { waiting: 'scan-waiting', picture: 'scan-hidden', live: 'scan-backdrop' }[backdrop.kind];
    content.classList.add(cls);
    if (backdrop.kind === 'picture') content.setAttribute('inert', '');
    return () => {
      content.classList.remove(cls);
      content.removeAttribute('inert');
    };
  }, [backdrop.kind]);
  return backdrop;
}

/**
 * The box over the page. It holds the keys as a dialog does: the focus on
 * Cancel as it appears, Escape as Cancel, and the focus back on the control
 * that started the scan when it goes.
 */
function Panel({ onCancel, children }: { onCancel: () => void; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const onKeyDown = useDialog(ref, onCancel);
  return (
    <div
      ref={ref}
      role="dialog"
      aria-modal="true"
      aria-label="Scan in progress"
      onKeyDown={onKeyDown}
      className="relative w-[320px] rounded-2xl border border-white/10 bg-surface-dark/95 p-6 text-center shadow-[0_8px_32px_#0000005e]"
    >
      {children}
    </div>
  );
}

/**
 * `exact`: the scan has answered; the counts show its final figures at once
 * instead of easing toward them. Rendered again only when its props change.
 */
export const ScanOverlay = memo(function ScanOverlay({
  progress,
  exact = false,
  onCancel,
}: {
  progress: ScanProgress | null;
  exact?: boolean;
  onCancel: () => void;
}) {
  const { word, fading } = useCyclingWord();
  const stalled = useStalled(progress?.files_found, progress?.dirs_found);
  const backdrop = useBackdrop();
  // Nothing is drawn while the page is pictured, not even an empty box over the
  // window: adding one repaints the whole window.
  return createPortal(
    <div
      className={backdrop.kind === 'waiting' ? 'contents' : 'fixed inset-0 z-[100] flex items-center justify-center'}
      data-testid="scan-overlay"
      data-backdrop={backdrop.kind}
    >
      {backdrop.kind !== 'waiting' && (
        <>
          {backdrop.kind === 'picture' ? (
            <Picture image={backdrop.image} />
          ) : (
            <div className="absolute inset-0 bg-bg-dark/80" />
          )}
          <ParticleField still={exact} />
          <Panel onCancel={onCancel}>
            <h2
              className="text-xl font-bold text-white transition-all duration-[400ms] ease-in-out"
              style={{
                opacity: fading && !stalled ? 0 : 1,
                transform: fading && !stalled ? 'translateY(-8px)' : 'none',
                filter: fading && !stalled ? 'blur(4px)' : 'none',
              }}
              data-testid="scan-title"
            >
              {stalled ? 'Wrapping up...' : `${word}...`}
            </h2>
            <p className="mt-1 font-mono text-[12px] text-text-tertiary" data-testid="scan-elapsed">
              {elapsedText(progress)}
            </p>
            {progress ? (
              <div className="mt-5 flex h-[116px] flex-col gap-2">
                <div className="grid grid-cols-2 gap-2">
                  <CountTile label="Files" target={progress.files_found} exact={exact} />
                  <CountTile label="Folders" target={progress.dirs_found} exact={exact} />
                </div>
                <div className="flex items-center justify-between rounded-lg border border-white/5 bg-white/5 px-3 py-2">
                  <span className="text-text-tertiary">Total size</span>
                  <span className="font-mono font-semibold text-white tabular-nums" data-testid="scan-total">
                    <EasedFigure target={progress.total_size} factor={0.12} exact={exact} format={formatBytes} />
                  </span>
                </div>
              </div>
            ) : (
              <div className="mt-5 flex h-[116px] items-center justify-center text-text-muted animate-pulse">Preparing...</div>
            )}
            <button type="button" className="btn btn-ghost mt-5 w-full" onClick={onCancel}>
              Cancel
            </button>
          </Panel>
        </>
      )}
    </div>,
    document.body,
  );
});
