import { useEffect, useRef } from "react";
import { make_particles, particle_opacity, step_particle, type Particle } from "./starfield";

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
    let frame = 0;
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
    const tick = () => {
      for (const p of particles) step_particle(p, width, height);
      draw(true);
      frame = requestAnimationFrame(tick);
    };
    const start = () => {
      cancelAnimationFrame(frame);
      frame = 0;
      if (motion?.matches) draw(false);
      else frame = requestAnimationFrame(tick);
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

    resize();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(() => resize()) : null;
    observer?.observe(parent);
    motion?.addEventListener?.("change", start);
    return () => {
      cancelAnimationFrame(frame);
      observer?.disconnect();
      motion?.removeEventListener?.("change", start);
    };
  }, [density]);

  return <canvas ref={canvasRef} className="starfield" aria-hidden="true" />;
}
