import { describe, expect, it } from "vitest";
import { normalize_installed } from "./installed";
import { normalize_live_status, window_title } from "./liveStatus";
import { active_profile_from } from "./profiles";
import { escape_html, global_error_text } from "./globalError";
import { MAIN_ENTRIES, with_headings } from "./tabs";

describe("shell models", () => {
  it.each([
    [true, 1234, "Brimo Live  •  👁 1,234"],
    [true, 0, "Brimo Live  •  👁 0"],
    [true, null, "Brimo Live"],
    [true, 2_147_483_648, "Brimo Live"],
    [true, -1, "Brimo Live"],
    [false, 10, "Brimo Live"],
  ])("title while connected=%j with %j viewers", (connected, count, expected) => {
    expect(window_title(connected, count)).toBe(expected);
  });

  it("normalises a live status", () => {
    expect(normalize_live_status({ connected: 1, provider: "", username: "", viewerCount: "12", lastError: "" })).toEqual({
      connected: true, connecting: false, provider: "-", username: null, roomId: null, viewerCount: 12, lastError: null,
    });
    expect(normalize_live_status("junk").viewerCount).toBeNull();
    expect(normalize_live_status({ viewerCount: 3.5 }).viewerCount).toBeNull();
  });

  it("reduces the installed list to one entry per id", () => {
    expect(
      normalize_installed([{ id: "a", version: "1.2.3" }, "b", { id: " ", version: "1.0.0" }, { id: "a", version: "01.2.3" }, 7, { id: "c", version: "2.0" }]),
    ).toEqual([
      { id: "a", version: "0.0.0" },
      { id: "b", version: "0.0.0" },
      { id: "c", version: "0.0.0" },
    ]);
    expect(normalize_installed({ id: "a" })).toEqual([]);
  });

  it.each([
    ["an active id outside the list", { list: [{ id: "p1", game: "Minecraft" }], activeId: "gone" }, { activeId: "gone", game: "Minecraft" }],
    ["the active entry", { list: [{ id: "p1", game: "A" }, { id: "p2", game: "B" }], activeId: "p2" }, { activeId: "p2", game: "B" }],
    ["no active id", { list: [{ id: "p1" }] }, { activeId: null, game: "custom" }],
    ["nothing stored", null, { activeId: null, game: null }],
  ])("profiles with %s", (_name, stored, expected) => {
    expect(active_profile_from(stored)).toEqual(expected);
  });

  it("escapes every character that could open markup", () => {
    expect(escape_html(`<a href="x">'&'</a>`)).toBe("&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  });

  it.each([
    ["an error", new Error("boom"), "boom"],
    ["a rejection reason", { reason: new Error("inner") }, "inner"],
    ["a text", "plain", "plain"],
    ["a coded message", 'BRIMO_I18N:{"kind":"brimo.ui-message","schemaVersion":1,"code":"rust.auth.required","params":{},"fallback":"x"}', "Your session has expired. Sign in again."],
    ["nothing", undefined, "Unknown error."],
  ])("global error text of %s", (_name, value, expected) => {
    expect(global_error_text(value)).toBe(expected);
  });

  it("opens a section heading only where the section changes", () => {
    expect(with_headings(MAIN_ENTRIES).map((e) => (e.heading ? e.heading.label + ">" : "") + e.entry.tab)).toEqual([
      "Live>live", "Profile>profile", "creator", "Tools>overlays", "tabelas", "System>storage", "settings",
    ]);
  });
});
