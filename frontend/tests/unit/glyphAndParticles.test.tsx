import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { makeParticles, moveParticle, PARTICLE_COUNT, type Particle } from '../../src/screens/dashboard/particles';
import { FileGlyph } from '../../src/screens/explorer/FileGlyph';

afterEach(cleanup);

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
    moveParticle(particle, 100, 100, pointer);
    expect(particle.x).toBeCloseTo(x, 6);
    expect(particle.y).toBeCloseTo(y, 6);
  });

  it('moves as far in one drawing two frames apart as in two drawings, edges included', () => {
    const once = p(99.7, 0.3, 0.4, -0.4);
    const twice = p(99.7, 0.3, 0.4, -0.4);
    moveParticle(once, 100, 100, null, 2);
    moveParticle(twice, 100, 100, null);
    moveParticle(twice, 100, 100, null);
    expect(once.x).toBeCloseTo(twice.x, 6);
    expect(once.y).toBeCloseTo(twice.y, 6);
  });
});
