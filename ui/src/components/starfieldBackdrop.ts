// The host window can paint the page's starfields under a see-through page: a canvas change makes
// WebKit repaint the whole page, while the window repaints only the squares whose particles moved.
// Each field still moves and draws its particles; after each tick the fields of the page go to the
// host in one message (see src/platform/starfield_backdrop.hpp for its numbers). A host that takes
// the message cancels its event; the page then hides its canvases and the backgrounds under them
// (the host paints those too), and shows them again should a message not be taken.
import { particle_opacity, type Particle } from "./starfield";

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
  particles: Particle[];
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

const n2 = (v: number) => (Math.round(v * 100) / 100).toString();
const n3 = (v: number) => (Math.round(v * 1000) / 1000).toString();

/** The message for the host: every field in mount order, particles in CSS pixels. */
export function frame_text(fields: FieldFrame[]): string {
  const out: string[] = [String(fields.length)];
  for (const f of fields) {
    const { box, fill } = f;
    out.push(n2(box.x), n2(box.y), n2(Math.max(0, box.width)), n2(Math.max(0, box.height)));
    out.push(String(fill.kind), n3(fill.cx), n3(fill.cy), String(fill.stops.length));
    for (const s of fill.stops) out.push(n3(s.offset), n2(s.rgba[0]), n2(s.rgba[1]), n2(s.rgba[2]), n3(s.rgba[3]));
    out.push(String(f.particles.length));
    const k = 1 / (f.ratio || 1);
    for (const p of f.particles) {
      out.push(n2(box.x + p.x * k), n2(box.y + p.y * k), n2(p.r * k), p.color.replace(/\s+/g, ""));
      out.push(n3(particle_opacity(p, f.animated)));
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
