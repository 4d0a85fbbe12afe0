// The key-press text of key-press actions ("keypress:Ctrl+Shift+F5@100*5:200"), as the editors read
// and write it. The host reads the same grammar, case-insensitively, with Meta/Win/Windows as one key.
import { MAX_ACTION_REPEAT } from "../../model/functions";

export interface ParsedKeyPress {
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  meta: boolean;
  key: string;
  hold: number;
  count: number;
  interval: number;
}

/** Longer texts are not key presses anyone typed; they are cut before being read. */
export const MAX_KEY_PRESS_TEXT = 512;
export const MAX_PAUSE_MS = 60000;

export const MAIN_KEYS: readonly string[] = Object.freeze([
  ..."ABCDEFGHIJKLMNOPQRSTUVWXYZ".split(""),
  ..."0123456789".split(""),
  ...Array.from({ length: 12 }, (_, i) => "F" + (i + 1)),
  "Space", "Enter", "Tab", "Esc", "Backspace", "Del", "Ins", "Home", "End", "PgUp", "PgDn",
  "Up", "Down", "Left", "Right", "CapsLock",
]);

const whole = (text: string): number => {
  const n = Number.parseInt(text.trim(), 10);
  return Number.isFinite(n) ? n : 0;
};

export function parse_key_press(text: unknown): ParsedKeyPress {
  let rest = typeof text === "string" ? text.slice(0, MAX_KEY_PRESS_TEXT) : "";
  if (rest.startsWith("keypress:")) rest = rest.slice("keypress:".length);
  const out: ParsedKeyPress = { ctrl: false, alt: false, shift: false, meta: false, key: "", hold: 0, count: 0, interval: 0 };
  const star = rest.indexOf("*");
  const keyPart = star < 0 ? rest : rest.slice(0, star);
  if (star >= 0) {
    const repeat = rest.slice(star + 1);
    const colon = repeat.indexOf(":");
    const countText = colon < 0 ? repeat : repeat.slice(0, colon);
    const count = countText.trim() === "" ? 1 : whole(countText);
    out.count = count > 1 ? count : 0;
    out.interval = colon < 0 ? 0 : Math.max(0, whole(repeat.slice(colon + 1)));
  }
  const at = keyPart.indexOf("@");
  const combo = at < 0 ? keyPart : keyPart.slice(0, at);
  out.hold = at < 0 ? 0 : Math.max(0, whole(keyPart.slice(at + 1)));
  for (const raw of combo.split("+")) {
    const part = raw.trim();
    if (!part) continue;
    const lower = part.toLowerCase();
    if (lower === "ctrl" || lower === "control") out.ctrl = true;
    else if (lower === "alt") out.alt = true;
    else if (lower === "shift") out.shift = true;
    else if (lower === "meta" || lower === "win" || lower === "windows") out.meta = true;
    else out.key = part;
  }
  return out;
}

/** How long the host takes to play the presses, in milliseconds. */
export function key_press_duration(text: unknown): number {
  const p = parse_key_press(text);
  const m = [p.ctrl, p.alt, p.shift, p.meta].filter(Boolean).length;
  const press = Math.max(24, p.hold + (2 * m + 2) * 12);
  const n = Math.max(1, p.count);
  const pause = Math.max(0, p.interval);
  return n * press + (n - 1) * pause;
}

export function auto_gif_duration(text: unknown): number {
  return Math.min(300000, Math.max(300, key_press_duration(text) + 100));
}

export function key_combination(p: Pick<ParsedKeyPress, "ctrl" | "alt" | "shift" | "meta" | "key">): string {
  const parts: string[] = [];
  if (p.ctrl) parts.push("Ctrl");
  if (p.alt) parts.push("Alt");
  if (p.shift) parts.push("Shift");
  if (p.meta) parts.push("Meta");
  if (p.key) parts.push(p.key);
  return parts.join("+");
}

/** The entered numbers, clamped as the editor confirms them. */
export function clamp_entries(holdText: string, repeatText: string, pauseText: string) {
  const hold = Math.max(0, holdText.trim() ? whole(holdText) : 0);
  const count = Math.min(MAX_ACTION_REPEAT, Math.max(1, repeatText.trim() ? whole(repeatText) : 1));
  const pause = Math.min(MAX_PAUSE_MS, Math.max(0, pauseText.trim() ? whole(pauseText) : 0));
  return { hold, count, pause };
}

/** The stored value and the card label of a key press. */
export function compose_key_press(combo: string, hold: number, count: number, pause: number): { value: string; label: string } {
  let value = "keypress:" + combo;
  let label = "⌨ " + combo;
  if (hold > 0) {
    value += "@" + hold;
    label += " (" + hold + "ms)";
  }
  if (count > 1) {
    value += "*" + count + (pause > 0 ? ":" + pause : "");
    label += " ×" + count + (pause > 0 ? "/" + pause + "ms" : "");
  }
  return { value, label };
}

const MODIFIER_KEYS = new Set(["Control", "Alt", "Shift", "Meta", "OS", "AltGraph", "Super", "Hyper"]);
export const is_modifier_key = (key: string) => MODIFIER_KEYS.has(key);

const RECORDED_NAMES: Readonly<Record<string, string>> = Object.freeze({
  " ": "Space", Spacebar: "Space", Escape: "Esc", Esc: "Esc", Enter: "Enter", Tab: "Tab", Backspace: "Backspace",
  Delete: "Del", Del: "Del", Insert: "Ins", Home: "Home", End: "End", PageUp: "PgUp", PageDown: "PgDn",
  ArrowUp: "Up", ArrowDown: "Down", ArrowLeft: "Left", ArrowRight: "Right", CapsLock: "CapsLock",
});

const is_function_key = (key: string) => /^F[0-9]{1,2}$/.test(key);

/** The name a recorded key gets in a key press, or null when the host cannot press it. */
export function recorded_key_name(key: string): string | null {
  if (Object.prototype.hasOwnProperty.call(RECORDED_NAMES, key)) return RECORDED_NAMES[key];
  if (is_function_key(key)) return key;
  if ([...key].length === 1) return key.toUpperCase();
  return null;
}

const HOTKEY_NAMES: Readonly<Record<string, string>> = Object.freeze({
  " ": "Space", Spacebar: "Space", CapsLock: "CapsLock", Escape: "Esc", Enter: "Enter", Tab: "Tab", Backspace: "⌫",
  Delete: "Del", Insert: "Ins", Home: "Home", End: "End", PageUp: "PgUp", PageDown: "PgDn",
  ArrowUp: "↑", ArrowDown: "↓", ArrowLeft: "←", ArrowRight: "→",
});

/** A shortcut as the host's hotkey thread names it: Ctrl, Alt, Shift, then the key, joined by "+". */
export function hotkey_text(e: { key: string; ctrlKey: boolean; altKey: boolean; shiftKey: boolean }): string {
  const key = e.key;
  let name: string;
  if (Object.prototype.hasOwnProperty.call(HOTKEY_NAMES, key)) name = HOTKEY_NAMES[key];
  else if (is_function_key(key)) name = key;
  else if ([...key].length === 1) name = key.toUpperCase();
  else name = key;
  const parts: string[] = [];
  if (e.ctrlKey) parts.push("Ctrl");
  if (e.altKey) parts.push("Alt");
  if (e.shiftKey) parts.push("Shift");
  parts.push(name);
  return parts.join("+");
}
