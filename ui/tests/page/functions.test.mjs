// The Functions page and its dialogs in Debian's Chromium against the scripted fake host; every edit
// is checked in what the page hands "save_functions".
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { hostCalls, hostEmit, hostRelease } from "../fake-host/index.mjs";
import { pageSuite } from "../support/suite.mjs";

const suite = pageSuite();

const USER = { id: "u-1", email: "streamer@example.com", name: "Streamer" };
const GIFTS = [
  { id: 5655, name: "Rose", diamond_count: 1 },
  { id: 6064, name: "GG", diamond_count: 100 },
  { giftId: "7934", giftName: "Lion", diamondCount: 100 },
  { id: 8000, name: "Universe", diamond_count: 34999 },
];

const fn = (id, over = {}) => ({
  id, enabled: true, name: id, nameMode: "custom", hotkey: "",
  trigger: { type: "follow" }, actions: [], audio: { file: "", scope: "global", volume: 80, overlap: false, repeatMode: "once" }, video: { fileId: "" },
  ...over,
});

async function withFunctions(list, body, { answers = {}, store = {}, options, clock = false } = {}) {
  const session = await suite.open(
    { answers: { auth_boot: { value: USER }, fetch_gifts: { value: GIFTS }, ...answers }, store: { "creator-functions-default": list, ...store } },
    options,
  );
  const { page } = session;
  try {
    await page.locator('.nav-item[data-tab="creator"]').click();
    if (list.length) await page.locator(".fn-row-grid[data-fn-id]").first().waitFor();
    if (clock) await page.clock.install();
    await body(page, session);
    assert.deepEqual(session.pageErrors, [], "uncaught page errors");
  } finally {
    await session.close();
  }
}

/** The functions of the last save once it satisfies `check`. */
async function savedWhen(page, check) {
  const handle = await page.waitForFunction(
    (src) => {
      const saves = window.__fakeHost.callsOf("save_functions");
      const last = saves[saves.length - 1];
      return last && new Function("list", "return (" + src + ")(list)")(last.args.functions) ? JSON.stringify(last.args.functions) : false;
    },
    check.toString(),
  );
  return JSON.parse(await handle.jsonValue());
}

const row = (page, id) => page.locator(`.fn-row-grid[data-fn-id="${id}"]`);
const dialog = (page) => page.locator(".fn-dialog");

describe("function table", () => {
  it("adds, duplicates, renames, toggles and deletes functions, counting the enabled ones", async () => {
    await withFunctions([fn("fn-a")], async (page) => {
      await page.getByRole("button", { name: "+ New Function" }).click();
      await page.getByRole("button", { name: "Duplicate complete function" }).first().click();
      let list = await savedWhen(page, (l) => l.length === 3);
      assert.equal(list[1].name, "fn-a (copy)");
      await row(page, list[2].id).getByLabel("Function", { exact: true }).fill("  ");
      list = await savedWhen(page, (l) => l[2].nameMode === "generated");
      await row(page, "fn-a").locator(".toggle-switch").click();
      await savedWhen(page, (l) => l[0].enabled === false);
      await page.locator(".fn-count-badge", { hasText: "2 actions" }).waitFor();
      await row(page, "fn-a").getByRole("button", { name: "Delete" }).click();
      list = await savedWhen(page, (l) => l.length === 2);
      assert.ok(!list.some((f) => f.id === "fn-a"));
    });
  });

  it("labels triggers and warns of a gift that left the catalogue", async () => {
    const list = [
      fn("like", { trigger: { type: "like" } }),
      fn("chat", { trigger: { type: "chat", chatCommand: "!dance" } }),
      fn("gone", { trigger: { type: "gift", giftId: "99" } }),
      fn("rose", { trigger: { type: "gift", giftId: "5655" } }),
    ];
    await withFunctions(list, async (page) => {
      await row(page, "rose").locator(".fn-trigger-label", { hasText: "Rose" }).waitFor();
      const labels = await page.locator(".fn-trigger-label").allTextContents();
      assert.deepEqual(labels, ["10× Likes", "!dance", "Gift #99", "Rose"]);
      assert.equal(await row(page, "gone").locator(".fn-warning").textContent(), "⚠ Gift removed");
      assert.equal(await row(page, "rose").locator(".fn-warning").count(), 0);
    });
  });

  it("shows no missing-gift warning while the catalogue failed, and the picker shows the failure", async () => {
    await withFunctions([fn("gone", { trigger: { type: "gift", giftId: "99" } })], async (page) => {
      await row(page, "gone").locator(".fn-trigger-label", { hasText: "Gift #99" }).waitFor();
      assert.equal(await page.locator(".fn-warning").count(), 0);
      await row(page, "gone").getByRole("button", { name: "Edit" }).first().click();
      await dialog(page).getByText("Could not load the gift list: Could not load the gift catalog.").waitFor();
    }, { answers: { fetch_gifts: { value: { not: "a list" } } } });
  });
  it("renames the first action from the row: Enter commits, Escape does not, blank restores the generated name", async () => {
    await withFunctions([fn("fn-a", { actions: [{ value: "rcon:say hi", label: "Say" }] })], async (page) => {
      const rename = () => row(page, "fn-a").getByRole("button", { name: "Rename event" }).click();
      const field = row(page, "fn-a").getByLabel("Rename event");
      await rename();
      await field.fill("  Hello chat ");
      await field.press("Enter");
      let [saved] = await savedWhen(page, (l) => l[0].actions[0].nameCustom === true);
      assert.equal(saved.actions[0].label, "Hello chat");
      await rename();
      await field.fill("Ignored");
      await field.press("Escape");
      await rename();
      await field.fill(" ");
      await field.blur();
      [saved] = await savedWhen(page, (l) => l[0].actions[0].nameCustom === false);
      assert.equal(saved.actions[0].label, "Hello chat");
      const saves = await hostCalls(page, "save_functions");
      assert.ok(!saves.some((c) => c.args.functions[0].actions[0].label === "Ignored"));
    });
  });
});

describe("trigger editor", () => {
  it("stores at least 1 in every count field and saves only on Save", async () => {
    await withFunctions([fn("fn-a")], async (page) => {
      const open = () => row(page, "fn-a").getByRole("button", { name: "Edit" }).first().click();
      await open();
      await dialog(page).getByRole("tab", { name: "Likes" }).click();
      await dialog(page).getByLabel("Number of likes").fill("0");
      await dialog(page).getByText("Combines everyone's likes up to 1, then resets.").waitFor();
      await dialog(page).getByLabel("Number of likes").fill("");
      await dialog(page).getByLabel("Number of likes").pressSequentially("25");
      await dialog(page).getByText("Combines everyone's likes up to 25, then resets.").waitFor();
      await dialog(page).getByRole("button", { name: "Cancel" }).click();
      await open();
      for (const [tab, field, typed] of [["Likes", "Number of likes", ""], ["Share", "Number of shares", "-4"], ["Chat", "Number of commands", "0"]]) {
        await dialog(page).getByRole("tab", { name: tab }).click();
        await dialog(page).getByLabel(field).fill(typed);
      }
      await dialog(page).getByLabel("Chat command").fill("!dance");
      await dialog(page).getByLabel("Anti-spam per viewer").check({ force: true });
      await dialog(page).getByLabel("Minimum interval per viewer (seconds)").fill("0");
      await dialog(page).getByRole("button", { name: "Save" }).click();
      const [saved] = await savedWhen(page, (l) => l[0].trigger.type === "chat");
      assert.deepEqual(
        { likeCount: saved.trigger.likeCount, shareCount: saved.trigger.shareCount, chatCount: saved.trigger.chatCount, antiSpam: saved.trigger.antiSpam, antiSpamSec: saved.trigger.antiSpamSec, chatCommand: saved.trigger.chatCommand },
        { likeCount: 1, shareCount: 1, chatCount: 1, antiSpam: true, antiSpamSec: 1, chatCommand: "!dance" },
      );
      assert.equal(await row(page, "fn-a").locator(".fn-trigger-label").textContent(), "!dance");
    });
  });

  it("filters gifts by name and coins and picks one", async () => {
    await withFunctions([fn("fn-a")], async (page) => {
      await row(page, "fn-a").getByRole("button", { name: "Edit" }).first().click();
      await dialog(page).getByRole("tab", { name: "Gift" }).click();
      const names = () => dialog(page).locator(".gift-tile .gift-name").allTextContents();
      await dialog(page).locator(".gift-tile").first().waitFor();
      assert.deepEqual(await names(), ["Rose", "GG", "Lion", "Universe"]);
      await dialog(page).getByLabel("Minimum").fill("100");
      await dialog(page).getByLabel("Maximum").fill("100");
      assert.deepEqual(await names(), ["GG", "Lion"]);
      await dialog(page).getByLabel("Minimum").fill("-5");
      assert.equal(await dialog(page).getByLabel("Minimum").inputValue(), "0");
      await dialog(page).getByLabel("Maximum").fill("12.7");
      assert.equal(await dialog(page).getByLabel("Maximum").inputValue(), "12");
      await dialog(page).getByLabel("Clear coin filter").click();
      await dialog(page).getByLabel("Search gifts...").fill(" LI ");
      assert.deepEqual(await names(), ["Lion"]);
      await dialog(page).locator(".gift-tile", { hasText: "Lion" }).click();
      await dialog(page).getByRole("button", { name: "Save" }).click();
      const [saved] = await savedWhen(page, (l) => l[0].trigger.type === "gift");
      assert.equal(saved.trigger.giftId, "7934");
    });
  });
});

describe("shortcut field", () => {
  it("ignores a bare modifier and records what the host's hotkey thread names", async () => {
    await withFunctions([fn("fn-a")], async (page) => {
      const field = row(page, "fn-a").locator(".hotkey-button");
      for (const [keys, text] of [[["ArrowRight"], "→"], [["Control+Shift+KeyA"], "Ctrl+Shift+A"], [["Shift", "F9"], "F9"]]) {
        await field.click();
        for (const k of keys) await page.keyboard.press(k);
        await savedWhen(page, new Function("l", `return l[0].hotkey === ${JSON.stringify(text)}`));
      }
      await row(page, "fn-a").getByRole("button", { name: "Remove" }).click();
      await savedWhen(page, (l) => l[0].hotkey === "");
    });
  });
});

describe("action sequence", () => {
  it("builds a key press, a keyboard GIF and a custom action with quantity and wait", async () => {
    const storage = { value: { items: [{ id: "g1", kind: "image", ext: "gif", filename: "boom.gif", previewUrl: "data:," }, { id: "p1", kind: "image", ext: "png", filename: "x.png" }] } };
    await withFunctions([fn("fn-a")], async (page) => {
      await row(page, "fn-a").locator(".fn-cell-event").getByRole("button", { name: "Edit" }).click();
      await dialog(page).getByText("No actions. Click Add action below.").waitFor();

      await dialog(page).getByRole("button", { name: "+ Add action" }).click();
      await dialog(page).getByRole("tab", { name: /^Keyboard 1/ }).click();
      await dialog(page).locator(".ee-pick").click();
      await dialog(page).getByRole("button", { name: "Confirm" }).click();
      await dialog(page).getByText("Choose or record a main key.").waitFor();
      await dialog(page).getByLabel("Ctrl").check();
      await dialog(page).getByLabel("Shift").check();
      await dialog(page).getByRole("button", { name: /Main key/ }).click();
      await page.getByRole("option", { name: "F5", exact: true }).click();
      await dialog(page).getByLabel("Hold for (ms)").fill("100");
      await dialog(page).getByLabel("Hold for (ms)").pressSequentially("x");
      await dialog(page).getByLabel("Repeat (times)").fill("5");
      await dialog(page).getByLabel("Pause between presses (ms)").fill("200");
      assert.equal(await dialog(page).getByTestId("key-preview").textContent(), "Ctrl+Shift+F5 · hold 100ms · ×5 every 200ms");
      await dialog(page).getByRole("button", { name: "Confirm" }).click();

      await dialog(page).getByRole("button", { name: "+ Add action" }).click();
      await dialog(page).getByRole("tab", { name: /Keyboard \+ GIF/ }).click();
      await dialog(page).locator(".ee-pick").click();
      await dialog(page).getByRole("button", { name: "🎯 Record key live" }).click();
      await page.keyboard.press("Pause");
      await dialog(page).getByText("Key not supported, choose another.").waitFor();
      await dialog(page).getByRole("button", { name: "🎯 Record key live" }).click();
      await page.keyboard.press("Shift+ArrowUp");
      await dialog(page).getByLabel("Repeat (times)").fill("3");
      await dialog(page).getByRole("button", { name: "Confirm" }).click();
      await dialog(page).locator(".gif-tile", { hasText: "boom.gif" }).click();
      assert.equal(await dialog(page).locator(".gif-tile").count(), 1);
      assert.equal(await dialog(page).getByLabel("Visible for (seconds)").inputValue(), "0.3");
      await dialog(page).getByLabel("OBS source").selectOption("4");
      assert.match(await dialog(page).getByLabel("OBS Browser Source URL").inputValue(), /\/widget\/key-gif\?uid=u-1&slot=4$/);
      await dialog(page).getByRole("button", { name: "Confirm" }).click();

      await dialog(page).getByRole("button", { name: "+ Add action" }).click();
      await dialog(page).getByRole("tab", { name: "Custom" }).click();
      await dialog(page).getByLabel("URL / Webhook / Action").fill("rcon:say hi");
      await dialog(page).getByRole("button", { name: "Save" }).click();
      const cards = dialog(page).getByTestId("sequence-card");
      assert.equal(await cards.count(), 3);
      assert.equal(await cards.nth(0).locator('input[type="number"]').count(), 0, "key presses have no quantity");
      await cards.nth(2).getByLabel("Quantity: sends this action this many times").fill("");
      await cards.nth(2).getByLabel("Quantity: sends this action this many times").pressSequentially("13");
      await dialog(page).locator(".sequence-wait input").first().pressSequentially("1.5");
      await dialog(page).locator(".sequence-wait input").nth(1).fill("-1");
      await dialog(page).getByRole("button", { name: "Save" }).click();

      const [saved] = await savedWhen(page, (l) => l[0].actions.length === 3);
      const [key, gif, custom] = saved.actions;
      assert.deepEqual([key.value, key.label, key.delayAfter, key.src], ["keypress:Ctrl+Shift+F5@100*5:200", "⌨ Ctrl+Shift+F5 (100ms) ×5/200ms", 1.5, { cat: "Keyboard", item: "" }]);
      assert.equal(gif.value, "keypress:Shift+Up*3");
      assert.equal(gif.delayAfter, 0);
      // 3 presses of 48 ms, plus 100 ms, below the 300 ms floor.
      assert.deepEqual(gif.gifEffect, { fileId: "g1", durationMs: 300, durationMode: "auto", playMode: "sequence", sourceSlot: 4 });
      assert.equal(custom.value, "rcon:say hi{value:13}");

      // Quantity 1 removes the suffix again.
      await row(page, "fn-a").locator(".fn-cell-event").getByRole("button", { name: "Edit" }).click();
      await dialog(page).getByTestId("sequence-card").nth(2).getByLabel("Quantity: sends this action this many times").fill("1");
      await dialog(page).getByRole("button", { name: "Save" }).click();
      await savedWhen(page, (l) => l[0].actions[2].value === "rcon:say hi");
    }, { answers: { storage_list: storage } });
  });

  it("edits a key press in place, keeping its wait, and reads an existing text back", async () => {
    const actions = [{ value: "keypress:win+control+a", label: "old", delayAfter: 2 }, { value: "rcon:x", delayAfter: 0 }];
    await withFunctions([fn("fn-a", { actions })], async (page) => {
      await row(page, "fn-a").locator(".fn-cell-event").getByRole("button", { name: "Edit" }).click();
      await dialog(page).getByTestId("sequence-card").first().getByRole("button", { name: "Edit this action's settings" }).click();
      assert.equal(await dialog(page).getByTestId("key-preview").textContent(), "Ctrl+Meta+a");
      await dialog(page).getByRole("button", { name: "Confirm" }).click();
      await dialog(page).getByRole("button", { name: "Save" }).click();
      const [saved] = await savedWhen(page, (l) => l[0].actions[0].label === "⌨ Ctrl+Meta+a");
      assert.deepEqual([saved.actions[0].value, saved.actions[0].delayAfter], ["keypress:Ctrl+Meta+a", 2]);
    });
  });
});

describe("catalogue actions", () => {
  const preset = {
    give: {
      label: "Give",
      urlPattern: "rcon:give {id} {choice} {value}",
      needsInput: { type: "choice", choices: [{ id: "me", label: "Me" }, { id: "all", label: "Everyone" }], min: 1, max: 64, defaultValue: 8 },
      items: [{ id: "diamond", label: "Diamond" }],
    },
    mobs: { label: "Mobs", urlPattern: "rcon:summon {id}", items: [{ id: "zombie", label: "Zombie" }, { id: "creeper", label: "Creeper" }] },
    enemies: {
      label: "Enemies",
      urlPattern: "re4:spawn {id} {quantity} {distance}",
      needsInput: { type: "re4-spawn", colors: [{ id: "white", label: "White" }, { id: "red", label: "Red" }] },
      items: [{ id: "ganado", label: "Ganado", weapons: [{ id: "axe", label: "Axe" }] }],
    },
    dinos: { label: "Dinos", wildPattern: "cheat summon {id} {level}", tamedPattern: "cheat tamed {id} {level}", needsInput: { type: "ark-spawn" }, items: [{ id: "Rex", label: "Rex" }] },
  };
  const answers = { games_catalog: { value: { games: [{ id: "G", label: "Game" }], updated: [], errors: [], offline: false } }, game_preset: { value: preset } };
  const store = { profiles: { activeId: "default", list: [{ id: "default", game: "G" }] } };

  it("picks a plain item at once and an item with options through its options, keeping the quantity on an options edit", async () => {
    await withFunctions([fn("fn-a")], async (page) => {
      const open = () => row(page, "fn-a").locator(".fn-cell-event").getByRole("button", { name: "Edit" }).click();
      await open();
      await dialog(page).getByRole("button", { name: "+ Add action" }).click();
      await dialog(page).getByRole("tab", { name: /^All/ }).click();
      await dialog(page).getByLabel("Search everything...").fill("zomb");
      await dialog(page).locator(".ee-pick", { hasText: "Zombie" }).click();
      await dialog(page).getByRole("button", { name: "+ Add action" }).click();
      await dialog(page).locator(".ee-pick", { hasText: "Diamond" }).click();
      await dialog(page).getByLabel("Option").selectOption("all");
      await dialog(page).getByLabel("Value").fill("0");
      await dialog(page).getByRole("button", { name: "Confirm" }).click();
      await dialog(page).getByTestId("sequence-card").nth(1).getByLabel("Quantity: sends this action this many times").fill("4");
      await dialog(page).getByRole("button", { name: "Save" }).click();
      let [saved] = await savedWhen(page, (l) => l[0].actions.length === 2);
      assert.deepEqual(saved.actions.map((a) => [a.value, a.src]), [
        ["rcon:summon zombie", { cat: "mobs", item: "zombie" }],
        ["rcon:give diamond all 1{value:4}", { cat: "give", item: "diamond", params: { choice: "all", value: 1 } }],
      ]);

      await open();
      await dialog(page).getByTestId("sequence-card").nth(1).getByRole("button", { name: "Edit this action's settings" }).click();
      assert.equal(await dialog(page).getByLabel("Option").inputValue(), "all");
      await dialog(page).getByLabel("Value").fill("99");
      await dialog(page).getByRole("button", { name: "Confirm" }).click();
      await dialog(page).getByRole("button", { name: "Save" }).click();
      [saved] = await savedWhen(page, (l) => l[0].actions[1].value.includes(" 64"));
      assert.equal(saved.actions[1].value, "rcon:give diamond all 64{value:4}");
    }, { answers, store });
  });

  const spawns = [
    ["Ganado", async (d) => {
      await d.getByLabel("Quantity").fill("50");
      await d.getByLabel("Spawn distance").fill("-3");
      await d.getByLabel("Enemy weapon").selectOption("axe");
      await d.getByLabel("Name size").fill("31");
      await d.getByLabel("Name color").selectOption("red");
      await d.getByLabel("Vertical offset").fill("-500");
    }, "re4:spawn ganado 20 0:axe?nameplate=1&size=30&color=red&y=-300"],
    ["Ganado", async (d) => {
      await d.locator(".fn-switch-line .toggle-switch").click();
    }, "re4:spawn ganado 1 3?nameplate=0"],
    ["Rex", async (d) => {
      await d.getByLabel("Level").fill("300");
      await d.locator(".fn-switch-line .toggle-switch").click();
      await d.getByText("Tamed (on your team)", { exact: true }).waitFor();
    }, "cheat tamed Rex 200"],
  ];
  for (const [name, fill, value] of spawns) it(`confirms the spawn options of ${name} with their clamps: ${value}`, async () => {
    await withFunctions([fn("fn-a")], async (page) => {
      await row(page, "fn-a").locator(".fn-cell-event").getByRole("button", { name: "Edit" }).click();
      await dialog(page).getByRole("button", { name: "+ Add action" }).click();
      await dialog(page).locator(".ee-pick", { hasText: name }).click();
      await fill(dialog(page));
      await dialog(page).getByRole("button", { name: "Confirm" }).click();
      await dialog(page).getByRole("button", { name: "Save" }).click();
      const [saved] = await savedWhen(page, (l) => l[0].actions.length === 1);
      assert.equal(saved.actions[0].value, value);
    }, { answers, store });
  });
});

describe("keyboard GIF", () => {
  it("uploads a GIF into the library and chooses it; a non-GIF upload fails and a closed file dialog says nothing", async () => {
    const uploads = [{ error: "cancelled" }, { value: { id: "p9", kind: "image", ext: "png", filename: "x.png" } }, { value: { id: "g2", kind: "image", ext: "gif", filename: "new.gif" } }];
    await withFunctions([fn("fn-a")], async (page) => {
      await page.evaluate(() => window.addEventListener("brimo-cloud-storage-changed", () => (window.__storageChanged = (window.__storageChanged ?? 0) + 1)));
      await row(page, "fn-a").locator(".fn-cell-event").getByRole("button", { name: "Edit" }).click();
      await dialog(page).getByRole("button", { name: "+ Add action" }).click();
      await dialog(page).getByRole("tab", { name: /Keyboard \+ GIF/ }).click();
      await dialog(page).locator(".ee-pick").click();
      await dialog(page).getByRole("button", { name: /Main key/ }).click();
      await page.getByRole("option", { name: "Space", exact: true }).click();
      await dialog(page).getByRole("button", { name: "Confirm" }).click();
      await dialog(page).getByText("Could not load GIFs from Storage.").waitFor();
      const upload = dialog(page).getByRole("button", { name: "Upload GIF" });
      await upload.click();
      await upload.waitFor();
      assert.equal(await dialog(page).locator(".form-error").count(), 0);
      await upload.click();
      await dialog(page).getByText("Could not upload this GIF.").waitFor();
      await upload.click();
      await dialog(page).locator(".gif-tile.selected", { hasText: "new.gif" }).waitFor();
      await dialog(page).getByLabel("Visible for (seconds)").fill("0");
      assert.equal(await dialog(page).getByRole("button", { name: "Use automatic" }).count(), 1);
      await dialog(page).getByRole("button", { name: "Confirm" }).click();
      await dialog(page).getByRole("button", { name: "Save" }).click();
      const [saved] = await savedWhen(page, (l) => l[0].actions.length === 1);
      assert.deepEqual(saved.actions[0].gifEffect, { fileId: "g2", durationMs: 1200, durationMode: "manual", playMode: "sequence", sourceSlot: 1 });
      assert.equal(await page.evaluate(() => window.__storageChanged), 1);
      assert.deepEqual((await hostCalls(page, "image_upload"))[0].args, { dialogTitle: "Select a GIF", filterName: "GIF files", gifOnly: true });
    }, { answers: { storage_list: { error: "offline" }, image_upload: uploads } });
  });
});

describe("reordering", () => {
  const ids = (l) => l.map((f) => f.id).join(",");
  // Records the slides the rows start, whatever their state when the test looks.
  const recordSlides = (page) =>
    page.evaluate(() => {
      const animate = Element.prototype.animate;
      window.__slides = [];
      Element.prototype.animate = function (keys, options) {
        window.__slides.push(options);
        return animate.call(this, keys, options);
      };
    });
  const slides = (page) => page.evaluate(() => window.__slides);
  it("moves a function by keyboard, never past either end", async () => {
    await withFunctions([fn("a"), fn("b"), fn("c")], async (page) => {
      await recordSlides(page);
      await row(page, "a").getByRole("button", { name: "Drag to reorder" }).press("ArrowUp");
      await row(page, "c").getByRole("button", { name: "Drag to reorder" }).press("ArrowDown");
      await row(page, "a").getByRole("button", { name: "Drag to reorder" }).press("ArrowDown");
      const list = await savedWhen(page, (l) => l[0].id === "b");
      assert.equal(ids(list), "b,a,c");
      const saves = await hostCalls(page, "save_functions");
      assert.ok(saves.every((s) => ["a,b,c", "b,a,c"].includes(ids(s.args.functions))), "the end moves changed nothing");
      assert.deepEqual((await slides(page))[0], { duration: 190, easing: "cubic-bezier(0.22, 1, 0.36, 1)" }, "the rows slide");
    });
  });

  it("moves rows without sliding when the system asks for reduced motion", async () => {
    await withFunctions([fn("a"), fn("b")], async (page) => {
      await page.emulateMedia({ reducedMotion: "reduce" });
      await recordSlides(page);
      await row(page, "a").getByRole("button", { name: "Drag to reorder" }).press("ArrowDown");
      await savedWhen(page, (l) => l[0].id === "b");
      await page.locator(".fn-row-grid[data-fn-id]").first().and(row(page, "b")).waitFor();
      assert.deepEqual(await slides(page), []);
    });
  });

  it("moves a function by dragging its handle below the next row's middle", async () => {
    await withFunctions([fn("a"), fn("b"), fn("c")], async (page) => {
      const handle = await row(page, "a").getByRole("button", { name: "Drag to reorder" }).boundingBox();
      const target = await row(page, "c").boundingBox();
      await page.mouse.move(handle.x + 5, handle.y + 5);
      await page.mouse.down();
      await page.mouse.move(handle.x + 5, target.y + target.height * 0.75, { steps: 8 });
      await page.mouse.up();
      const list = await savedWhen(page, (l) => l[2].id === "a");
      assert.equal(ids(list), "b,c,a");
    });
  });
});

describe("test button", () => {
  it("counts down before a key press, runs sound, video and actions together, then shows OK", async () => {
    const f = fn("fn-a", { actions: [{ value: "keypress:F9" }], audio: { file: "boom.mp3", scope: "profile", volume: 120, overlap: true, repeatMode: "once" }, video: { fileId: "v1", separate: true } });
    await withFunctions([f], async (page) => {
      const button = row(page, "fn-a").locator(".fn-test");
      assert.equal(await button.getAttribute("title"), "Waits 3 seconds before pressing the key so you can return to the game");
      await button.click();
      assert.equal(await button.textContent(), "3…");
      await page.clock.runFor(1000);
      assert.equal(await button.textContent(), "2…");
      await page.clock.runFor(1000);
      assert.equal(await button.textContent(), "1…");
      assert.equal((await hostCalls(page, "execute_action")).length, 0);
      await page.clock.runFor(1000);
      await button.getByText("✓ OK").waitFor();
      const calls = await hostCalls(page);
      assert.deepEqual(calls.find((c) => c.cmd === "play_audio").args, { filename: "boom.mp3", scope: "profile", profileId: "default", volume: 120, fnId: "fn-a", overlap: true });
      assert.deepEqual(calls.find((c) => c.cmd === "video_test").args, { videoId: "v1", fnId: "fn-a", separate: true });
      assert.equal(calls.find((c) => c.cmd === "execute_action").args.username, "BrimoTest");
      await page.clock.runFor(2000);
      await button.getByText("Test").waitFor();
    }, { clock: true });
  });

  it("shows the error state for 3 s when the actions fail, and cannot test an empty function", async () => {
    await withFunctions([fn("fn-a", { actions: [{ value: "rcon:x" }] }), fn("empty")], async (page) => {
      assert.equal(await row(page, "empty").locator(".fn-test").isDisabled(), true);
      await row(page, "fn-a").locator(".fn-test").click();
      await row(page, "fn-a").locator(".fn-test", { hasText: "✗ Error" }).waitFor();
      await page.clock.runFor(3000);
      await row(page, "fn-a").locator(".fn-test", { hasText: "Test" }).waitFor();
    }, { answers: { execute_action: { error: "boom" } }, clock: true });
  });
});

describe("sound", () => {
  it("imports, renames and deletes library sounds; deleting the chosen one leaves the function without sound", async () => {
    const lists = [{ value: [{ filename: "boom.mp3", size_kb: 12 }] }, { value: [{ filename: "boom.mp3", size_kb: 12 }, { filename: "new.wav", size_kb: 5 }] }];
    await withFunctions([fn("fn-a", { audio: { file: "boom.mp3", scope: "global", volume: 250, overlap: false, repeatMode: "once" } })], async (page) => {
      await row(page, "fn-a").getByRole("button", { name: "Audio" }).click();
      assert.equal(await dialog(page).locator(".volume-slider").inputValue(), "109");
      await dialog(page).getByRole("button", { name: "Import file" }).click();
      await dialog(page).locator(".fn-list-entry.selected", { hasText: "new.wav" }).waitFor();
      const boom = dialog(page).locator(".fn-list-entry", { hasText: "boom.mp3" });
      await boom.getByRole("button", { name: "Rename" }).click();
      const field = dialog(page).locator('input[aria-label="Rename"]');
      assert.equal(await field.inputValue(), "boom");
      await field.fill("  ");
      await field.press("Enter");
      await boom.getByRole("button", { name: "Rename" }).click();
      await field.fill(" bang ");
      await field.press("Escape");
      await dialog(page).locator(".fn-list-entry", { hasText: "new.wav" }).getByRole("button", { name: "Remove" }).click();
      await dialog(page).getByRole("button", { name: "Save without audio" }).click();
      const [saved] = await savedWhen(page, (l) => l[0].audio.file === "");
      assert.equal(saved.audio.volume, 250);
      const calls = await hostCalls(page);
      assert.deepEqual(calls.find((c) => c.cmd === "import_audio").args, { scope: "global", profileId: "default", dialogTitle: "Select an audio file", filterName: "Audio files" });
      assert.equal(calls.filter((c) => c.cmd === "rename_audio").length, 0, "blank and cancelled renames send nothing");
      assert.deepEqual(calls.find((c) => c.cmd === "delete_audio").args, { filename: "new.wav", scope: "global", profileId: "default" });
    }, { answers: { list_audios: lists, import_audio: { value: { filename: "new.wav", size_kb: 5 } } } });
  });

  it("chooses a library sound with the boosted slider and previews it without touching the function's sound", async () => {
    await withFunctions([fn("fn-a")], async (page) => {
      await row(page, "fn-a").getByRole("button", { name: "Audio" }).click();
      await dialog(page).getByText("boom.mp3").click();
      const slider = dialog(page).locator(".volume-slider");
      await slider.fill("104");
      await dialog(page).getByText("Volume — 125%").waitFor();
      await dialog(page).getByRole("button", { name: "Listen" }).first().click();
      const [preview] = await hostCalls(page, "play_audio");
      assert.deepEqual(preview.args, { filename: "boom.mp3", scope: "global", profileId: "default", volume: 125, fnId: "__preview__", overlap: false });
      await dialog(page).getByRole("button", { name: "Save", exact: true }).click();
      const [saved] = await savedWhen(page, (l) => l[0].audio.file === "boom.mp3");
      assert.deepEqual(saved.audio, { file: "boom.mp3", scope: "global", volume: 125, overlap: false, repeatMode: "once" });
      await row(page, "fn-a").getByText("boom.mp3 (Global)").waitFor();
    }, { answers: { list_audios: { value: [{ filename: "boom.mp3", size_kb: 12 }, { filename: "horn.ogg", size_kb: 30 }] } } });
  });

  it("searches the sound site, offers more only after a full page, previews and downloads into the chosen library", async () => {
    const page10 = Array.from({ length: 10 }, (_, i) => ({ name: "Bruh " + i, sound_url: "https://s/" + i + ".mp3" }));
    const page2 = [{ name: "Last", sound_url: "https://s/last.mp3" }];
    await withFunctions([fn("fn-a")], async (page) => {
      await row(page, "fn-a").getByRole("button", { name: "Audio" }).click();
      await dialog(page).getByRole("button", { name: "Search MyInstants" }).click();
      await dialog(page).getByRole("tab", { name: "Current profile" }).click();
      await dialog(page).getByLabel("Search sounds...").fill("  bruh ");
      await dialog(page).getByLabel("Search sounds...").press("Enter");
      await dialog(page).getByRole("button", { name: "Load more" }).click();
      await dialog(page).getByText("Last").waitFor();
      assert.equal(await dialog(page).getByRole("button", { name: "Load more" }).count(), 0);
      assert.deepEqual((await hostCalls(page, "search_myinstants")).map((c) => c.args), [{ query: "bruh", page: 1 }, { query: "bruh", page: 2 }]);
      await dialog(page).getByRole("button", { name: "Listen: Bruh 3" }).click();
      await dialog(page).getByRole("button", { name: "Download" }).first().click();
      await dialog(page).getByRole("button", { name: "Close" }).click();
      await dialog(page).getByRole("tab", { name: "Current profile", selected: true }).waitFor();
      assert.deepEqual((await hostCalls(page, "preview_audio_url"))[0].args, { soundUrl: "https://s/3.mp3" });
      assert.deepEqual((await hostCalls(page, "download_myinstants"))[0].args, { soundUrl: "https://s/0.mp3", scope: "profile", profileId: "default" });
      assert.deepEqual((await hostCalls(page, "list_audios")).at(-1).args, { scope: "profile", profileId: "default" });
    }, { answers: { search_myinstants: [{ value: page10 }, { value: page2 }], list_audios: { value: [] } } });
  });
});

describe("video", () => {
  const VIDEOS = [
    { id: "v1", filename: "cafe.mp4", displayName: "Café", sizeBytes: 3 * 1048576 },
    { id: "v2", filename: "dance.webm", displayName: "", sizeBytes: 1048576 },
  ];
  it("uploads with progress and cancel, searches, renames, tests, deletes and chooses a video", async () => {
    await withFunctions([fn("fn-a", { video: { fileId: "v1" } })], async (page) => {
      await row(page, "fn-a").getByText("Café").waitFor();
      await row(page, "fn-a").getByRole("button", { name: "Video" }).click();
      await dialog(page).getByText("3 MB / 100 MB used · max 50 MB per video").waitFor();
      await dialog(page).getByRole("button", { name: "Upload video" }).click();
      await hostEmit(page, "upload-progress", { filename: "new.mp4", percent: 40, sentBytes: 2 * 1048576, totalBytes: 5 * 1048576 });
      await dialog(page).getByText("2.0 MB / 5.0 MB").waitFor();
      await dialog(page).locator(".upload-progress").getByRole("button", { name: "Cancel" }).click();
      assert.equal((await hostCalls(page, "upload_cancel")).length, 1);
      await hostEmit(page, "upload-progress", null);
      await dialog(page).locator(".upload-progress").waitFor({ state: "detached" });
      await hostRelease(page, "video_upload", { error: "cancelled" });
      await dialog(page).getByRole("button", { name: "Upload video" }).waitFor();
      assert.equal(await dialog(page).locator(".form-error").count(), 0, "a cancelled upload shows nothing");

      await dialog(page).getByLabel("Search videos").fill("cafe");
      await dialog(page).getByText("1 results").waitFor();
      await dialog(page).getByLabel("Clear search").click();

      const entry = dialog(page).locator(".fn-list-entry", { hasText: "dance.webm" });
      await entry.getByRole("button", { name: "Rename" }).click();
      assert.equal(await dialog(page).locator('input[aria-label="Rename"]').inputValue(), "dance");
      await dialog(page).locator('input[aria-label="Rename"]').fill("   ");
      await dialog(page).locator('input[aria-label="Rename"]').press("Enter");
      await entry.getByRole("button", { name: "Rename" }).click();
      await dialog(page).locator('input[aria-label="Rename"]').fill(" Dance ");
      await dialog(page).locator('input[aria-label="Rename"]').press("Enter");
      await entry.getByRole("button", { name: "Test in OBS" }).click();
      page.once("dialog", (d) => d.accept());
      await dialog(page).locator(".fn-list-entry", { hasText: "Café" }).getByRole("button", { name: "Delete" }).click();
      await savedWhen(page, (l) => l[0].video.fileId === "");
      await entry.locator(".fn-entry-main").click();
      await dialog(page).getByLabel("Use a separate widget for this function").check();
      const [saved] = await savedWhen(page, (l) => l[0].video.fileId === "v2" && l[0].video.separate === true);
      assert.equal(saved.id, "fn-a");

      const calls = await hostCalls(page);
      assert.deepEqual(calls.filter((c) => c.cmd === "video_rename").map((c) => c.args), [{ videoId: "v2", displayName: "Dance" }], "a blank name is never sent");
      assert.deepEqual(calls.find((c) => c.cmd === "video_test").args, { videoId: "v2", fnId: "fn-a", separate: false });
      assert.deepEqual(calls.find((c) => c.cmd === "video_delete").args, { videoId: "v1" });
      assert.ok(calls.filter((c) => c.cmd === "video_list").length >= 3, "the list is reloaded after changes");
    }, { answers: { video_list: { value: VIDEOS }, video_usage: { value: { usedBytes: 3 * 1048576, quotaBytes: 100 * 1048576, maxUploadBytes: 50 * 1048576 } }, video_upload: { hold: true } } });
  });
});

describe("player identity", () => {
  it("keeps the connection id masked and read-only until shown, and masks it again when the window loses focus", async () => {
    const store = { profiles: { activeId: "default", list: [{ id: "default", game: "ClashRoyale" }] }, "profile-player-id-default": "abcdef" };
    await withFunctions([], async (page) => {
      const field = page.getByLabel("BrimoRoyale connection ID");
      await page.waitForFunction(() => document.querySelector(".fn-identity input")?.value === "abc" + "•".repeat(12));
      assert.equal(await field.getAttribute("readonly"), "");
      await page.locator(".fn-identity").getByRole("button", { name: "Show" }).click();
      assert.equal(await field.inputValue(), "abcdef");
      await page.evaluate(() => window.dispatchEvent(new Event("blur")));
      await page.waitForFunction(() => document.querySelector(".fn-identity input")?.value.endsWith("•"));
    }, { store });
  });
});
