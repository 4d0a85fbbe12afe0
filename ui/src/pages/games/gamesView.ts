// Pure mappings of the Games page: the downloadable list, installed versions and update detection.
import { resolve_label } from "../../i18n/language";

export type DownloadGame = Record<string, unknown> & { id: string };
export interface InstalledGame {
  id: string;
  version: string;
}

// Bounds on what the page keeps from outside answers.
const MAX_GAMES = 200;
const MAX_VERSION = 32;

/** The `games` list of the content service's answer; a missing list is empty, entries without an id are dropped. */
export function normalize_downloads(answer: unknown): DownloadGame[] {
  const games = answer && typeof answer === "object" ? (answer as Record<string, unknown>).games : undefined;
  if (!Array.isArray(games)) return [];
  return games
    .slice(0, MAX_GAMES)
    .filter((g): g is DownloadGame => !!g && typeof g === "object" && !Array.isArray(g) && typeof (g as Record<string, unknown>).id === "string" && (g as Record<string, unknown>).id !== "");
}

const version_text = (v: unknown) => (typeof v === "string" ? v.slice(0, MAX_VERSION) : typeof v === "number" ? String(v) : "");

export function normalize_installed(answer: unknown): InstalledGame[] {
  if (!Array.isArray(answer)) return [];
  const out: InstalledGame[] = [];
  for (const raw of answer.slice(0, MAX_GAMES)) {
    if (!raw || typeof raw !== "object") continue;
    const o = raw as Record<string, unknown>;
    if (typeof o.id === "string" && o.id) out.push({ id: o.id, version: version_text(o.version) });
  }
  return out;
}

/** Any difference of the offered version from the installed one counts, not only a newer one. */
export function update_available(offered: unknown, installed: InstalledGame | undefined): boolean {
  const v = version_text(offered);
  return !!installed && v !== "" && v !== installed.version;
}

export const shown_name = (game: DownloadGame) => resolve_label(game, "label", null) || game.id;
export const shown_description = (game: DownloadGame) => (typeof game.description === "string" ? resolve_label(game, "description", "") : "");

/** The percentages of `games_installing_now`, without the ids that have already had an event. */
export function merge_installing(progress: Record<string, number>, answer: unknown, evented: ReadonlySet<string>): Record<string, number> {
  if (!answer || typeof answer !== "object" || Array.isArray(answer)) return progress;
  const next = { ...progress };
  let changed = false;
  for (const [id, pct] of Object.entries(answer as Record<string, unknown>).slice(0, MAX_GAMES)) {
    const n = Number(pct);
    if (evented.has(id) || !Number.isFinite(n)) continue;
    next[id] = n;
    changed = true;
  }
  return changed ? next : progress;
}

export const clamp_pct = (pct: number) => Math.max(0, Math.min(100, Math.round(pct)));
