import { useEffect, useRef } from "react";
import {
  frames_between,
  make_particles,
  particle_opacity,
  REDRAW_INTERVAL_MS,
  step_particle,
  type Particle,
} from "./starfield";

export function StarfieldBackground({ density = 12 }: { density?: number }) {
  const canvasRef = useRef<HTMLCanvasElement | null>(null);

  useEffect(() => {
    const canvas = canvasRef.current;
    const parent = canvas?.parentElement;
    const ctx = canvas?.getContext?.("2d");
    if (!canvas || !parent || !ctx) return;
    let particles: Particle[] = [];
    let width = 0;
    let height = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let frame = 0;
    let last = 0;
    const motion = typeof window.matchMedia === "function" ? window.matchMedia("(prefers-reduced-motion: reduce)") : null;

    const draw = (animated: boolean) => {
      ctx.clearRect(0, 0, width, height);
      for (const p of particles) {
        ctx.beginPath();
        ctx.fillStyle = "rgba(" + p.color + ", " + particle_opacity(p, animated).toFixed(3) + ")";
        ctx.arc(p.x, p.y, p.r, 0, Math.PI * 2);
        ctx.fill();
      }
    };
    const stop = () => {
      clearTimeout(timer);
      cancelAnimationFrame(frame);
      timer = undefined;
      frame = 0;
    };
    // A redraw waits for the interval, then for the display's next frame, so that it is painted
    // at once and never while the page is not shown (animation frames stop then).
    const schedule = () => {
      timer = setTimeout(() => {
        timer = undefined;
        frame = requestAnimationFrame(tick);
      }, REDRAW_INTERVAL_MS);
    };
    const tick = (now: number) => {
      frame = 0;
      const frames = frames_between(last, now);
      last = now;
      for (let i = 0; i < frames; i++) for (const p of particles) step_particle(p, width, height);
      draw(true);
      schedule();
    };
    const hidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";
    const start = () => {
      stop();
      if (motion?.matches) {
        draw(false);
        return;
      }
      draw(true);
      if (hidden()) return;
      last = performance.now();
      schedule();
    };
    const resize = () => {
      const ratio = Math.min(window.devicePixelRatio || 1, 2);
      const box = parent.getBoundingClientRect();
      width = Math.max(1, Math.round(box.width * ratio));
      height = Math.max(1, Math.round(box.height * ratio));
      canvas.width = width;
      canvas.height = height;
      particles = make_particles(width, height, density);
      start();
    };
    // A hidden or minimised window draws nothing; shown again, the field goes on where it stopped.
    const visibility = () => {
      if (hidden()) stop();
      else if (!motion?.matches && !timer && !frame) {
        last = performance.now();
        schedule();
      }
    };

    resize();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(() => resize()) : null;
    observer?.observe(parent);
    motion?.addEventListener?.("change", start);
    document.addEventListener("visibilitychange", visibility);
    return () => {
      stop();
      observer?.disconnect();
      motion?.removeEventListener?.("change", start);
      document.removeEventListener("visibilitychange", visibility);
    };
  }, [density]);

  return <canvas ref={canvasRef} className="starfield" aria-hidden="true" />;
}
