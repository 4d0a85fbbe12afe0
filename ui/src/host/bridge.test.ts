// Event subscriptions through the bridge against a scripted host on `document`: a refused subscription
// is tried again with growing pauses until the host accepts it or its listener is dropped.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Answer = { ok: true; value?: unknown } | { ok: false; error: string };
type Call = { cmd: string; args: Record<string, unknown>; answer: (a: Answer) => void };

/** The host side of the bridge: records each call; `reply` answers it at once, or leaves it open. */
function scriptedHost(reply: (call: Call, index: number) => Answer | null) {
  const calls: Call[] = [];
  const onInvoke = (e: Event) => {
    const msg = JSON.parse((e as CustomEvent<string>).detail) as { id: number; cmd: string; args: Record<string, unknown> };
    const call: Call = {
      cmd: msg.cmd,
      args: msg.args,
      answer: (a) => document.dispatchEvent(new CustomEvent("brimo:reply", { detail: JSON.stringify({ id: msg.id, ...a }) })),
    };
    calls.push(call);
    const a = reply(call, calls.filter((c) => c.cmd === call.cmd).length);
    if (a) call.answer(a);
  };
  document.addEventListener("brimo:invoke", onInvoke);
  return {
    calls,
    named: (cmd: string) => calls.filter((c) => c.cmd === cmd),
    emit: (event: string, payload: unknown) =>
      document.dispatchEvent(new CustomEvent("brimo:events", { detail: JSON.stringify([{ event, payload }]) })),
    stop: () => document.removeEventListener("brimo:invoke", onInvoke),
  };
}

const refused: Answer = { ok: false, error: "BRIMO_I18N:refused" };
const accepted: Answer = { ok: true, value: null };
// Refuses the first `n` subscription requests, accepts the rest and every other call.
const refusingFirst = (n: number) => (call: Call, index: number) =>
  call.cmd === "plugin:event|listen" && index <= n ? refused : accepted;

let host: ReturnType<typeof scriptedHost>;
let bridge: typeof import("./bridge");
let api: typeof import("./api");

beforeEach(async () => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.resetModules();
  bridge = await import("./bridge");
  api = await import("./api");
});

afterEach(() => {
  host?.stop();
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("event subscriptions", () => {
  it.each([
    [1, 500],
    [2, 1000],
    [3, 2000],
    [7, 30_000],
    [60, 30_000],
  ])("waits after %i refusals %i ms", (failures, ms) => {
    expect(bridge.listen_retry_delay_ms(failures)).toBe(ms);
  });

  it("tries a refused subscription again with growing pauses until the host accepts it", async () => {
    host = scriptedHost(refusingFirst(3));
    const seen: unknown[] = [];
    let settled = false;
    const pending = api.listen<number>("live-status", (e) => seen.push(e.payload)).then((unlisten) => {
      settled = true;
      return unlisten;
    });
    const requests = () => host.named("plugin:event|listen").length;
    await vi.advanceTimersByTimeAsync(0);
    expect(requests()).toBe(1);
    for (const [pause, expected] of [[500, 2], [1000, 3], [2000, 4]]) {
      await vi.advanceTimersByTimeAsync(pause - 1);
      expect(requests()).toBe(expected - 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(requests()).toBe(expected);
    }
    const unlisten = await pending;
    expect(settled).toBe(true);
    host.emit("live-status", 7);
    expect(seen).toEqual([7]);

    await vi.advanceTimersByTimeAsync(60_000);
    expect(requests()).toBe(4);
    unlisten();
    expect(host.named("plugin:event|unlisten").map((c) => c.args)).toEqual([{ event: "live-status" }]);
  });

  it("a second listener of the event shares the subscription being tried and hears its events", async () => {
    host = scriptedHost(refusingFirst(1));
    const first: unknown[] = [];
    const second: unknown[] = [];
    const a = api.listen("auth-expired", (e) => first.push(e.payload));
    await vi.advanceTimersByTimeAsync(0);
    const b = api.listen("auth-expired", (e) => second.push(e.payload));
    await vi.advanceTimersByTimeAsync(500);
    await Promise.all([a, b]);
    expect(host.named("plugin:event|listen")).toHaveLength(2);
    host.emit("auth-expired", null);
    expect([first, second]).toEqual([[null], [null]]);
  });

  it("stops trying once the component that subscribed is removed", async () => {
    host = scriptedHost(refusingFirst(Infinity));
    const handler = vi.fn();
    const cleanup = api.subscribe("widget-control", handler);
    await vi.advanceTimersByTimeAsync(500);
    expect(host.named("plugin:event|listen")).toHaveLength(2);
    cleanup();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(host.named("plugin:event|listen")).toHaveLength(2);
    expect(host.named("plugin:event|unlisten")).toHaveLength(0);
    host.emit("widget-control", { action: "x" });
    expect(handler).not.toHaveBeenCalled();
  });

  it("a component removed while its subscription is on its way unsubscribes when the host accepts it", async () => {
    host = scriptedHost((call) => (call.cmd === "plugin:event|listen" ? null : accepted));
    const handler = vi.fn();
    const cleanup = api.subscribe("keypress-pulse", handler);
    await vi.advanceTimersByTimeAsync(0);
    cleanup();
    host.named("plugin:event|listen")[0].answer(accepted);
    await vi.advanceTimersByTimeAsync(0);
    expect(host.named("plugin:event|unlisten").map((c) => c.args)).toEqual([{ event: "keypress-pulse" }]);
    host.emit("keypress-pulse", { functionId: "f" });
    expect(handler).not.toHaveBeenCalled();
  });

  it("a component removed after the host accepted unsubscribes at once", async () => {
    host = scriptedHost(refusingFirst(0));
    const handler = vi.fn();
    const cleanup = api.subscribe("live-server", handler);
    await vi.advanceTimersByTimeAsync(0);
    host.emit("live-server", { online: true });
    expect(handler).toHaveBeenCalledWith({ online: true });
    cleanup();
    await vi.advanceTimersByTimeAsync(0);
    expect(host.named("plugin:event|unlisten")).toHaveLength(1);
  });
});
