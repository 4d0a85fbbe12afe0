import { useEffect, useRef } from "react";
import { make_particles, particle_opacity, step_particle, type Particle } from "./starfield";
import { fill_of, hand_over, host_paints, withdraw, type Fill } from "./starfieldBackdrop";
import { on_starfield_tick } from "./starfieldClock";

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
    let ratio = 1;
    let fill: Fill = fill_of("", "");
    const key = {};
    let animated = false;
    let stopTicks: (() => void) | undefined;
    const motion = typeof window.matchMedia === "function" ? window.matchMedia("(prefers-reduced-motion: reduce)") : null;

    const draw = () => {
      // The canvas lets go of its pixels while the host paints (see tick); drawn again, it takes its size back.
      if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
      }
      ctx.clearRect(0, 0, width, height);
      for (const p of particles) {
        ctx.beginPath();
        ctx.fillStyle = "rgba(" + p.color + ", " + particle_opacity(p, animated).toFixed(3) + ")";
        ctx.arc(p.x, p.y, p.r, 0, Math.PI * 2);
        ctx.fill();
      }
    };
    // The field as it stands goes to the host, which may paint and move it from here on.
    const hand = () => hand_over(key, { box: parent.getBoundingClientRect(), fill, particles, width, height, ratio, animated });
    const tick = (frames: number) => {
      // The host moves the particles now; the page's canvas is hidden.
      if (host_paints()) {
        stopTicks?.();
        stopTicks = undefined;
        canvas.width = canvas.height = 0;
        return;
      }
      for (let i = 0; i < frames; i++) for (const p of particles) step_particle(p, width, height);
      draw();
    };
    // Reduced motion: drawn once with the base opacities; otherwise animated by the page's one clock.
    const start = () => {
      stopTicks?.();
      animated = !motion?.matches;
      stopTicks = animated ? on_starfield_tick(tick) : undefined;
      if (!host_paints()) draw();
      hand();
    };
    // The canvas takes the parent's box in device pixels, and the particles are made anew. False when
    // the size is the same (the observer's first call after observe()).
    const measure = () => {
      ratio = Math.min(window.devicePixelRatio || 1, 2);
      const box = parent.getBoundingClientRect();
      const w = Math.max(1, Math.round(box.width * ratio));
      const h = Math.max(1, Math.round(box.height * ratio));
      if (w === width && h === height) return false;
      width = canvas.width = w;
      height = canvas.height = h;
      particles = make_particles(width, height, density);
      const style = window.getComputedStyle(parent);
      fill = fill_of(style.backgroundImage || "", style.backgroundColor || "");
      return true;
    };

    measure();
    start();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(() => measure() && start()) : null;
    observer?.observe(parent);
    motion?.addEventListener?.("change", start);
    return () => {
      stopTicks?.();
      withdraw(key);
      observer?.disconnect();
      motion?.removeEventListener?.("change", start);
    };
  }, [density]);

  return <canvas ref={canvasRef} className="starfield" aria-hidden="true" />;
}
