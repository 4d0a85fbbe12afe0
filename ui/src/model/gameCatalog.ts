// Loading of the maker's game catalogue through the host, once per page life.
import { invoke } from "../host/api";
import { error_text, message_text, parse_ui_message } from "../i18n/uiMessage";

export interface CatalogOutcome {
  updated: string[];
  offline: boolean;
  errors: string[];
  games: Array<Record<string, unknown>>;
  error?: string;
  /** The host has no games catalogue in this build: nothing to tell the user about. */
  unavailable?: boolean;
}

const NOT_AVAILABLE = "rust.common.notAvailable";

let loading: Promise<CatalogOutcome> | null = null;

export function load_game_catalog(): Promise<CatalogOutcome> {
  if (!loading) loading = fetch_catalog();
  return loading;
}

async function fetch_catalog(): Promise<CatalogOutcome> {
  try {
    const answer = (await invoke<Record<string, unknown> | null>("games_catalog")) ?? {};
    const games = Array.isArray(answer.games) ? (answer.games.filter((g) => g && typeof g === "object") as Array<Record<string, unknown>>) : [];
    const errors = (Array.isArray(answer.errors) ? answer.errors : []).map((e) => message_text(e, "A game preset could not be loaded."));
    if (errors.length) console.warn("[catalog] partial failures:", errors);
    const updated = Array.isArray(answer.updated) ? answer.updated.map((u) => String(u)) : [];
    return { updated, offline: Boolean(answer.offline), errors, games };
  } catch (err) {
    if (parse_ui_message(err).code === NOT_AVAILABLE) return { updated: [], offline: true, errors: [], games: [], unavailable: true };
    console.warn("[catalog] load failed:", err);
    return {
      updated: [],
      offline: true,
      errors: [],
      games: [],
      error: error_text(err, "catalog.loadError", "Could not load the game catalog. Check that you are logged in and the server is running."),
    };
  }
}

/** The notice the Live page shows about the catalogue load, or null. */
export function catalog_notice(outcome: CatalogOutcome, t: (key: string, fallback: string, params?: Record<string, unknown>) => string): string | null {
  if (outcome.unavailable) return null;
  const realGames = outcome.games.filter((g) => g.id !== "custom");
  if (outcome.error || (outcome.offline && realGames.length === 0)) {
    return t("catalog.loadError", "Could not load the game catalog. Check that you are logged in and the server is running.");
  }
  if (outcome.errors.length) return t("catalog.partialError", "Some games failed to load: {errors}", { errors: outcome.errors.slice(0, 2).join(" | ") });
  if (outcome.updated.length === 1) return t("catalog.updatedOne", "The {game} catalog was updated.", { game: outcome.updated[0] });
  if (outcome.updated.length > 1) return t("catalog.updatedMany", "Catalogs updated: {games}.", { games: outcome.updated.join(", ") });
  return null;
}
