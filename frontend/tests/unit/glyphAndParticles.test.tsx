import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import {
  makeParticles,
  MAX_STEP_MS,
  PARTICLE_COUNT,
  PARTICLE_FRAME_MS,
  stepParticle,
  type Particle,
} from '../../src/screens/dashboard/particles';
import { ParticleField } from '../../src/screens/dashboard/ParticleField';
import { FileGlyph } from '../../src/screens/explorer/FileGlyph';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('FileGlyph', () => {
  it.each([
    [16, '5'],
    [20, '6'],
    [28, '8'],
  ])('an unknown extension at %d px has letters of size %s', (size, font) => {
    const { container } = render(<FileGlyph name="db.sqlite3" isDir={false} size={size} />);
    const svg = container.querySelector('svg')!;
    expect(svg.getAttribute('width')).toBe(String(size));
    expect(svg.querySelector('text')!.textContent).toBe('SQLI');
    expect(svg.querySelector('text')!.getAttribute('font-size')).toBe(font);
  });

  it.each([
    ['Hidden Space', false, 'hidden'],
    ['.git', true, 'folder_git'],
    ['clip.MKV', false, 'video'],
    ['LICENSE', false, 'generic'],
  ])('%s draws %s, stroked and unfilled', (name, isDir, kind) => {
    const { container } = render(<FileGlyph name={name} isDir={isDir} />);
    const svg = container.querySelector('svg')!;
    expect(svg.dataset.glyph).toBe(kind);
    expect(svg.getAttribute('fill')).toBe('none');
    expect(svg.getAttribute('stroke-width')).toBe('1.5');
    expect(svg.getAttribute('viewBox')).toBe('0 0 20 20');
  });
});

describe('particles', () => {
  const p = (x: number, y: number, vx = 0, vy = 0): Particle => ({ x, y, vx, vy, r: 1, alpha: 0.5 });

  it('makes 60 particles inside the field with their ranges', () => {
    const ps = makeParticles(300, 200);
    expect(ps).toHaveLength(PARTICLE_COUNT);
    for (const q of ps) {
      expect(q.x).toBeGreaterThanOrEqual(0);
      expect(q.x).toBeLessThan(300);
      expect(Math.abs(q.vx)).toBeLessThanOrEqual(0.4);
      expect(q.r).toBeGreaterThanOrEqual(1);
      expect(q.r).toBeLessThanOrEqual(3);
      expect(q.alpha).toBeGreaterThanOrEqual(0.2);
      expect(q.alpha).toBeLessThanOrEqual(0.7);
    }
  });

  it.each([
    ['leaves at the right, comes back at the left', p(99.9, 50, 0.4), null, [0.3, 50]],
    ['leaves at the top, comes back at the bottom', p(50, 0.1, 0, -0.4), null, [50, 99.7]],
    ['is pushed straight away from a near pointer', p(60, 50), { x: 50, y: 50 }, [62.7, 50]],
    ['ignores a pointer 100 px away or more', p(50, 50), { x: 50, y: 150 }, [50, 50]],
    ['ignores a pointer right on it', p(50, 50), { x: 50, y: 50 }, [50, 50]],
  ])('a particle %s', (_what, particle, pointer, [x, y]) => {
    const moved = stepParticle(particle, 100, 100, pointer, PARTICLE_FRAME_MS);
    expect(moved.x).toBeCloseTo(x, 6);
    expect(moved.y).toBeCloseTo(y, 6);
  });

  it('is a pure function of the elapsed time', () => {
    const start = p(40, 60, 0.3, -0.2);
    const copy = { ...start };
    const a = stepParticle(start, 100, 100, { x: 30, y: 60 }, 50);
    const b = stepParticle(start, 100, 100, { x: 30, y: 60 }, 50);
    expect(start).toEqual(copy);
    expect(a).toEqual(b);
    expect(a).not.toBe(start);
    expect({ ...a, x: 0, y: 0 }).toEqual({ ...start, x: 0, y: 0 });
  });

  it('moves as far in one step two frames long as in two steps, edges included', () => {
    const start = p(99.7, 0.3, 0.4, -0.4);
    const once = stepParticle(start, 100, 100, null, 2 * PARTICLE_FRAME_MS);
    const twice = stepParticle(stepParticle(start, 100, 100, null, PARTICLE_FRAME_MS), 100, 100, null, PARTICLE_FRAME_MS);
    expect(once.x).toBeCloseTo(twice.x, 6);
    expect(once.y).toBeCloseTo(twice.y, 6);
  });

  it.each([
    ['60', 1000 / 60],
    ['30', 1000 / 30],
    ['20', 1000 / 20],
    ['uneven', 0],
  ])('drifts at its 60 fps speed on screen when drawn at %s frames a second', (_rate, frameMs) => {
    // One second of drawing, frames of `frameMs` (or uneven ones that add up to a second).
    const frames = frameMs ? Array.from({ length: Math.round(1000 / frameMs) }, () => frameMs) : [5, 95, 40, 60, 100, 100, 100, 100, 100, 100, 100, 100];
    expect(frames.reduce((a, b) => a + b, 0)).toBeCloseTo(1000, 6);
    let q = p(10, 500, 0.25, 0.4);
    for (const ms of frames) q = stepParticle(q, 10_000, 10_000, null, ms);
    // 60 frames of drift.
    expect(q.x).toBeCloseTo(10 + 60 * 0.25, 6);
    expect(q.y).toBeCloseTo(500 + 60 * 0.4, 6);
  });

  it('is pushed by a near pointer in proportion to the time', () => {
    const pushed = (ms: number) => stepParticle(p(60, 50), 1000, 1000, { x: 50, y: 50 }, ms).x - 60;
    expect(pushed(3 * PARTICLE_FRAME_MS)).toBeCloseTo(3 * pushed(PARTICLE_FRAME_MS), 6);
  });

  it('covers at most MAX_STEP_MS in one step, so a paused field does not jump', () => {
    const later = stepParticle(p(10, 10, 0.4, 0), 1000, 1000, null, 10_000);
    expect(later.x).toBeCloseTo(10 + 0.4 * (MAX_STEP_MS / PARTICLE_FRAME_MS), 6);
    expect(stepParticle(p(10, 10, 0.4, 0), 1000, 1000, null, -50).x).toBe(10);
  });
});

describe('ParticleField', () => {
  it('draws a frame each display frame until it is still, and none after', () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
    // A 2D context that accepts any drawing and counts the frames (each starts with a clear).
    let frames = 0;
    const ctx = new Proxy({} as Record<string | symbol, unknown>, {
      get: (target, key) => (key in target ? target[key] : key === 'clearRect' ? () => frames++ : () => {}),
      set: (target, key, value) => {
        target[key] = value;
        return true;
      },
    });
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(ctx as unknown as CanvasRenderingContext2D);
    const { rerender } = render(<ParticleField />);
    act(() => vi.advanceTimersByTime(160));
    expect(frames).toBeGreaterThanOrEqual(5);
    rerender(<ParticleField still />);
    const drawn = frames;
    act(() => vi.advanceTimersByTime(500));
    expect(frames).toBe(drawn);
  });
});
