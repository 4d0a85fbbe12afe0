// The profile list as the Profile page keeps it: its stored form, new ids, preset functions copied
// into a profile, and the filters of the page's searches.
export interface ProfileEntry {
  id: string;
  nickname: string;
  game: string;
  presetId?: string;
}

export interface ProfileList {
  list: ProfileEntry[];
  activeId: string;
}

type Obj = Record<string, unknown>;
const is_object = (v: unknown): v is Obj => v !== null && typeof v === "object" && !Array.isArray(v);

export const DEFAULT_PROFILE_LIST: ProfileList = Object.freeze({
  list: [Object.freeze({ id: "default", nickname: "Streamer 1", game: "custom" })],
  activeId: "default",
}) as ProfileList;

// The host names a profile's store file after its id.
const ID_PATTERN = /^[A-Za-z0-9_-]{1,128}$/;
export const is_profile_id = (id: unknown): id is string => typeof id === "string" && ID_PATTERN.test(id);

/** The stored list read as the page shows it (no shortcut fields, a game on every entry), or nothing. */
export function read_profile_list(stored: unknown): ProfileList | null {
  if (!is_object(stored) || !Array.isArray(stored.list)) return null;
  const list: ProfileEntry[] = [];
  for (const raw of stored.list.slice(0, 500)) {
    if (!is_object(raw) || !is_profile_id(raw.id) || list.some((e) => e.id === raw.id)) continue;
    const entry: ProfileEntry = {
      id: raw.id,
      nickname: typeof raw.nickname === "string" ? raw.nickname : raw.id,
      game: typeof raw.game === "string" && raw.game ? raw.game : "custom",
    };
    if (typeof raw.presetId === "string" && raw.presetId) entry.presetId = raw.presetId;
    list.push(entry);
  }
  if (!list.length) return null;
  const active = list.find((e) => e.id === stored.activeId) ?? list[0];
  return { list, activeId: active.id };
}

/**
 * "profile-" and the time in milliseconds; a time some profile already uses is moved on, so two
 * profiles made in one millisecond never share an id (and with it a store file).
 */
export function new_profile_id(list: readonly ProfileEntry[], now: number): string {
  let t = now;
  while (list.some((e) => e.id === "profile-" + t)) t += 1;
  return "profile-" + t;
}

/** A preset's function as a new function of a profile: defaults under it, a fresh id, a generated name. */
export function copy_preset_function(source: unknown, index: number, now: number, random: () => number = Math.random): Obj {
  const fn = is_object(source) ? source : {};
  const trigger = is_object(fn.trigger) ? fn.trigger : {};
  const actions = Array.isArray(fn.actions) ? fn.actions : [];
  return {
    hotkey: "",
    enabled: true,
    audio: { file: "", volume: 80, overlap: false, scope: "global" },
    video: { fileId: "" },
    ...fn,
    name: "",
    id: `fn-${now}-${index}-${random().toString(36).slice(2, 6)}`,
    trigger: { type: "follow", giftId: null, likeCount: 10, chatCommand: "", ...trigger },
    actions: actions.map((a) => ({ delayAfter: 0, label: "", img: "", ...(is_object(a) ? a : {}) })),
  };
}

export const matches = (text: unknown, q: string) => typeof text === "string" && text.toLowerCase().includes(q);

export interface PresetLike {
  id: string;
  label: string;
  game: string;
  functions?: unknown;
  description?: unknown;
}

export interface IntegrationGroup<P extends PresetLike> {
  game: string;
  presets: P[];
}

/** The "Game profile" presets and the integration groups a preset search shows. */
export function preset_sections<P extends PresetLike>(
  presets: readonly P[],
  kind_of: (game: string) => string,
  label_of: (game: string) => string,
  search: string,
): { playable: P[]; groups: IntegrationGroup<P>[]; count: number } {
  const q = search.trim().toLowerCase();
  const playable = presets.filter((p) => kind_of(p.game) === "playable" && (!q || matches(p.label, q)));
  const groups: IntegrationGroup<P>[] = [];
  for (const p of presets) {
    if (kind_of(p.game) === "playable") continue;
    let group = groups.find((g) => g.game === p.game);
    if (!group) groups.push((group = { game: p.game, presets: [] }));
    group.presets.push(p);
  }
  const shown = groups.filter((g) => !q || matches(label_of(g.game), q) || g.presets.some((p) => matches(p.label, q)));
  const count = q ? presets.filter((p) => matches(p.label, q)).length : presets.length;
  return { playable, groups: shown, count };
}

export type PickerTab = "all" | "integration" | "playable";

export interface GameOption {
  id: string;
  label: string;
  kind: string;
}

/** The games the picker lists for a tab and a search, and whether "Custom" is listed before them. */
export function picker_games<P extends PresetLike>(
  options: readonly GameOption[],
  presets: readonly P[],
  tab: PickerTab,
  search: string,
  custom_label: string,
): { custom: boolean; games: GameOption[] } {
  const q = search.trim().toLowerCase();
  const custom = tab === "all" && (!q || matches(custom_label, q) || "custom".includes(q));
  const games = options.filter((g) => {
    if (g.id === "custom") return false;
    if (tab !== "all" && g.kind !== tab) return false;
    if (!q) return true;
    return matches(g.label, q) || matches(g.id, q) || presets.some((p) => p.game === g.id && matches(p.label, q));
  });
  return { custom, games };
}
