import { afterEach, describe, expect, it } from "vitest";
import { FRAME_EVENT, HOSTED_CLASS, fill_of, frame_text, hand_over, withdraw, type FieldFrame } from "./starfieldBackdrop";

const particle = { x: 20, y: 10, r: 2, vx: 0.01, vy: -0.1, base: 0.4, twinkle: 0.005, phase: 1.5, color: "33, 214, 245" };
const field = (over: Partial<FieldFrame> = {}): FieldFrame => ({
  box: { x: 248, y: 0, width: 800, height: 600 },
  fill: fill_of("", ""),
  particles: [particle],
  width: 1600,
  height: 1200,
  ratio: 2,
  animated: false,
  ...over,
});

describe("fill_of", () => {
  it.each([
    ["none", "rgba(0, 0, 0, 0)", { kind: 0, stops: [] }],
    [
      "radial-gradient(circle at 30% 20%, rgb(20, 26, 42) 0%, rgb(8, 10, 15) 60%)",
      "rgba(0, 0, 0, 0)",
      { kind: 2, cx: 0.3, cy: 0.2, stops: [{ offset: 0, rgba: [20, 26, 42, 1] }, { offset: 0.6, rgba: [8, 10, 15, 1] }] },
    ],
    [
      "linear-gradient(rgb(13, 17, 25), rgb(8, 10, 15))",
      "rgba(0, 0, 0, 0)",
      { kind: 1, stops: [{ offset: 0, rgba: [13, 17, 25, 1] }, { offset: 1, rgba: [8, 10, 15, 1] }] },
    ],
    ["linear-gradient(180deg, rgb(13, 17, 25), rgba(8, 10, 15, 0.5))", "", { kind: 1, stops: [{ offset: 0 }, { offset: 1, rgba: [8, 10, 15, 0.5] }] }],
    // Directions the host does not paint fall back to the plain colour.
    ["linear-gradient(90deg, rgb(13, 17, 25), rgb(8, 10, 15))", "rgb(1, 2, 3)", { kind: 1, stops: [{ offset: 0, rgba: [1, 2, 3, 1] }] }],
  ])("%s over %s", (image, color, expected) => {
    expect(fill_of(image, color)).toMatchObject(expected);
  });
});

describe("frame_text", () => {
  it("puts each field's box, fill, motion and particles in the order the host reads them", () => {
    const fill = fill_of("linear-gradient(rgb(13, 17, 25), rgb(8, 10, 15))", "");
    expect(frame_text([field({ fill, animated: true })]).split(",")).toEqual(
      ["1", "248", "0", "800", "600", "1", "0.5", "0.5", "2"]
        .concat(["0", "13", "17", "25", "1", "1", "8", "10", "15", "1"])
        .concat(["1", "2", "1600", "1200", "1"])
        .concat(["20", "10", "2", "0.01", "-0.1", "0.4", "0.005", "1.5", "33", "214", "245"]),
    );
    expect(frame_text([])).toBe("0");
  });
});

describe("handing fields to the host", () => {
  afterEach(() => document.documentElement.classList.remove(HOSTED_CLASS));
  const flush = () => new Promise<void>((resolve) => queueMicrotask(resolve));

  it("sends the fields of one tick in one message, and hides the page's own drawing only when the host takes it", async () => {
    const sent: string[] = [];
    let take = true;
    const listener = (e: Event) => {
      sent.push((e as CustomEvent<string>).detail);
      if (take) e.preventDefault();
    };
    document.addEventListener(FRAME_EVENT, listener);
    const a = {};
    const b = {};
    hand_over(a, field());
    hand_over(b, field({ particles: [] }));
    await flush();
    expect(sent).toHaveLength(1);
    expect(sent[0].startsWith("2,")).toBe(true);
    expect(document.documentElement.classList.contains(HOSTED_CLASS)).toBe(true);

    take = false;
    hand_over(a, field());
    await flush();
    expect(document.documentElement.classList.contains(HOSTED_CLASS)).toBe(false);

    withdraw(a);
    withdraw(b);
    await flush();
    expect(sent.at(-1)).toBe("0");
    document.removeEventListener(FRAME_EVENT, listener);
  });
});
