import { useEffect, useRef } from 'react';

import { drawFrame, makeParticles, type Point } from './particles';
import { dueFrame, overlayFrameMs } from './useEased';

/**
 * A canvas filling its parent, animated until it goes away or is `still` (the
 * scan has answered and the overlay is about to go: a frame more would repaint
 * the whole window for nothing).
 */
export function ParticleField({ still = false }: { still?: boolean }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    if (still) return;
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext('2d');
    if (!canvas || !ctx) return;
    let width = 0;
    let height = 0;
    const resize = () => {
      const dpr = window.devicePixelRatio || 1;
      width = canvas.clientWidth;
      height = canvas.clientHeight;
      canvas.width = Math.round(width * dpr);
      canvas.height = Math.round(height * dpr);
      // Draw in CSS pixels on a buffer of device pixels.
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    };
    resize();
    const particles = makeParticles(width, height);
    let pointer: Point | null = null;
    const onMove = (e: PointerEvent) => {
      const box = canvas.getBoundingClientRect();
      pointer = { x: e.clientX - box.left, y: e.clientY - box.top };
    };
    const onLeave = () => {
      pointer = null;
    };
    const interval = overlayFrameMs();
    let frame = 0;
    let drawn = performance.now();
    const tick = (now: number) => {
      if (dueFrame(drawn, now, interval)) {
        drawFrame(ctx, particles, width, height, pointer, now - drawn);
        drawn = now;
      }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    window.addEventListener('resize', resize);
    canvas.addEventListener('pointermove', onMove);
    canvas.addEventListener('pointerleave', onLeave);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('resize', resize);
      canvas.removeEventListener('pointermove', onMove);
      canvas.removeEventListener('pointerleave', onLeave);
    };
  }, [still]);

  return <canvas ref={canvasRef} className="absolute inset-0 h-full w-full" data-testid="particle-field" aria-hidden="true" />;
}
