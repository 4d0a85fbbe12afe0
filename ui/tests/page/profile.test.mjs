// The Profile page in Debian's Chromium against the scripted fake host.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { hostCalls, uiMessageError } from "../fake-host/index.mjs";
import { pageSuite } from "../support/suite.mjs";

const suite = pageSuite();

const USER = { id: "u-1", email: "streamer@example.com", name: "Streamer" };
const FN = { name: "Rain", trigger: { type: "gift", giftId: "5655" }, actions: [{ value: "rcon:say rain" }] };
const CATALOG = {
  games: [
    {
      id: "Minecraft",
      label: "Minecraft",
      kind: "integration",
      presetProfiles: [
        { id: "tnt", label: "TNT Rain", functions: [FN, { ...FN, name: "More" }] },
        { id: "zombies", label: "Zombies", functions: [] },
      ],
    },
    { id: "BrimoArena", label: "Brimo Arena", kind: "playable", presetProfiles: [{ id: "arena", label: "Arena", functions: [] }] },
  ],
};

async function withProfiles(hostConfig, body) {
  const answers = { auth_boot: { value: USER }, games_catalog: { value: CATALOG }, ...hostConfig.answers };
  const session = await suite.open({ ...hostConfig, answers });
  try {
    const { page } = session;
    await page.locator('.nav-item[data-tab="profile"]').click();
    await page.locator(".profile-card").first().waitFor();
    await body(page);
    assert.deepEqual(session.policyViolations(), [], "policy violations in the console");
    assert.deepEqual(session.pageErrors, [], "uncaught page errors");
  } finally {
    await session.close();
  }
}

const until = (page, fn, arg) => page.waitForFunction(fn, arg ?? null);
const saves = async (page) => (await hostCalls(page, "save_profiles")).map((c) => c.args.profiles);
const lastSave = async (page) => (await saves(page)).at(-1);
const untilSaves = (page, n) => until(page, (k) => window.__fakeHost.callsOf("save_profiles").filter((c) => c.outcome).length >= k, n);

describe("loading", () => {
  it("an empty store shows the one default profile and stores it", async () => {
    await withProfiles({}, async (page) => {
      await untilSaves(page, 1);
      assert.deepEqual(await lastSave(page), { list: [{ id: "default", nickname: "Streamer 1", game: "custom" }], activeId: "default" });
      assert.equal(await page.locator(".profile-card.active .profile-name").textContent(), "Streamer 1");
      assert.equal(await page.locator(".profile-remove").count(), 0, "the only profile cannot be removed");
    });
  });

  it("writes a stored list back without shortcuts, the first profile active when the stored one is gone", async () => {
    const profiles = { list: [{ id: "p1", nickname: "Ana", hotkey: "F5" }, { id: "p2", nickname: "Bia", game: "Minecraft" }], activeId: "gone" };
    await withProfiles({ store: { profiles } }, async (page) => {
      await untilSaves(page, 1);
      assert.deepEqual(await lastSave(page), {
        list: [{ id: "p1", nickname: "Ana", game: "custom" }, { id: "p2", nickname: "Bia", game: "Minecraft" }],
        activeId: "p1",
      });
      // The store key is written only through save_profiles.
      assert.equal((await hostCalls(page, "data_set")).filter((c) => c.args.key === "profiles").length, 0);
    });
  });
});

describe("creating", () => {
  it("a blank profile is numbered after the existing ones and becomes active", async () => {
    const list = ["a", "b", "c"].map((id) => ({ id, nickname: id.toUpperCase(), game: "custom" }));
    await withProfiles({ store: { profiles: { list, activeId: "a" } } }, async (page) => {
      await untilSaves(page, 1);
      await page.getByRole("button", { name: "+ New Profile" }).click();
      await page.getByText("Profile created").first().waitFor();
      await untilSaves(page, 2);
      const saved = await lastSave(page);
      assert.equal(saved.list.length, 4);
      assert.equal(saved.list[3].nickname, "Profile 4");
      assert.match(saved.list[3].id, /^profile-\d+$/);
      assert.equal(saved.activeId, saved.list[3].id);
      // The shell loads the new profile's functions.
      await until(page, (k) => window.__fakeHost.callsOf("data_get").some((c) => c.args.key === k), "creator-functions-" + saved.list[3].id);
    });
  });

  it("a preset card copies its functions with ids of their own; a preset without functions writes none", async () => {
    await withProfiles({}, async (page) => {
      await page.locator('.preset-card[title="Create profile: Arena"]').click();
      await untilSaves(page, 2);
      let saved = await lastSave(page);
      assert.deepEqual(saved.list[1], { id: saved.activeId, nickname: "Arena", game: "BrimoArena", presetId: "arena" });
      assert.equal((await hostCalls(page, "data_set")).filter((c) => c.args.key.startsWith("creator-functions-profile-")).length, 0);

      await page.locator('.preset-card[title="Explore Minecraft presets"]').click();
      const dialog = page.getByRole("dialog", { name: /Preset library/ });
      await dialog.getByRole("button", { name: /TNT Rain/ }).click();
      await dialog.getByLabel("New profile name").fill("  My rain  ");
      await dialog.getByRole("button", { name: "Create profile" }).click();
      await dialog.waitFor({ state: "detached" });
      saved = await lastSave(page);
      const created = saved.list.at(-1);
      assert.deepEqual(created, { id: saved.activeId, nickname: "My rain", game: "Minecraft", presetId: "tnt" });
      const write = (await hostCalls(page, "data_set")).find((c) => c.args.key === "creator-functions-" + created.id);
      assert.ok(write, "the preset's functions are written for the new profile");
      assert.equal(write.args.value.length, 2);
      assert.notEqual(write.args.value[0].id, write.args.value[1].id);
      assert.deepEqual(write.args.value.map((f) => f.name), ["", ""]);
      assert.equal(write.args.value[0].trigger.likeCount, 10);
    });
  });
});

describe("editing", () => {
  it("a blank rename changes nothing; a refused save shows why and restores the list", async () => {
    const answers = { save_profiles: [{ value: null }, { error: uiMessageError("rust.store.saveFailed", "The disk is full.") }] };
    await withProfiles({ answers }, async (page) => {
      await untilSaves(page, 1);
      const field = page.getByLabel("Active profile nickname");
      await field.fill("   ");
      await page.getByRole("button", { name: "Save", exact: true }).click();
      assert.equal(await page.getByRole("button", { name: "Save", exact: true }).count(), 1, "Save stays shown");
      assert.equal((await hostCalls(page, "save_profiles")).length, 1);

      await field.fill("Renamed");
      await page.getByRole("button", { name: "Save", exact: true }).click();
      await page.getByText("The disk is full.").waitFor();
      await until(page, () => document.querySelector(".profile-card.active .profile-name")?.textContent === "Streamer 1");
      // The restore is not saved again.
      assert.equal((await hostCalls(page, "save_profiles")).length, 2);
    });
  });

  it("the game picker binds a game (dropping the preset) or a preset, and tells the shell", async () => {
    const profiles = { list: [{ id: "default", nickname: "S", game: "Minecraft", presetId: "tnt" }], activeId: "default" };
    await withProfiles({ store: { profiles } }, async (page) => {
      await untilSaves(page, 1);
      await page.evaluate(() => {
        window.__presetEvents = [];
        window.addEventListener("brimo-profile-preset-change", (e) => window.__presetEvents.push(e.detail));
      });
      await page.locator(".profile-game-field").click();
      const picker = page.getByRole("dialog", { name: "Choose a game" });
      await picker.getByRole("tab", { name: "Games" }).click();
      await picker.getByRole("button", { name: /Brimo Arena/ }).click();
      await picker.waitFor({ state: "detached" });
      await untilSaves(page, 2);
      assert.deepEqual((await lastSave(page)).list[0], { id: "default", nickname: "S", game: "BrimoArena" });

      await page.locator(".profile-game-field").click();
      await picker.getByLabel("Search games and integrations...").fill("zomb");
      await picker.getByRole("button", { name: /Zombies/ }).click();
      await untilSaves(page, 3);
      assert.deepEqual((await lastSave(page)).list[0], { id: "default", nickname: "S", game: "Minecraft", presetId: "zombies" });
      assert.deepEqual(await page.evaluate(() => window.__presetEvents), [
        { profileId: "default", presetId: "" },
        { profileId: "default", presetId: "zombies" },
      ]);
    });
  });
});

describe("removing", () => {
  it("only another profile is removed, its data deleted by the host and no key written after", async () => {
    const profiles = { list: [{ id: "a", nickname: "Ana" }, { id: "b", nickname: "Bia" }], activeId: "a" };
    await withProfiles({ store: { profiles } }, async (page) => {
      await untilSaves(page, 1);
      assert.equal(await page.locator('.profile-card[data-profile="a"] .profile-remove').count(), 0);
      await page.locator('.profile-card[data-profile="b"] .profile-remove').click();
      await page.getByRole("dialog", { name: "Remove profile?" }).getByRole("button", { name: "Remove" }).click();
      await untilSaves(page, 2);
      assert.deepEqual(await lastSave(page), { list: [{ id: "a", nickname: "Ana", game: "custom" }], activeId: "a" });
      await until(page, () => window.__fakeHost.callsOf("delete_profile_data").some((c) => c.outcome));
      assert.deepEqual((await hostCalls(page, "delete_profile_data"))[0].args, { profileId: "b" });
      const afterDelete = (await hostCalls(page)).filter((c) => /^data_(set|delete)$/.test(c.cmd) && String(c.args.key).endsWith("-b"));
      assert.deepEqual(afterDelete, []);
    });
  });
});
