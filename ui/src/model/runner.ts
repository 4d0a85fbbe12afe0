// Running a function: its actions through "execute_action", in order, then its sound.
//
// Exports (stable):
//   run_actions(actions, username, rconConfig, onPlayerIdDetected, robloxConfig, options): one pass;
//     resolves when the last action is done, rejects with the first error that stops it.
//   run_function(fn, viewer, repeat, context): a live or shortcut run (`repeat` passes, each followed
//     by the sound); never rejects, failures go to the console.
//   play_function_sound(fn, profileId): "play_audio" with the function's sound settings, not awaited.
//   RunOptions, RunContext, RobloxSession, TEST_PROFILE_IMAGE
// Runs are never queued: every call starts at once and overlaps any other run.
import { invoke } from "../host/api";
import { find_catalog_action, normalize_text_style, takes_text_style, type EasyEngineCategory } from "./actionCatalog";
import {
  action_text,
  is_keypress,
  repeat_count,
  REPEAT_PAUSE_MS,
  strip_repeat_suffix,
  viewer_name,
  type CreatorFunction,
  type FunctionAction,
  type RconConfig,
} from "./functions";

export const TEST_PROFILE_IMAGE = "brimo-test://profile-image";

export interface RobloxSession {
  code: string;
}

export interface RunOptions {
  profilePictureUrl?: string;
  testProfileImage?: boolean;
  actionPayload?: unknown;
  functionId?: string;
  gameId?: string;
  categories?: readonly EasyEngineCategory[];
}

/** What the app shell hands a run: the state as it is when the run starts. */
export interface RunContext {
  gameId: string;
  profileId: string;
  rconConfig: RconConfig;
  actionPayload: unknown;
  categories: readonly EasyEngineCategory[];
  /** The Roblox session held for the shell's life; a run that creates one stores it here. */
  roblox: { session: RobloxSession | null };
  onPlayerIdDetected: (id: string) => void;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const is_roblox = (action: unknown) => action_text(action).startsWith("roblox:");

function session_from(answer: unknown): RobloxSession | null {
  const code = answer && typeof answer === "object" ? (answer as { code?: unknown }).code : undefined;
  return typeof code === "string" && code ? { code } : null;
}

/** The action as it is sent: suffix removed, the text style applied or dropped, the key pulse added. */
function outgoing_action(action: FunctionAction, options: RunOptions): FunctionAction {
  const sent: FunctionAction = { ...action, value: strip_repeat_suffix(action_text(action)) };
  if (options.gameId === "GTAV") {
    const found = find_catalog_action(action, options.categories ?? []);
    if (found.item && takes_text_style(found.item, found.category)) sent.gameTextStyle = normalize_text_style(action.gameTextStyle);
    else delete sent.gameTextStyle;
  }
  if (is_keypress(sent.value) && options.functionId && action.audioEachPress === true) {
    sent.keyPulse = { functionId: options.functionId };
  }
  return sent;
}

export async function run_actions(
  actions: readonly FunctionAction[],
  username: string,
  rconConfig: RconConfig,
  onPlayerIdDetected: ((id: string) => void) | null,
  robloxConfig: RobloxSession | null,
  options: RunOptions = {},
): Promise<void> {
  let rcon = rconConfig;
  if (actions.some((a) => action_text(a).includes("{steamid}")) && !String(rcon.steamId ?? "").trim()) {
    const id = await invoke<unknown>("rcon_first_player_id", { rconConfig: rcon });
    if (typeof id === "string" && id) {
      try {
        onPlayerIdDetected?.(id);
      } catch {
        // The identity is only remembered for later runs; this pass uses it either way.
      }
      rcon = { ...rcon, steamId: id };
    }
  }
  let roblox = robloxConfig;
  if (!roblox?.code && actions.some(is_roblox)) {
    try {
      roblox = session_from(await invoke("roblox_create_session")) ?? roblox;
    } catch {
      // The host answers Roblox actions without a session with an error of its own.
    }
  }
  const profilePictureUrl = options.profilePictureUrl || (options.testProfileImage ? TEST_PROFILE_IMAGE : null);

  for (let index = 0; index < actions.length; index++) {
    const action = actions[index];
    const count = repeat_count(action_text(action));
    const args = {
      action: outgoing_action(action, options),
      username,
      rconConfig: rcon,
      robloxConfig: roblox ?? null,
      profilePictureUrl,
      actionPayload: options.actionPayload ?? null,
    };
    if (is_roblox(action)) {
      // Roblox sends overlap: each starts 40 ms after the previous one, whatever its answer.
      const sends: Array<Promise<{ ok: true } | { ok: false; error: unknown }>> = [];
      for (let n = 0; n < count; n++) {
        if (n > 0) await sleep(REPEAT_PAUSE_MS);
        sends.push(
          invoke("execute_action", args).then(
            () => ({ ok: true as const }),
            (error: unknown) => ({ ok: false as const, error }),
          ),
        );
      }
      const failed = (await Promise.all(sends)).find((r) => !r.ok);
      if (failed && !failed.ok) throw failed.error ?? new Error("execute_action failed");
    } else {
      for (let n = 0; n < count; n++) {
        if (n > 0) await sleep(REPEAT_PAUSE_MS);
        await invoke("execute_action", args);
      }
    }
    const delay = Number(action.delayAfter);
    if (index < actions.length - 1 && delay > 0) await sleep(delay * 1000);
  }
}

export function play_function_sound(fn: CreatorFunction, profileId: string): void {
  const audio = fn.audio;
  if (!audio || typeof audio.file !== "string" || !audio.file) return;
  invoke("play_audio", {
    filename: audio.file,
    scope: audio.scope || "global",
    profileId,
    volume: typeof audio.volume === "number" && Number.isFinite(audio.volume) ? audio.volume : 80,
    fnId: fn.id,
    overlap: audio.overlap || false,
  }).catch((err) => console.error("play_audio:", err));
}

export async function run_function(fn: CreatorFunction, viewer: unknown, repeat: unknown, context: RunContext): Promise<void> {
  const count = Math.max(1, Math.floor(Number(repeat)) || 1);
  const v = viewer && typeof viewer === "object" ? (viewer as Record<string, unknown>) : {};
  const username = viewer_name(v, context.actionPayload);
  const profilePictureUrl = typeof v.profilePictureUrl === "string" ? v.profilePictureUrl : "";
  const actions = Array.isArray(fn.actions) ? fn.actions : [];

  if (!context.roblox.session && actions.some(is_roblox)) {
    try {
      const session = session_from(await invoke("roblox_create_session"));
      if (session) context.roblox.session = session;
    } catch (err) {
      console.error("roblox_create_session:", err);
    }
  }
  const soundPerPress = actions.some((a) => is_keypress(action_text(a)) && a.audioEachPress === true);

  for (let pass = 0; pass < count; pass++) {
    if (actions.length) {
      try {
        await run_actions(actions, username, context.rconConfig, context.onPlayerIdDetected, context.roblox.session, {
          profilePictureUrl,
          actionPayload: context.actionPayload,
          functionId: fn.id,
          gameId: context.gameId,
          categories: context.categories,
        });
      } catch (err) {
        console.error("function run:", fn.id, err);
      }
    }
    if (!soundPerPress) play_function_sound(fn, context.profileId);
  }
}
