import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const { invoke, subscribe, handlers } = vi.hoisted(() => {
  const handlers = new Map<string, (payload: unknown) => void>();
  return {
    handlers,
    invoke: vi.fn(),
    subscribe: vi.fn((event: string, handler: (payload: unknown) => void) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    }),
  };
});
vi.mock("../host/api", () => ({ invoke, subscribe }));

import { new_function, type CreatorFunction } from "./functions";
import { useCreatorFunctions, type CreatorFunctionsInputs } from "./useCreatorFunctions";

type Call = { cmd: string; args: Record<string, unknown>; answer: (v?: unknown) => void; fail: (e: unknown) => void };
let calls: Call[];
let store: Record<string, unknown>;
let holdCmds: Set<string>;

beforeEach(() => {
  calls = [];
  store = {};
  holdCmds = new Set();
  handlers.clear();
  invoke.mockReset();
  invoke.mockImplementation((cmd: string, args: Record<string, unknown> = {}) => {
    return new Promise((resolve, reject) => {
      const call: Call = { cmd, args, answer: resolve, fail: reject };
      calls.push(call);
      if (cmd === "data_get") return resolve(store[args.key as string] ?? null);
      if (!holdCmds.has(cmd)) resolve(null);
    });
  });
});

const fn = (id: string, over: Partial<CreatorFunction> = {}) => ({ ...new_function(), id, ...over });
const of = (cmd: string) => calls.filter((c) => c.cmd === cmd);
const hotkeyCalls = () =>
  calls
    .filter((c) => c.cmd === "register_function_hotkey" || c.cmd === "unregister_profile_hotkey")
    .map((c) => (c.cmd === "register_function_hotkey" ? `+${c.args.shortcut}=${c.args.functionId}` : `-${c.args.shortcut}`));

function mount(over: Partial<CreatorFunctionsInputs> = {}) {
  const base: CreatorFunctionsInputs = {
    profilesLoaded: true, activeProfileId: "p1", activeGame: "custom", online: false,
    rcon: { host: "127.0.0.1", port: 32330, password: "pw" }, playerId: "", onPlayerIdDetected: vi.fn(), ...over,
  };
  return renderHook((props: CreatorFunctionsInputs) => useCreatorFunctions(props), { initialProps: base });
}

describe("loading and saving", () => {
  it("loads the list normalised, saves it back, and sends later saves one after another", async () => {
    store["creator-functions-p1"] = [{ id: "a", name: "Função 2" }, "junk"];
    holdCmds.add("save_functions");
    const { result } = mount();
    await waitFor(() => expect(result.current.loaded).toBe(true));
    expect(result.current.functions.map((f) => [f.id, f.name])).toEqual([["a", ""]]);
    await waitFor(() => expect(of("save_functions")).toHaveLength(1));

    act(() => result.current.updateFunction("a", { name: "First" }));
    act(() => result.current.updateFunction("a", { name: "Second" }));
    expect(of("save_functions")).toHaveLength(1);
    await act(async () => of("save_functions")[0].fail("disk full"));
    await waitFor(() => expect(of("save_functions")).toHaveLength(2));
    await act(async () => of("save_functions")[1].answer());
    await waitFor(() => expect(of("save_functions")).toHaveLength(3));
    const last = of("save_functions")[2].args as { profileId: string; functions: CreatorFunction[] };
    expect(last.profileId).toBe("p1");
    expect(last.functions[0].name).toBe("Second");
  });

  it("drops the answer of a load overtaken by a profile switch", async () => {
    let releaseP1: (v: unknown) => void = () => {};
    invoke.mockImplementation((cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args, answer: () => {}, fail: () => {} });
      if (cmd === "data_get" && args.key === "creator-functions-p1") return new Promise((r) => (releaseP1 = r));
      if (cmd === "data_get") return Promise.resolve([fn("b")]);
      return Promise.resolve(null);
    });
    const { result, rerender } = mount();
    act(() => result.current.switchingProfile());
    rerender({ ...result.current, profilesLoaded: true, activeProfileId: "p2", activeGame: "custom", online: false, rcon: { host: "h", port: 1, password: "" }, playerId: "", onPlayerIdDetected: vi.fn() });
    await waitFor(() => expect(result.current.functions.map((f) => f.id)).toEqual(["b"]));
    await act(async () => releaseP1([fn("a")]));
    expect(result.current.functions.map((f) => f.id)).toEqual(["b"]);
    expect(result.current.loadedProfileId).toBe("p2");
  });

  it("writes an import with data_set and does not save it again; another profile's list is only written", async () => {
    const { result } = mount();
    await waitFor(() => expect(result.current.loaded).toBe(true));
    const saves = of("save_functions").length;
    act(() => result.current.importFunctions({ functions: [fn("i", { hotkey: "F9" })] }));
    await waitFor(() => expect(of("data_set")).toHaveLength(1));
    expect(of("data_set")[0].args.key).toBe("creator-functions-p1");
    expect(of("save_functions").length).toBe(saves);
    await waitFor(() => expect(hotkeyCalls()).toEqual(["+F9=i"]));

    act(() => result.current.importFunctions({ profileId: "p9", functions: [fn("j", { hotkey: "F10" })] }));
    await waitFor(() => expect(of("data_set")).toHaveLength(2));
    expect(of("data_set")[1].args.key).toBe("creator-functions-p9");
    expect(result.current.functions.map((f) => f.id)).toEqual(["i"]);
    expect(hotkeyCalls()).toEqual(["+F9=i"]);
  });
});

describe("shortcuts", () => {
  it("binds the later of two functions with one shortcut, and the earlier once the later is disabled", async () => {
    store["creator-functions-p1"] = [fn("a", { hotkey: "F1" }), fn("b", { hotkey: "F1" })];
    const { result } = mount();
    await waitFor(() => expect(hotkeyCalls()).toEqual(["+F1=b"]));
    act(() => result.current.updateFunction("b", { enabled: false }));
    await waitFor(() => expect(hotkeyCalls()).toEqual(["+F1=b", "+F1=a"]));
    act(() => result.current.updateFunction("a", { enabled: false }));
    await waitFor(() => expect(hotkeyCalls()).toEqual(["+F1=b", "+F1=a", "-F1"]));
  });

  it("on a profile switch sends every removal before any registration, one after another", async () => {
    store["creator-functions-p1"] = [fn("a", { hotkey: "F1" }), fn("b", { hotkey: "F2" })];
    store["creator-functions-p2"] = [fn("c", { hotkey: "F1" })];
    const { result, rerender } = mount();
    await waitFor(() => expect(hotkeyCalls()).toEqual(["+F1=a", "+F2=b"]));
    holdCmds.add("unregister_profile_hotkey");
    act(() => result.current.switchingProfile());
    rerender({ profilesLoaded: true, activeProfileId: "p2", activeGame: "custom", online: false, rcon: { host: "h", port: 1, password: "" }, playerId: "", onPlayerIdDetected: vi.fn() });
    await waitFor(() => expect(result.current.loadedProfileId).toBe("p2"));
    // The first removal is held: nothing else may be sent before it answers.
    expect(hotkeyCalls().slice(2)).toEqual(["-F1"]);
    holdCmds.clear();
    await act(async () => of("unregister_profile_hotkey")[0].answer());
    await waitFor(() => expect(hotkeyCalls().slice(2)).toEqual(["-F1", "-F2", "+F1=c"]));
  });
});

describe("the live service and host events", () => {
  it("announces only enabled functions, and only while online", async () => {
    store["creator-functions-p1"] = [fn("a"), fn("b", { enabled: false, video: { fileId: "v" } })];
    const { result, rerender } = mount();
    await waitFor(() => expect(result.current.loaded).toBe(true));
    act(() => result.current.updateFunction("a", { name: "x" }));
    await waitFor(() => expect(of("save_functions").length).toBeGreaterThan(1));
    expect(of("set_live_functions")).toHaveLength(0);
    rerender({ profilesLoaded: true, activeProfileId: "p1", activeGame: "custom", online: true, rcon: { host: "h", port: 1, password: "" }, playerId: "", onPlayerIdDetected: vi.fn() });
    await waitFor(() => expect(of("set_live_functions")).toHaveLength(1));
    expect((of("set_live_functions")[0].args.functions as Array<{ id: string }>).map((s) => s.id)).toEqual(["a"]);
    act(() => result.current.updateFunction("a", { enabled: false }));
    await waitFor(() => expect(of("set_live_functions")).toHaveLength(2));
    expect(of("set_live_functions")[1].args.functions).toEqual([]);
  });

  it("runs a fired function with its repeat; ignores unknown and disabled ones", async () => {
    store["creator-functions-p1"] = [fn("a", { actions: [{ value: "rcon:hi" }] }), fn("off", { enabled: false, actions: [{ value: "rcon:no" }] })];
    const { result } = mount();
    await waitFor(() => expect(result.current.loaded).toBe(true));
    act(() => {
      handlers.get("live-action-fire")!({ functionId: "off" });
      handlers.get("live-action-fire")!({ functionId: "nope" });
      handlers.get("live-action-fire")!({ functionId: "a", repeat: 2, uniqueId: "@ana" });
    });
    await waitFor(() => expect(of("execute_action")).toHaveLength(2));
    expect(of("execute_action").map((c) => [(c.args.action as { value: string }).value, c.args.username])).toEqual([
      ["rcon:hi", "ana"],
      ["rcon:hi", "ana"],
    ]);
  });

  it("answers a shortcut with a run as viewer and the video", async () => {
    store["creator-functions-p1"] = [fn("a", { actions: [{ value: "rcon:hi" }], video: { fileId: "vid", separate: true } })];
    const { result } = mount();
    await waitFor(() => expect(result.current.loaded).toBe(true));
    act(() => handlers.get("function-trigger")!({ function_id: "a" }));
    await waitFor(() => expect(of("execute_action")).toHaveLength(1));
    expect(of("execute_action")[0].args).toMatchObject({ username: "viewer", profilePictureUrl: null });
    expect(of("video_test")[0].args).toEqual({ videoId: "vid", fnId: "a", separate: true });
  });

  it("plays the sound at a key pulse of an enabled function with a sound", async () => {
    store["creator-functions-p1"] = [fn("a", { audio: { file: "s.mp3", scope: "profile", volume: 50, overlap: true, repeatMode: "once" } }), fn("b")];
    const { result } = mount();
    await waitFor(() => expect(result.current.loaded).toBe(true));
    act(() => {
      handlers.get("keypress-pulse")!({ functionId: "b", index: 0, count: 1 });
      handlers.get("keypress-pulse")!({ functionId: "a", index: 0, count: 1 });
    });
    await waitFor(() => expect(of("play_audio")).toHaveLength(1));
    expect(of("play_audio")[0].args).toEqual({ filename: "s.mp3", scope: "profile", profileId: "p1", volume: 50, fnId: "a", overlap: true });
  });
});
