// The active profile's function list as the app shell keeps it: loading, saving, shortcuts, the live
// service's copy and the host events that run functions. Lives in the shell, so it outlives pages.
//
// useCreatorFunctions(inputs) -> CreatorFunctions (stable shape; the Functions, Profile and Settings
// pages receive it from the shell):
//   functions, loaded, loadedProfileId        the list of the active profile and whether it is loaded
//   setFunctions(list | updater)              every edit goes through here; save, shortcuts and the
//                                             live service follow on their own
//   updateFunction(id, patch), addFunction(fn?), removeFunction(id),
//   duplicateFunction(id, suffix), reorderFunction(movedId, targetId, placement)
//   reload()                                  reads the active profile's list again
//   switchingProfile()                        call before the active profile changes: drops the list
//                                             and unbinds every function shortcut
//   importFunctions({profileId?, functions})  an imported list: written with data_set, not saved again
//   runContext()                              the context of a run now (for the test button)
// Inputs: {profilesLoaded, activeProfileId, activeGame, online, rcon {host, port, password}, playerId,
//          onPlayerIdDetected(id)}
// Host commands of each kind (shortcut binds, saves, live-service syncs) are sent one after another.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke, subscribe } from "../host/api";
import { creator_functions_key, store_get } from "../store";
import { create_command_queue } from "../util/commandQueue";
import { action_categories } from "./actionCatalog";
import {
  duplicate_function,
  live_function_specs,
  new_function,
  normalize_function_list,
  reorder_function,
  type CreatorFunction,
  type LiveActionFire,
  type RconConfig,
} from "./functions";
import { game_action_payload } from "./gameCatalog";
import { play_function_sound, run_function, type RobloxSession, type RunContext } from "./runner";

/** Games whose RCON actions need the player identity of the profile. */
export const GAMES_WITH_PLAYER_ID = new Set(["Minecraft", "ArkSurvivalEvolved", "ClashRoyale"]);

export interface CreatorFunctionsInputs {
  profilesLoaded: boolean;
  activeProfileId: string;
  activeGame: string;
  online: boolean;
  rcon: { host: string; port: number; password: string };
  playerId: string;
  onPlayerIdDetected: (id: string) => void;
}

export interface CreatorFunctions {
  functions: CreatorFunction[];
  loaded: boolean;
  loadedProfileId: string | null;
  setFunctions: (next: CreatorFunction[] | ((list: CreatorFunction[]) => CreatorFunction[])) => void;
  updateFunction: (id: string, patch: Partial<CreatorFunction>) => void;
  addFunction: (fn?: CreatorFunction) => CreatorFunction;
  removeFunction: (id: string) => void;
  duplicateFunction: (id: string, suffix: string) => void;
  reorderFunction: (movedId: string, targetId: string, placement: "before" | "after") => void;
  reload: () => void;
  switchingProfile: () => void;
  importFunctions: (config: { profileId?: string; functions?: unknown }) => void;
  runContext: () => RunContext;
}

function shortcut_map(list: readonly CreatorFunction[]): Map<string, string> {
  const map = new Map<string, string>();
  for (const fn of list) {
    if (fn.enabled === false || typeof fn.hotkey !== "string" || !fn.hotkey) continue;
    map.set(fn.hotkey, fn.id); // a later function takes a shortcut an earlier one also uses
  }
  return map;
}

export function useCreatorFunctions(inputs: CreatorFunctionsInputs): CreatorFunctions {
  const { profilesLoaded, activeProfileId, online } = inputs;
  const [functions, setList] = useState<CreatorFunction[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [loadedProfileId, setLoadedProfileId] = useState<string | null>(null);

  const inputsRef = useRef(inputs);
  inputsRef.current = inputs;
  const functionsRef = useRef(functions);
  functionsRef.current = functions;
  const generation = useRef(0);
  const registered = useRef(new Map<string, string>());
  const importMarker = useRef<CreatorFunction[] | null>(null);
  const roblox = useRef<{ session: RobloxSession | null }>({ session: null });
  const hotkeyQueue = useMemo(() => create_command_queue(), []);
  const saveQueue = useMemo(() => create_command_queue(), []);
  const liveQueue = useMemo(() => create_command_queue(), []);

  const unbindAll = useCallback(() => {
    for (const shortcut of registered.current.keys()) {
      hotkeyQueue(() => invoke("unregister_profile_hotkey", { shortcut })).catch(() => {});
    }
    registered.current = new Map();
  }, [hotkeyQueue]);

  const load = useCallback(
    (profileId: string) => {
      const mine = ++generation.current;
      unbindAll();
      setList([]);
      setLoaded(false);
      setLoadedProfileId(null);
      importMarker.current = null;
      store_get<unknown>(creator_functions_key(profileId), []).then((stored) => {
        if (mine !== generation.current || profileId !== inputsRef.current.activeProfileId) return;
        setList(normalize_function_list(stored));
        setLoadedProfileId(profileId);
        setLoaded(true);
      });
    },
    [unbindAll],
  );

  useEffect(() => {
    if (profilesLoaded) load(activeProfileId);
  }, [profilesLoaded, activeProfileId, load]);

  // Shortcuts: removals first, then the bindings that changed, all through one queue.
  useEffect(() => {
    if (!loaded) return;
    const wanted = shortcut_map(functions);
    const before = registered.current;
    for (const shortcut of before.keys()) {
      if (!wanted.has(shortcut)) hotkeyQueue(() => invoke("unregister_profile_hotkey", { shortcut })).catch(() => {});
    }
    for (const [shortcut, functionId] of wanted) {
      if (before.get(shortcut) !== functionId) {
        hotkeyQueue(() => invoke("register_function_hotkey", { functionId, shortcut })).catch(() => {});
      }
    }
    registered.current = wanted;
  }, [functions, loaded, hotkeyQueue]);

  // Saving: every change of a loaded list of the active profile, except the list just imported.
  useEffect(() => {
    if (!loaded || loadedProfileId !== inputsRef.current.activeProfileId) return;
    if (importMarker.current === functions) {
      importMarker.current = null;
      return;
    }
    const profileId = loadedProfileId;
    saveQueue(() => invoke("save_functions", { profileId, functions })).catch((err) => console.error("save_functions:", err));
  }, [functions, loaded, loadedProfileId, saveQueue]);

  // The live service learns the enabled functions while the link is up.
  useEffect(() => {
    if (!loaded || !online) return;
    const specs = live_function_specs(functions);
    liveQueue(() => invoke("set_live_functions", { functions: specs })).catch((err) => console.error("set_live_functions:", err));
  }, [functions, loaded, online, liveQueue]);

  const runContext = useCallback((): RunContext => {
    const now = inputsRef.current;
    const game = now.activeGame || "custom";
    const rconConfig: RconConfig = {
      host: now.rcon.host,
      port: now.rcon.port,
      password: now.rcon.password,
      steamId: GAMES_WITH_PLAYER_ID.has(game) ? now.playerId : "",
    };
    return {
      gameId: game,
      profileId: now.activeProfileId,
      rconConfig,
      actionPayload: game_action_payload(game),
      categories: action_categories(game),
      roblox: roblox.current,
      onPlayerIdDetected: (id) => inputsRef.current.onPlayerIdDetected(id),
    };
  }, []);

  // Host events: installed once, they read the current list through the ref.
  useEffect(() => {
    const find = (id: unknown) => {
      const fn = typeof id === "string" ? functionsRef.current.find((f) => f.id === id) : undefined;
      return fn && fn.enabled !== false ? fn : null;
    };
    const stops = [
      subscribe<LiveActionFire | null>("live-action-fire", (payload) => {
        if (!payload || typeof payload !== "object") return;
        const fn = find(payload.functionId);
        if (fn) void run_function(fn, payload, payload.repeat, runContext());
      }),
      subscribe<{ function_id?: unknown } | null>("function-trigger", (payload) => {
        const fn = find(payload && typeof payload === "object" ? payload.function_id : undefined);
        if (!fn) return;
        void run_function(fn, null, 1, runContext());
        const fileId = fn.video && typeof fn.video.fileId === "string" ? fn.video.fileId : "";
        if (fileId) {
          invoke("video_test", { videoId: fileId, fnId: fn.id, separate: Boolean(fn.video.separate) }).catch((err) =>
            console.error("video_test:", err),
          );
        }
      }),
      subscribe<{ functionId?: unknown } | null>("keypress-pulse", (payload) => {
        const fn = find(payload && typeof payload === "object" ? payload.functionId : undefined);
        if (fn) play_function_sound(fn, inputsRef.current.activeProfileId);
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, [runContext]);

  const setFunctions = useCallback((next: CreatorFunction[] | ((list: CreatorFunction[]) => CreatorFunction[])) => {
    setList((list) => (typeof next === "function" ? next(list) : next));
  }, []);

  const switchingProfile = useCallback(() => {
    generation.current++;
    unbindAll();
    setList([]);
    setLoaded(false);
    setLoadedProfileId(null);
    importMarker.current = null;
  }, [unbindAll]);

  const importFunctions = useCallback(
    ({ profileId, functions: imported }: { profileId?: string; functions?: unknown }) => {
      const target = profileId || inputsRef.current.activeProfileId;
      const list = normalize_function_list(imported);
      // A list for another profile is only written: its shortcuts must not bind for this one.
      if (target === inputsRef.current.activeProfileId) {
        generation.current++;
        unbindAll();
        importMarker.current = list;
        setList(list);
        setLoadedProfileId(target);
        setLoaded(true);
      }
      saveQueue(() => invoke("data_set", { key: creator_functions_key(target), value: list })).catch((err) =>
        console.error("store set:", err),
      );
    },
    [saveQueue, unbindAll],
  );

  return {
    functions,
    loaded,
    loadedProfileId,
    setFunctions,
    updateFunction: useCallback((id, patch) => setList((list) => list.map((f) => (f.id === id ? { ...f, ...patch, id: f.id } : f))), []),
    addFunction: useCallback((fn?: CreatorFunction) => {
      const added = fn ?? new_function();
      setList((list) => [...list, added]);
      return added;
    }, []),
    removeFunction: useCallback((id) => setList((list) => list.filter((f) => f.id !== id)), []),
    duplicateFunction: useCallback((id, suffix) => setList((list) => duplicate_function(list, id, suffix)), []),
    reorderFunction: useCallback((movedId, targetId, placement) => setList((list) => reorder_function(list, movedId, targetId, placement)), []),
    reload: useCallback(() => load(inputsRef.current.activeProfileId), [load]),
    switchingProfile,
    importFunctions,
    runContext,
  };
}
