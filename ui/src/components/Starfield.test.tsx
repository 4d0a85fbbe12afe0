import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { StarfieldBackground } from "./Starfield";
import { FRAME_MS, frames_between, MAX_CATCH_UP_FRAMES, REDRAW_INTERVAL_MS } from "./starfield";
import { on_starfield_tick } from "./starfieldClock";

// 2D contexts that count full redraws (each one starts with a clear) and note when each happened.
function fakeContexts() {
  const draws: Array<{ canvas: number; at: number }> = [];
  let canvases = 0;
  const make = () => {
    const canvas = canvases++;
    return { clearRect: () => void draws.push({ canvas, at: performance.now() }), beginPath() {}, arc() {}, fill() {}, fillStyle: "" };
  };
  return { draws, make };
}

function setHidden(hidden: boolean) {
  Object.defineProperty(document, "visibilityState", { value: hidden ? "hidden" : "visible", configurable: true });
  document.dispatchEvent(new Event("visibilitychange"));
}

// A reduced-motion preference the test can change, told to the page the way a browser tells it.
function reducedMotion(initially: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: initially,
    addEventListener: (_: string, l: () => void) => listeners.add(l),
    removeEventListener: (_: string, l: () => void) => listeners.delete(l),
  };
  vi.spyOn(window, "matchMedia").mockReturnValue(query as unknown as MediaQueryList);
  return (matches: boolean) => {
    query.matches = matches;
    for (const l of [...listeners]) l();
  };
}

const fakeTimers = () =>
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });

describe("StarfieldBackground", () => {
  let ctx: ReturnType<typeof fakeContexts>;
  const clears = () => ctx.draws.length;
  beforeEach(() => {
    fakeTimers();
    ctx = fakeContexts();
    if (typeof window.matchMedia !== "function") window.matchMedia = (() => null) as unknown as typeof window.matchMedia;
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => ctx.make() as unknown as CanvasRenderingContext2D);
  });
  afterEach(() => {
    cleanup();
    setHidden(false);
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it("redraws at the bounded rate, not every display frame", () => {
    render(<StarfieldBackground />);
    const before = clears();
    act(() => vi.advanceTimersByTime(1000));
    const perSecond = clears() - before;
    expect(perSecond).toBeGreaterThan(0);
    expect(perSecond).toBeLessThanOrEqual(Math.ceil(1000 / REDRAW_INTERVAL_MS));
  });

  it("draws nothing while the page is hidden and goes on when it is shown again", () => {
    render(<StarfieldBackground />);
    act(() => setHidden(true));
    const hidden = clears();
    act(() => vi.advanceTimersByTime(5000));
    expect(clears()).toBe(hidden);
    act(() => setHidden(false));
    act(() => vi.advanceTimersByTime(1000));
    expect(clears()).toBeGreaterThan(hidden);
  });

  it("stops when removed", () => {
    const { unmount } = render(<StarfieldBackground />);
    unmount();
    const after = clears();
    act(() => vi.advanceTimersByTime(2000));
    expect(clears()).toBe(after);
  });

  it("redraws every field of the page in the same frame, whenever each was mounted", () => {
    render(<StarfieldBackground density={16} />);
    act(() => vi.advanceTimersByTime(REDRAW_INTERVAL_MS / 2));
    render(<StarfieldBackground density={9} />);
    const mounted = clears();
    act(() => vi.advanceTimersByTime(2000));
    const ticks = ctx.draws.slice(mounted);
    const frames = new Set(ticks.map((d) => d.at));
    expect(ticks.length).toBeGreaterThan(2);
    expect(ticks.length).toBe(2 * frames.size);
  });

  it("with reduced motion draws the field once, and animates it as soon as the preference is dropped", () => {
    const prefer = reducedMotion(true);
    render(<StarfieldBackground />);
    expect(clears()).toBe(1);
    act(() => vi.advanceTimersByTime(2000));
    expect(clears()).toBe(1);
    act(() => prefer(false));
    act(() => vi.advanceTimersByTime(1000));
    expect(clears()).toBeGreaterThan(2);
    act(() => prefer(true));
    const still = clears();
    act(() => vi.advanceTimersByTime(2000));
    expect(clears()).toBe(still);
  });
});

describe("the starfield clock", () => {
  beforeEach(fakeTimers);
  afterEach(() => vi.useRealTimers());

  // The ticks come a little later than the interval (at the next display frame); the motion handed
  // out still matches the time gone by, 60 frames a second.
  it("hands out the frames of the time gone by, whatever the timer's lateness", () => {
    const start = performance.now();
    let frames = 0;
    let last = start;
    const stop = on_starfield_tick((n) => {
      frames += n;
      last = performance.now();
    });
    vi.advanceTimersByTime(60_000);
    stop();
    expect(last - start).toBeGreaterThan(59_000);
    expect(Math.abs(frames - (last - start) / FRAME_MS)).toBeLessThanOrEqual(1);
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
