// The drifting particles behind the sign-in screen, the sidebar and the content area.
export interface Particle {
  x: number;
  y: number;
  r: number;
  vx: number;
  vy: number;
  base: number;
  twinkle: number;
  phase: number;
  color: string;
}

export const STAR_COLORS = ["255, 255, 255", "33, 214, 245", "255, 63, 127", "135, 88, 255"] as const;

export function particle_count(width: number, height: number, density: number): number {
  return Math.max(12, Math.round(((width * height) / 100_000) * density));
}

export function make_particles(width: number, height: number, density: number, rand: () => number = Math.random): Particle[] {
  return Array.from({ length: particle_count(width, height, density) }, () => ({
    x: rand() * width,
    y: rand() * height,
    r: 0.3 + rand() * 1.3,
    vx: (rand() * 2 - 1) * 0.03,
    vy: -(0.03 + rand() * 0.12),
    base: 0.15 + rand() * 0.35,
    twinkle: 0.004 + rand() * 0.015,
    phase: rand() * Math.PI * 2,
    color: STAR_COLORS[Math.floor(rand() * STAR_COLORS.length) % STAR_COLORS.length],
  }));
}

/** One animation frame: move, advance the twinkle, wrap around the edges. */
export function step_particle(p: Particle, width: number, height: number, rand: () => number = Math.random): void {
  p.x += p.vx;
  p.y += p.vy;
  p.phase += p.twinkle;
  if (p.y < -2) {
    p.y = height + 2;
    p.x = rand() * width;
  }
  if (p.x < -2) p.x = width + 2;
  else if (p.x > width + 2) p.x = -2;
}

export function particle_opacity(p: Particle, animated: boolean): number {
  return animated ? p.base * (0.55 + (0.45 * (Math.sin(p.phase) + 1)) / 2) : p.base;
}

/** The particles' speeds are per frame of a 60 Hz display, whatever the redraw rate. */
export const FRAME_MS = 1000 / 60;
/**
 * Redraws are at most this often. Painted on the CPU, a redraw costs some 15 ms across the host and
 * the web process whatever moved: the whole window is repainted, and between two redraws nearly every
 * star has moved, so no small redraw is to be had. Four a second keep the drift even (the fastest
 * star moves about 2 px from one to the next) at well under half the cost of ten.
 */
export const REDRAW_INTERVAL_MS = 250;
/** After a long pause (a suspended machine) the field moves on by at most this many frames. */
export const MAX_CATCH_UP_FRAMES = 120;

/** How many 60 Hz frames of motion the time between two redraws stands for. */
export function frames_between(from_ms: number, to_ms: number): number {
  const frames = Math.round((to_ms - from_ms) / FRAME_MS);
  return Math.max(0, Math.min(MAX_CATCH_UP_FRAMES, frames));
}
