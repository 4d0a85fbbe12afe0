import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const { invoke } = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock("../host/api", () => ({ invoke }));

import { new_function, type CreatorFunction, type FunctionAction } from "./functions";
import { run_actions, run_function, type RunContext } from "./runner";

const RCON = { host: "127.0.0.1", port: 32330, password: "pw", steamId: "" };

type Sent = { cmd: string; at: number; args: Record<string, unknown> };
let sent: Sent[];
let failWith: ((cmd: string, args: Record<string, unknown>, n: number) => unknown) | null;

beforeEach(() => {
  vi.useFakeTimers();
  sent = [];
  failWith = null;
  invoke.mockReset();
  invoke.mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
    sent.push({ cmd, at: Date.now(), args });
    const failure = failWith?.(cmd, args, sent.filter((s) => s.cmd === cmd).length);
    if (failure !== undefined) throw failure;
    if (cmd === "rcon_first_player_id") return "76561198000000001";
    if (cmd === "roblox_create_session") return { code: "RBX1" };
    return null;
  });
});
afterEach(() => vi.useRealTimers());

const values = () => sent.filter((s) => s.cmd === "execute_action").map((s) => (s.args.action as FunctionAction).value);
const gaps = () => {
  const at = sent.filter((s) => s.cmd === "execute_action").map((s) => s.at);
  return at.slice(1).map((t, i) => t - at[i]);
};

function context(over: Partial<RunContext> = {}): RunContext {
  return {
    gameId: "custom", profileId: "p1", rconConfig: RCON, actionPayload: null, categories: [],
    roblox: { session: null }, onPlayerIdDetected: vi.fn(), ...over,
  };
}

function fn(actions: FunctionAction[], audio: Partial<CreatorFunction["audio"]> = {}): CreatorFunction {
  return { ...new_function(), id: "fn-1", actions, audio: { file: "boom.mp3", scope: "global", volume: 80, overlap: false, repeatMode: "once", ...audio } };
}

describe("run_actions", () => {
  it.each([
    ["rcon:say hello{value:3}", 3],
    ["rcon:say hello{value:500}", 200],
    ["rcon:say hello{value:0}", 1],
  ])("sends %j %j times, 40 ms apart, without the suffix", async (value, n) => {
    const run = run_actions([{ value }], "ana", RCON, null, null);
    await vi.runAllTimersAsync();
    await run;
    expect(values()).toEqual(Array(n).fill("rcon:say hello"));
    expect(new Set(gaps())).toEqual(new Set(n > 1 ? [40] : []));
  });

  it("waits each action's delay, but not after the last", async () => {
    const run = run_actions([{ value: "a", delayAfter: 0.5 }, { value: "b", delayAfter: 2 }], "ana", RCON, null, null);
    await vi.runAllTimersAsync();
    await run;
    expect(gaps()).toEqual([500]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("stops the pass at the first failing send", async () => {
    failWith = (cmd, _args, n) => (cmd === "execute_action" && n === 2 ? "boom" : undefined);
    const run = run_actions([{ value: "a{value:3}" }, { value: "b" }], "ana", RCON, null, null);
    const outcome = expect(run).rejects.toBe("boom");
    await vi.runAllTimersAsync();
    await outcome;
    expect(values()).toEqual(["a", "a"]);
  });

  it("overlaps Roblox sends and fails after all of them with the first failure in send order", async () => {
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    invoke.mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
      sent.push({ cmd, at: Date.now(), args });
      const n = sent.filter((s) => s.cmd === cmd).length;
      await gate; // no answer until every send has started
      if (n === 2) throw "second";
      if (n === 3) throw "third";
      return null;
    });
    const run = run_actions([{ value: "roblox:jump{value:4}" }, { value: "rcon:after" }], "ana", RCON, null, { code: "c" });
    const outcome = expect(run).rejects.toBe("second");
    await vi.advanceTimersByTimeAsync(200);
    expect(values()).toEqual(Array(4).fill("roblox:jump"));
    expect(gaps()).toEqual([40, 40, 40]);
    release();
    await outcome;
    expect(values()).not.toContain("rcon:after");
  });

  it("asks the server for a player when {steamid} is needed, stores it and uses it", async () => {
    const detected = vi.fn(() => {
      throw new Error("ignored");
    });
    await run_actions([{ value: "rcon:give {steamid} 1" }], "ana", RCON, detected, null);
    expect(sent.map((s) => s.cmd)).toEqual(["rcon_first_player_id", "execute_action"]);
    expect(detected).toHaveBeenCalledWith("76561198000000001");
    expect(sent[1].args.rconConfig).toMatchObject({ steamId: "76561198000000001" });
  });

  it("fails before any action when no player can be found", async () => {
    failWith = (cmd) => (cmd === "rcon_first_player_id" ? "rust.rcon.noPlayers" : undefined);
    await expect(run_actions([{ value: "rcon:give {steamid}" }], "ana", RCON, null, null)).rejects.toBe("rust.rcon.noPlayers");
    expect(values()).toEqual([]);
  });

  it("adds the key pulse to key presses that play the sound at every press, and the test picture", async () => {
    await run_actions([{ value: "keypress:F5*3", audioEachPress: true }, { value: "keypress:F6" }], "BrimoTest", RCON, null, null, {
      functionId: "fn-1",
      testProfileImage: true,
    });
    const actions = sent.map((s) => s.args.action as FunctionAction);
    expect(actions[0].keyPulse).toEqual({ functionId: "fn-1" });
    expect(actions[1].keyPulse).toBeUndefined();
    expect(sent[0].args).toMatchObject({ username: "BrimoTest", profilePictureUrl: "brimo-test://profile-image", robloxConfig: null, actionPayload: null });
  });

  it("sends the GTA V text style only with items that take it", async () => {
    const categories = [
      { id: "peds", urlPattern: "gta:ped {id}", supportsGtaTextStyle: true, items: [{ id: "cop" }] },
      { id: "cars", urlPattern: "gta:car {id}", items: [{ id: "taxi" }] },
    ];
    const style = { font: 3, color: "#12ab34", size: 2 };
    await run_actions([{ value: "gta:ped cop" }, { value: "gta:car taxi", gameTextStyle: style }], "ana", RCON, null, null, { gameId: "GTAV", categories });
    const actions = sent.map((s) => s.args.action as FunctionAction);
    expect(actions[0].gameTextStyle).toEqual({ font: 7, color: "#FFFFFF", size: 1 });
    expect("gameTextStyle" in actions[1]).toBe(false);
  });
});

describe("run_function", () => {
  it("runs every pass in a row and starts the sound after each", async () => {
    const run = run_function(fn([{ value: "a", delayAfter: 1 }, { value: "b" }]), { uniqueId: "ana" }, 3, context());
    await vi.runAllTimersAsync();
    await run;
    expect(sent.map((s) => (s.cmd === "execute_action" ? (s.args.action as FunctionAction).value : s.cmd))).toEqual([
      "a", "b", "play_audio", "a", "b", "play_audio", "a", "b", "play_audio",
    ]);
    expect(sent[2].args).toEqual({ filename: "boom.mp3", scope: "global", profileId: "p1", volume: 80, fnId: "fn-1", overlap: false });
    expect(sent[0].args.username).toBe("ana");
  });

  it("plays the sound of a pass whose action failed, and the next pass runs", async () => {
    failWith = (cmd, _args, n) => (cmd === "execute_action" && n === 1 ? "down" : undefined);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const run = run_function(fn([{ value: "a" }, { value: "b" }]), null, 2, context());
    await vi.runAllTimersAsync();
    await run;
    expect(sent.map((s) => (s.cmd === "execute_action" ? (s.args.action as FunctionAction).value : s.cmd))).toEqual([
      "a", "play_audio", "a", "b", "play_audio",
    ]);
    error.mockRestore();
  });

  it("plays no sound after the actions when a key press plays it at every press", async () => {
    await run_function(fn([{ value: "keypress:F5", audioEachPress: true }]), null, 1, context());
    expect(sent.map((s) => s.cmd)).toEqual(["execute_action"]);
  });

  it("creates the Roblox session once and keeps it", async () => {
    const ctx = context();
    await run_function(fn([{ value: "roblox:jump" }], { file: "" }), null, 1, ctx);
    await run_function(fn([{ value: "roblox:jump" }], { file: "" }), null, 1, ctx);
    expect(sent.filter((s) => s.cmd === "roblox_create_session")).toHaveLength(1);
    expect(sent.filter((s) => s.cmd === "execute_action").map((s) => s.args.robloxConfig)).toEqual([{ code: "RBX1" }, { code: "RBX1" }]);
  });

  it.each([[0], [-2], [undefined], ["x"]])("a repeat of %j runs once", async (repeat) => {
    await run_function(fn([{ value: "a" }], { file: "" }), null, repeat, context());
    expect(values()).toEqual(["a"]);
  });
});
