import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../host/api", () => ({ invoke: vi.fn() }));
const { SensitiveValue, TriggerIcon } = await import("./shared");

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function setClipboard(writeText: (text: string) => Promise<void>) {
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
}

describe("SensitiveValue", () => {
  it("reveals on the eye button and hides again when the window loses focus", () => {
    render(<SensitiveValue value="secret@example.com" label="account email" />);
    const eye = screen.getByRole("button", { name: "Show account email" });
    expect(eye.getAttribute("title")).toBe("Show");
    fireEvent.click(eye);
    expect(screen.getByRole("button", { name: "Hide account email" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByText("secret@example.com").className).toContain("is-revealed");
    act(() => {
      window.dispatchEvent(new Event("blur"));
    });
    expect(screen.getByText("secret@example.com").className).toContain("is-hidden");
  });

  it("copies the value and shows the copied label for 1.8 s", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    setClipboard(writeText);
    render(<SensitiveValue value="k-123" copyable />);
    const copy = screen.getByRole("button", { name: "Copy sensitive value" });
    await act(async () => {
      fireEvent.click(copy);
    });
    expect(writeText).toHaveBeenCalledWith("k-123");
    expect(copy.textContent).toBe("✓ Copied");
    act(() => {
      vi.advanceTimersByTime(1800);
    });
    expect(copy.textContent).toBe("Copy");
  });

  it.each([
    ["an empty value", "", () => Promise.resolve()],
    ["a refused clipboard", "v", () => Promise.reject(new Error("denied"))],
  ])("changes nothing for %s", async (_name, value, write) => {
    const writeText = vi.fn(write);
    setClipboard(writeText);
    render(<SensitiveValue value={value} copyable />);
    const copy = screen.getByRole("button", { name: "Copy sensitive value" });
    await act(async () => {
      fireEvent.click(copy);
    });
    expect(copy.textContent).toBe("Copy");
    expect(writeText).toHaveBeenCalledTimes(value ? 1 : 0);
    if (!value) expect(screen.getByText("—")).toBeTruthy();
  });
});

describe("TriggerIcon", () => {
  it.each([
    ["follow", "♥+", "tone-green"],
    ["like", "♡", "tone-rose"],
    ["gift", "✦", "tone-gold"],
    ["share", "↗", "tone-violet"],
    ["chat", "»", "tone-blue"],
    ["none", "⌨", "tone-muted"],
    ["constructor", "?", "tone-muted"],
  ])("%s", (type, glyph, tone) => {
    const { container } = render(<TriggerIcon type={type} />);
    const icon = container.querySelector(".trigger-icon")!;
    expect(icon.textContent).toBe(glyph);
    expect(icon.className).toContain(tone);
  });
});
