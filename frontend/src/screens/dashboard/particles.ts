// The scan overlay's particle field: drifting dots that join up when close
// and shy away from the pointer.

export interface Particle {
  x: number;
  y: number;
  vx: number;
  vy: number;
  r: number;
  alpha: number;
}

export interface Point {
  x: number;
  y: number;
}

export const PARTICLE_COUNT = 60;
const PUSH_RADIUS = 100;
const PUSH_STRENGTH = 3;
export const LINK_DISTANCE = 120;
export const POINTER_LINK_DISTANCE = 160;

const between = (random: () => number, lo: number, hi: number) => lo + random() * (hi - lo);

export function makeParticles(width: number, height: number, random: () => number = Math.random): Particle[] {
  return Array.from({ length: PARTICLE_COUNT }, () => ({
    x: random() * width,
    y: random() * height,
    vx: between(random, -0.4, 0.4),
    vy: between(random, -0.4, 0.4),
    r: between(random, 1, 3),
    alpha: between(random, 0.2, 0.7),
  }));
}

/** The frame length the field's speeds are given for (60 frames a second). */
export const PARTICLE_FRAME_MS = 1000 / 60;

/**
 * The longest time one step covers: after a longer pause (a window that was
 * not painted) the field goes on from where it was instead of jumping.
 */
export const MAX_STEP_MS = 100;

/**
 * Where a particle is `elapsedMs` after it was at `p`: the pointer's push,
 * the drift and wrapping at the edges. Speeds are per 60 fps frame and scale
 * with the elapsed time, so the field moves as fast on screen however often
 * it is drawn. Pure: `p` is left as it is.
 */
export function stepParticle(p: Particle, width: number, height: number, pointer: Point | null, elapsedMs: number): Particle {
  const steps = Math.min(Math.max(elapsedMs, 0), MAX_STEP_MS) / PARTICLE_FRAME_MS;
  let { x, y } = p;
  if (pointer) {
    const dx = x - pointer.x;
    const dy = y - pointer.y;
    const d = Math.hypot(dx, dy);
    if (d > 0 && d < PUSH_RADIUS) {
      const push = (1 - d / PUSH_RADIUS) * PUSH_STRENGTH * steps;
      x += (dx / d) * push;
      y += (dy / d) * push;
    }
  }
  x += p.vx * steps;
  y += p.vy * steps;
  if (x < 0) x += width;
  else if (x > width) x -= width;
  if (y < 0) y += height;
  else if (y > height) y -= height;
  return { ...p, x, y };
}

const COLOUR = '19, 127, 236';

export function drawFrame(
  ctx: CanvasRenderingContext2D,
  particles: Particle[],
  width: number,
  height: number,
  pointer: Point | null,
  elapsedMs: number,
) {
  ctx.clearRect(0, 0, width, height);
  for (let i = 0; i < particles.length; i++) particles[i] = stepParticle(particles[i], width, height, pointer, elapsedMs);

  ctx.lineWidth = 0.5;
  for (let i = 0; i < particles.length; i++) {
    for (let j = i + 1; j < particles.length; j++) {
      const a = particles[i];
      const b = particles[j];
      const d = Math.hypot(a.x - b.x, a.y - b.y);
      if (d >= LINK_DISTANCE) continue;
      ctx.strokeStyle = `rgba(${COLOUR}, ${(1 - d / LINK_DISTANCE) * 0.25})`;
      ctx.beginPath();
      ctx.moveTo(a.x, a.y);
      ctx.lineTo(b.x, b.y);
      ctx.stroke();
    }
  }

  if (pointer) {
    ctx.lineWidth = 0.8;
    for (const p of particles) {
      const d = Math.hypot(p.x - pointer.x, p.y - pointer.y);
      if (d >= POINTER_LINK_DISTANCE) continue;
      ctx.strokeStyle = `rgba(${COLOUR}, ${(1 - d / POINTER_LINK_DISTANCE) * 0.4})`;
      ctx.beginPath();
      ctx.moveTo(pointer.x, pointer.y);
      ctx.lineTo(p.x, p.y);
      ctx.stroke();
    }
  }

  for (const p of particles) {
    ctx.fillStyle = `rgba(${COLOUR}, ${p.alpha})`;
    ctx.beginPath();
    ctx.arc(p.x, p.y, p.r, 0, Math.PI * 2);
    ctx.fill();
  }
}
