import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { StarfieldBackground } from "./Starfield";
import { frames_between, MAX_CATCH_UP_FRAMES, REDRAW_INTERVAL_MS } from "./starfield";

// A 2D context that counts full redraws (each one starts with a clear).
function fakeContext() {
  const ctx = { clears: 0, clearRect: () => void ctx.clears++, beginPath() {}, arc() {}, fill() {}, fillStyle: "" };
  return ctx;
}

function setHidden(hidden: boolean) {
  Object.defineProperty(document, "visibilityState", { value: hidden ? "hidden" : "visible", configurable: true });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("StarfieldBackground", () => {
  let ctx: ReturnType<typeof fakeContext>;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
    ctx = fakeContext();
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(ctx as unknown as CanvasRenderingContext2D);
  });
  afterEach(() => {
    cleanup();
    setHidden(false);
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it("redraws at the bounded rate, not every display frame", () => {
    render(<StarfieldBackground />);
    const before = ctx.clears;
    act(() => vi.advanceTimersByTime(1000));
    const perSecond = ctx.clears - before;
    expect(perSecond).toBeGreaterThan(0);
    expect(perSecond).toBeLessThanOrEqual(Math.ceil(1000 / REDRAW_INTERVAL_MS));
  });

  it("draws nothing while the page is hidden and goes on when it is shown again", () => {
    render(<StarfieldBackground />);
    act(() => setHidden(true));
    const hidden = ctx.clears;
    act(() => vi.advanceTimersByTime(5000));
    expect(ctx.clears).toBe(hidden);
    act(() => setHidden(false));
    act(() => vi.advanceTimersByTime(1000));
    expect(ctx.clears).toBeGreaterThan(hidden);
  });

  it("stops when removed", () => {
    const { unmount } = render(<StarfieldBackground />);
    unmount();
    const after = ctx.clears;
    act(() => vi.advanceTimersByTime(2000));
    expect(ctx.clears).toBe(after);
  });
});

describe("frames_between", () => {
  it.each([
    [0, 0, 0],
    [0, 100, 6],
    [100, 0, 0],
    [0, 60_000, MAX_CATCH_UP_FRAMES],
  ])("from %d ms to %d ms stands for %d frames", (from, to, frames) => {
    expect(frames_between(from, to)).toBe(frames);
  });
});
