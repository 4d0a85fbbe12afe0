// What the Integrations page derives from the manifest, the installed list and the host's progress
// events, kept free of React so it can be checked on its own.
//
// Exports:
//   versions  parse_version(text), needs_update(offered, installed)
//   entries   IntegrationEntry, manifest_entries(manifest), shown_name(entry, localized), split_sections(entries),
//             store_label(url), STEAM_STORE_HOSTS, MINECRAFT_HOSTS, MINECRAFT_EULA_URL
//   console   ConsoleLine, MAX_CONSOLE_LINES, append_line(log, line), progress_line(payload),
//             handle_progress_event(payload, sinks) (the app shell's "integration-progress" listener)
//   state     InstallConfirm
import { t } from "../../i18n/language";
import { clean_text, log_command_error, parse_ui_message } from "../../i18n/uiMessage";

type Obj = Record<string, unknown>;

export const MAX_CONSOLE_LINES = 250;
const MAX_ENTRIES = 500;
const MAX_VERSION_TEXT = 32;
const VERSION_RE = /^(0|[1-9]\d{0,8})\.(0|[1-9]\d{0,8})\.(0|[1-9]\d{0,8})$/;

export const STEAM_STORE_HOSTS: readonly string[] = Object.freeze(["store.steampowered.com"]);
export const MINECRAFT_HOSTS: readonly string[] = Object.freeze(["minecraft.net", "www.minecraft.net"]);
export const MINECRAFT_EULA_URL = "https://www.minecraft.net/en-us/eula";

function is_object(v: unknown): v is Obj {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

/** Major, minor and patch of a plain "a.b.c" text, or null for anything else. */
export function parse_version(text: unknown): [number, number, number] | null {
  if (typeof text !== "string" || text.length > MAX_VERSION_TEXT) return null;
  const m = VERSION_RE.exec(text);
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}

/** True when the offered version is valid and above the installed one (an invalid installed one is 0.0.0). */
export function needs_update(offered: unknown, installed: unknown): boolean {
  const o = parse_version(offered);
  if (!o) return false;
  const i = parse_version(installed) ?? [0, 0, 0];
  for (let k = 0; k < 3; k++) if (o[k] !== i[k]) return o[k] > i[k];
  return false;
}

export interface IntegrationEntry extends Obj {
  id: string;
  name?: string;
  nameKey?: string;
  kind?: string;
  launchExe?: string;
  version?: string;
  image?: string;
  storeUrl?: string;
  needsDotNet6?: boolean;
}

/** The manifest's `games` that carry an id; an absent list is empty. */
export function manifest_entries(manifest: unknown): IntegrationEntry[] {
  const list = is_object(manifest) && Array.isArray(manifest.games) ? manifest.games : [];
  return list.slice(0, MAX_ENTRIES).filter((e): e is IntegrationEntry => is_object(e) && typeof e.id === "string" && e.id !== "");
}

const text_of = (v: unknown) => (typeof v === "string" ? v : "");

/** The game content translation, else the entry's own message key, else its name, else its id. */
export function shown_name(entry: IntegrationEntry, localized?: Obj): string {
  const own = text_of(entry.name);
  const translated = localized ? text_of(localized.name) : "";
  if (translated && translated !== own) return translated;
  if (text_of(entry.nameKey)) return t(text_of(entry.nameKey), own || entry.id);
  return own || entry.id;
}

export const is_server = (e: IntegrationEntry) => e.kind === "server";
export const has_launch_exe = (e: IntegrationEntry) => typeof e.launchExe === "string" && e.launchExe !== "";

/** Modifications (with the servers that open a game) and dedicated servers, each in manifest order. */
export function split_sections(entries: readonly IntegrationEntry[]): { mods: IntegrationEntry[]; servers: IntegrationEntry[] } {
  const mods: IntegrationEntry[] = [];
  const servers: IntegrationEntry[] = [];
  for (const e of entries) (is_server(e) && !has_launch_exe(e) ? servers : mods).push(e);
  return { mods, servers };
}

function url_host(url: unknown): string {
  if (typeof url !== "string" || url.length > 2048) return "";
  try {
    const u = new URL(url);
    return u.protocol === "https:" || u.protocol === "http:" ? u.hostname.toLowerCase() : "";
  } catch {
    return "";
  }
}

/** Which store a link leads to: "steam", "minecraft" or "" for any other. */
export function store_kind(url: unknown): "steam" | "minecraft" | "" {
  const host = url_host(url);
  if (STEAM_STORE_HOSTS.includes(host)) return "steam";
  if (MINECRAFT_HOSTS.includes(host)) return "minecraft";
  return "";
}

export function store_label(url: unknown): string {
  const kind = store_kind(url);
  if (kind === "steam") return "Steam";
  if (kind === "minecraft") return "Minecraft.net";
  return t("common.store", "Store");
}

export interface ConsoleLine extends Obj {
  phase: string;
  message: string;
  pct?: number;
}

export interface InstallConfirm {
  game: IntegrationEntry;
  processName: string;
  opts: { manualExePath: string | null; allowClose: boolean };
}

/** The log with one more line, the oldest dropped beyond the cap. */
export function append_line<T>(log: readonly T[], line: T): T[] {
  const next = log.length >= MAX_CONSOLE_LINES ? log.slice(log.length - MAX_CONSOLE_LINES + 1) : log.slice();
  next.push(line);
  return next;
}

const DETAIL_FIELDS = ["debugId", "debug_id", "debug", "detail", "technicalDetail", "technical_detail"];

/** A progress event as a console line: its payload with the message translated; its detail is logged. */
function event_text(p: Obj): string {
  const dflt = t("integrations.progressUpdate", "Installation progress updated.");
  const parsed = parse_ui_message(p);
  if (parsed.code) return t(parsed.code, parsed.fallback || dflt, parsed.params);
  if (typeof p.message !== "string" || !p.message) return dflt;
  const inner = parse_ui_message(p.message);
  return inner.code ? t(inner.code, inner.fallback || dflt, inner.params) : inner.fallback || dflt;
}

export function progress_line(payload: unknown): ConsoleLine {
  const p: Obj = is_object(payload) ? payload : { message: payload };
  const message = event_text(p);
  const detail = DETAIL_FIELDS.map((k) => p[k]).find((v) => v !== undefined && v !== null && v !== "");
  if (detail !== undefined) log_command_error("integration-progress", clean_text(detail));
  const phase = typeof p.phase === "string" && p.phase ? p.phase : "info";
  return { ...p, phase, message: clean_text(message) } as ConsoleLine;
}

export interface ProgressSinks {
  setLog: (update: (log: ConsoleLine[]) => ConsoleLine[]) => void;
  setPct: (pct: number) => void;
  refreshInstalled: () => void;
  /** Called on "done" with the id of its item. */
  onDone?: (gameId: string) => void;
}

export function handle_progress_event(payload: unknown, sinks: ProgressSinks): void {
  const line = progress_line(payload);
  sinks.setLog((log) => append_line(log, line));
  if (typeof line.pct === "number" && Number.isFinite(line.pct) && line.pct > 0) sinks.setPct(Math.min(100, line.pct));
  if (line.phase === "done") {
    sinks.refreshInstalled();
    sinks.onDone?.(typeof line.gameId === "string" ? line.gameId : "");
  }
}
