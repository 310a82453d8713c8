import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { flushSync } from 'react-dom';

import { paintsOnCpu } from '../../frame/painting';

/** The frame length the easing factors are tuned for (60 frames a second). */
export const FRAME_MS = 1000 / 60;

/**
 * The scan overlay's frame length where the window is painted on the CPU: at
 * most 20 frames a second. Each overlay frame repaints the whole window there
 * (the particle field covers it), 20-30 ms of CPU a frame. Where a GPU
 * composites, the overlay draws at every display frame. Movement is by
 * elapsed time either way, so nothing moves slower.
 */
export const CPU_OVERLAY_FRAME_MS = 1000 / 20;

export function overlayFrameMs(doc: Document = document): number {
  return paintsOnCpu(doc) ? CPU_OVERLAY_FRAME_MS : 0;
}

/**
 * Whether the display frame at `now` starts a new overlay frame after one
 * drawn at `last` (both frame timestamps). Frames are counted from one clock,
 * so every part of the overlay draws on the same display frames and the
 * window repaints once for all of them.
 */
export function dueFrame(last: number, now: number, intervalMs: number): boolean {
  if (intervalMs <= 0) return true;
  return Math.floor(now / intervalMs) > Math.floor(last / intervalMs);
}

/**
 * The eased figure after `elapsedMs` of easing toward `target`. Per 60 fps
 * frame it moves by the larger of 1 and the gap times `factor`, and a value
 * less than 1 from the target becomes the target. Between frames of any
 * length it moves as far as that rule would in the same time, so a slow or
 * busy page shows the same figures as a 60 fps one.
 */
export function easeByTime(value: number, target: number, factor: number, elapsedMs: number): number {
  const gap = Math.abs(target - value);
  if (gap < 1) return target;
  const frames = Math.max(0, elapsedMs) / FRAME_MS;
  const share = frames === 1 ? factor : 1 - Math.pow(1 - factor, frames);
  const step = Math.max(frames, gap * share);
  if (step >= gap) return target;
  return value + Math.sign(target - value) * step;
}

/** One 60 fps frame of easing. */
export function easeStep(value: number, target: number, factor: number): number {
  return easeByTime(value, target, factor, FRAME_MS);
}

/**
 * A figure that glides to `target` by elapsed time, written as the text of
 * `node` at most once per `intervalMs`; a target of 0, or `exact`, is written
 * at once. The text is set here rather than rendered: a React render of each
 * figure at every frame kept React's own code busy enough for the script
 * engine to compile it, tens of milliseconds of CPU in a short scan.
 */
export function useEasedText(
  node: RefObject<HTMLElement | null>,
  target: number,
  factor: number,
  format: (n: number) => string,
  exact = false,
  intervalMs = 0,
) {
  const value = useRef(0);
  const shown = useRef<number | null>(null);
  useLayoutEffect(() => {
    const el = node.current;
    if (!el) return;
    const show = (n: number) => {
      if (n === shown.current) return;
      shown.current = n;
      el.textContent = format(n);
    };
    if (target === 0 || exact) {
      value.current = target;
      show(target);
      return;
    }
    show(Math.round(value.current));
    let frame = 0;
    let last = performance.now();
    const tick = (now: number) => {
      if (dueFrame(last, now, intervalMs)) {
        value.current = easeByTime(value.current, target, factor, now - last);
        last = now;
        // Written now, so it is painted with this frame's field, not in a
        // paint of its own after it.
        show(Math.round(value.current));
      }
      if (value.current !== target) frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [node, target, factor, format, exact, intervalMs]);
}

/**
 * `value` as the overlay shows it: a change appears with the next overlay
 * frame, so that the window repaints once for it and for the particle field
 * instead of once more in between. Shown at once where every display frame
 * is drawn, and when `now` is true.
 */
export function useOnOverlayFrames<T>(value: T, now = false): T {
  const [shown, setShown] = useState(value);
  useEffect(() => {
    const interval = overlayFrameMs();
    if (now || interval <= 0) {
      setShown(value);
      return;
    }
    const since = performance.now();
    let frame = requestAnimationFrame(function tick(t) {
      if (dueFrame(since, t, interval)) flushSync(() => setShown(value));
      else frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [value, now]);
  return now ? value : shown;
}
