// What the shell reads of the stored profile list at start.
export const GAMES_NEEDING_PLAYER_ID = new Set(["Minecraft", "ArkSurvivalEvolved", "ClashRoyale"]);

export function active_profile_from(stored: unknown): { activeId: string | null; game: string | null } {
  if (!stored || typeof stored !== "object" || Array.isArray(stored)) return { activeId: null, game: null };
  const value = stored as { list?: unknown; activeId?: unknown };
  const activeId = typeof value.activeId === "string" && value.activeId ? value.activeId : null;
  const list = Array.isArray(value.list) ? value.list.filter((e) => e && typeof e === "object") : [];
  if (list.length === 0) return { activeId, game: null };
  const wanted = activeId ?? (list[0] as { id?: unknown }).id;
  const entry = (list.find((e) => (e as { id?: unknown }).id === wanted) ?? list[0]) as { game?: unknown };
  const game = typeof entry.game === "string" && entry.game ? entry.game : "custom";
  return { activeId, game };
}
