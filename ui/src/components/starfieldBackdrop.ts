// The host window can paint and move the page's starfields under a see-through page: a canvas change
// makes WebKit repaint the whole page, while the window repaints only the squares whose particles
// moved. A field goes to the host when it is made, resized or its motion preference changes, with its
// particles as they stand (see src/platform/starfield_backdrop.hpp for the numbers); the fields of
// one moment go in one message. A host that takes the message cancels its event; the page then hides
// its canvases and the backgrounds under them (the host paints those too) and stops moving its
// particles, and shows its own drawing again should a message not be taken.
import type { Particle } from "./starfield";

export interface Stop {
  offset: number;
  rgba: [number, number, number, number];
}

/** 0 none, 1 top-to-bottom linear, 2 a circle out to the farthest corner. */
export interface Fill {
  kind: 0 | 1 | 2;
  cx: number;
  cy: number;
  stops: Stop[];
}

export interface FieldFrame {
  box: { x: number; y: number; width: number; height: number };
  fill: Fill;
  /** The particles and the box they wrap around, in canvas pixels. */
  particles: Particle[];
  width: number;
  height: number;
  /** Canvas pixels per CSS pixel. */
  ratio: number;
  animated: boolean;
}

export const HOSTED_CLASS = "host-starfield";
export const FRAME_EVENT = "brimo:starfield";
const NO_FILL: Fill = { kind: 0, cx: 0.5, cy: 0.5, stops: [] };

const COLOUR = /rgba?\(([^()]*)\)(\s+[-\d.]+%)?/g;

function colour(args: string): [number, number, number, number] | null {
  const parts = args.split(/[\s,/]+/).filter(Boolean).map(Number);
  if (parts.length < 3 || parts.some((n) => !Number.isFinite(n))) return null;
  const [r, g, b, a = 1] = parts;
  const byte = (v: number) => Math.max(0, Math.min(255, v));
  return [byte(r), byte(g), byte(b), Math.max(0, Math.min(1, a))];
}

function stops_of(text: string): Stop[] {
  const found: Array<{ at: number | null; rgba: Stop["rgba"] }> = [];
  for (const m of text.matchAll(COLOUR)) {
    const rgba = colour(m[1]);
    if (rgba) found.push({ at: m[2] ? Number.parseFloat(m[2]) / 100 : null, rgba });
  }
  const last = found.length - 1;
  return found.map((s, i) => ({
    offset: Math.max(0, Math.min(1, s.at ?? (last > 0 ? i / last : 0))),
    rgba: s.rgba,
  }));
}

/**
 * The background under a field, from its parent's computed style: the two gradients the page uses
 * (a linear one downwards, a circle at a point), else the plain colour, else none.
 */
export function fill_of(image: string, color: string): Fill {
  const linear = /^linear-gradient\((?:(?:180deg|to bottom)\s*,\s*)?rgb/.exec(image);
  if (linear) return { kind: 1, cx: 0.5, cy: 0.5, stops: stops_of(image) };
  const radial = /^radial-gradient\(circle(?: at ([\d.]+)% ([\d.]+)%)?\s*,/.exec(image);
  if (radial) {
    const cx = radial[1] === undefined ? 0.5 : Number(radial[1]) / 100;
    const cy = radial[2] === undefined ? 0.5 : Number(radial[2]) / 100;
    return { kind: 2, cx: Math.min(1, cx), cy: Math.min(1, cy), stops: stops_of(image) };
  }
  const solid = stops_of(color);
  if (solid.length === 1 && solid[0].rgba[3] > 0) return { kind: 1, cx: 0.5, cy: 0.5, stops: [{ ...solid[0], offset: 0 }] };
  return NO_FILL;
}

const num = (v: number) => (Number.isFinite(v) ? String(v) : "0");

/** The message for the host: every field in mount order. */
export function frame_text(fields: FieldFrame[]): string {
  const out: string[] = [String(fields.length)];
  for (const f of fields) {
    const { box, fill } = f;
    out.push(num(box.x), num(box.y), num(Math.max(0, box.width)), num(Math.max(0, box.height)));
    out.push(String(fill.kind), num(fill.cx), num(fill.cy), String(fill.stops.length));
    for (const s of fill.stops) out.push(num(s.offset), ...s.rgba.map(num));
    out.push(f.animated ? "1" : "0", num(f.ratio || 1), num(f.width), num(f.height), String(f.particles.length));
    for (const p of f.particles) {
      out.push(num(p.x), num(p.y), num(p.r), num(p.vx), num(p.vy), num(p.base), num(p.twinkle), num(p.phase));
      out.push(p.color.replace(/\s+/g, ""));
    }
  }
  return out.join(",");
}

const fields = new Map<object, FieldFrame>();
let queued = false;
let taken = false;

/** True once the host paints the fields: the page's canvases are hidden and need no drawing. */
export function host_paints(): boolean {
  return taken;
}

function send(): void {
  queued = false;
  const text = frame_text([...fields.values()]);
  const took = !document.dispatchEvent(new CustomEvent(FRAME_EVENT, { detail: text, cancelable: true }));
  // With no field left, the page keeps whichever way it had.
  if (fields.size === 0) return;
  taken = took;
  document.documentElement.classList.toggle(HOSTED_CLASS, took);
}

// Fields drawn in the same tick go in one message.
function queue(): void {
  if (queued) return;
  queued = true;
  queueMicrotask(send);
}

/** The field's latest drawing; `key` names the field until it is withdrawn. */
export function hand_over(key: object, frame: FieldFrame): void {
  fields.set(key, frame);
  queue();
}

export function withdraw(key: object): void {
  if (fields.delete(key)) queue();
}
