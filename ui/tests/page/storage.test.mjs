// The Storage page in Debian's Chromium against the scripted fake host.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { hostCalls, hostEmit, hostRelease, hostSetAnswer, uiMessageError } from "../fake-host/index.mjs";
import { pageSuite } from "../support/suite.mjs";

const suite = pageSuite();

const USER = { id: "u-1", email: "streamer@example.com", name: "Streamer" };
const ITEMS = [
  { id: "v1", kind: "video", filename: "clip.final.mp4", displayName: "", ext: "mp4", sizeBytes: 1536, thumbnailUrl: "", previewUrl: "" },
  { id: "i1", kind: "image", filename: "logo.png", displayName: "Logo", ext: ".png", sizeBytes: 3 * 1024 ** 3, thumbnailUrl: "", previewUrl: "" },
  { id: "i2", kind: "image", filename: "frame.gif", displayName: "", ext: "gif", sizeBytes: 10, thumbnailUrl: "", previewUrl: "" },
];
const USAGE = { usedBytes: 512 * 1024 * 1024, quotaBytes: 2 * 1024 ** 3, maxUploadBytes: 50 * 1024 * 1024 };

async function withStorage(answers, body, { online = true } = {}) {
  const all = {
    auth_boot: { value: USER },
    live_status: online ? { value: { connected: false } } : { hold: true },
    storage_list: { value: ITEMS },
    video_usage: { value: USAGE },
    ...answers,
  };
  const session = await suite.open({ answers: all });
  try {
    const { page } = session;
    await page.evaluate(() => {
      window.__storageChanged = 0;
      window.addEventListener("brimo-cloud-storage-changed", () => window.__storageChanged++);
    });
    await page.locator('.nav-item[data-tab="storage"]').click();
    await page.locator(".storage-page").waitFor();
    await body(page);
    assert.deepEqual(session.policyViolations(), [], "policy violations in the console");
    assert.deepEqual(session.pageErrors, [], "uncaught page errors");
  } finally {
    await session.close();
  }
}

const until = (page, fn, arg) => page.waitForFunction(fn, arg ?? null);
const countOf = (page, cmd, n) => until(page, ([c, k]) => window.__fakeHost.callsOf(c).filter((x) => x.outcome).length >= k, [cmd, n]);
const card = (page, id) => page.locator(`.storage-card[data-id="${id}"]`);
const names = (page) => page.locator(".storage-card .storage-name").allTextContents();

describe("the list", () => {
  it("shows usage, sizes and kinds, and filters with counts over all items", async () => {
    await withStorage({}, async (page) => {
      await card(page, "v1").waitFor();
      assert.deepEqual(await names(page), ["clip.final.mp4", "Logo", "frame.gif"]);
      assert.equal(await page.locator(".panel-title").count(), 1);
      assert.equal(await page.locator(".storage-usage-value").textContent(), "512.0 MB / 2.00 GB");
      assert.equal(await page.locator(".storage-usage [role=progressbar]").getAttribute("aria-valuenow"), "25");
      assert.equal(await page.locator(".storage-max").textContent(), "Maximum per upload: 50.0 MB");
      assert.equal(await card(page, "v1").locator(".storage-meta").textContent(), "1.5 KB · MP4");
      assert.equal(await card(page, "i1").locator(".storage-meta").textContent(), "3.00 GB · PNG");
      assert.equal(await card(page, "i1").locator(".storage-kind").textContent(), "Image");

      const tabs = page.getByRole("tablist", { name: "Storage filters" }).getByRole("tab");
      assert.deepEqual(await tabs.allTextContents(), ["All 3", "Images 2", "Videos 1"]);
      await page.getByRole("tab", { name: /Images/ }).click();
      assert.deepEqual(await names(page), ["Logo", "frame.gif"]);
      assert.equal(await page.getByRole("tab", { name: /Images/ }).getAttribute("aria-selected"), "true");
      // Counts stay those of the whole list.
      assert.deepEqual(await tabs.allTextContents(), ["All 3", "Images 2", "Videos 1"]);
      await page.getByRole("tab", { name: /Videos/ }).click();
      assert.deepEqual(await names(page), ["clip.final.mp4"]);
    });
  });

  it("a usage answer without a quota shows a dash and an empty bar; an empty list shows the empty state", async () => {
    await withStorage({ storage_list: { value: { not: "a list" } }, video_usage: { value: { usedBytes: 2048 } } }, async (page) => {
      await page.locator(".storage-usage").waitFor();
      assert.equal(await page.locator(".storage-usage-value").textContent(), "2.0 KB / —");
      assert.equal(await page.locator(".storage-usage [role=progressbar]").getAttribute("aria-valuenow"), "0");
      assert.equal(await page.locator(".storage-max").textContent(), "Maximum per upload: —");
      await page.getByText("No files here yet").waitFor();
    });
  });

  it("a failed load shows the host's translated message, or the page's own", async () => {
    await withStorage({ video_usage: { error: uiMessageError("rust.storage.serverUnavailable", "x") } }, async (page) => {
      await page.getByRole("alert").getByText("The Brimo server is unavailable.").waitFor();
    });
    await withStorage({ storage_list: { error: "socket closed" } }, async (page) => {
      await page.getByRole("alert").getByText("Could not load cloud storage.").waitFor();
    });
  });

  it("offline: no list is asked for, uploads are disabled and the notice shows; going online loads", async () => {
    await withStorage(
      {},
      async (page) => {
        await hostEmit(page, "live-server", { online: false });
        await page.getByText("The server is offline. Connect it to access cloud storage.").waitFor();
        for (const name of ["Upload video", "Upload image"]) assert.equal(await page.getByRole("button", { name }).isDisabled(), true);
        assert.equal((await hostCalls(page, "storage_list")).length, 0);
        await page.getByText("No files here yet").waitFor();
        await hostEmit(page, "live-server", { online: true });
        await card(page, "v1").waitFor();
        assert.equal(await page.getByText("The server is offline.", { exact: false }).count(), 0);
        // Going offline again keeps what the list showed.
        await hostEmit(page, "live-server", { online: false });
        await page.getByText("The server is offline.", { exact: false }).waitFor();
        assert.equal(await page.locator(".storage-card").count(), 3);
        assert.equal((await hostCalls(page, "storage_list")).length, 1);
      },
      { online: false },
    );
  });
});

describe("uploads", () => {
  it("an image upload disables both buttons, then reloads and announces the change", async () => {
    await withStorage({ image_upload: { hold: true } }, async (page) => {
      await card(page, "v1").waitFor();
      await page.getByRole("button", { name: "Upload image" }).click();
      await countOf(page, "storage_list", 1);
      await until(page, () => window.__fakeHost.heldCount("image_upload") === 1);
      for (const name of ["Upload video", "Upload image"]) assert.equal(await page.getByRole("button", { name }).isDisabled(), true);
      const [call] = await hostCalls(page, "image_upload");
      assert.deepEqual(call.args, { dialogTitle: "Select an image", filterName: "Images" });
      await hostEmit(page, "upload-progress", { filename: "big.png", percent: 40, sentBytes: 4 * 1048576, totalBytes: 10 * 1048576 });
      await page.locator(".upload-progress").getByText("big.png").waitFor();
      await page.locator(".upload-progress").getByText("4.0 MB / 10.0 MB").waitFor();
      await hostRelease(page, "image_upload", { value: null });
      await countOf(page, "storage_list", 2);
      await until(page, () => window.__storageChanged === 1);
      assert.equal(await page.getByRole("button", { name: "Upload image" }).isDisabled(), false);
    });
  });

  for (const [title, error, shown] of [
    ["a cancelled picker is silent", "cancelled", null],
    ["a failure shows the page's message", "HTTP 500", "Could not upload this file."],
    ["a failure carrying a message shows it", uiMessageError("rust.storage.uploadLimitExceeded", "x"), "The image exceeds your upload or storage limit."],
  ]) {
    it(`video upload: ${title}`, async () => {
      await withStorage({ video_upload: { error } }, async (page) => {
        await card(page, "v1").waitFor();
        await page.getByRole("button", { name: "Upload video" }).click();
        await countOf(page, "video_upload", 1);
        const [call] = await hostCalls(page, "video_upload");
        assert.deepEqual(call.args, { dialogTitle: "Select a video", filterName: "Videos" });
        await until(page, () => !document.querySelector(".storage-actions button").disabled);
        if (shown) await page.getByRole("alert").getByText(shown).waitFor();
        else assert.equal(await page.getByRole("alert").count(), 0);
        assert.equal(await page.evaluate(() => window.__storageChanged), 0);
        assert.equal((await hostCalls(page, "storage_list")).length, 1);
      });
    });
  }
});

describe("rename and remove", () => {
  it("renames with the extension dropped, Escape cancels, Enter saves the trimmed name", async () => {
    await withStorage({}, async (page) => {
      await card(page, "v1").getByRole("button", { name: "Rename" }).click();
      const field = page.getByRole("textbox", { name: "New file name" });
      assert.equal(await field.inputValue(), "clip.final");
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "New file name");
      assert.equal(await card(page, "i1").getByRole("button", { name: "Remove" }).isDisabled(), true, "other cards wait for the rename");
      await field.press("Escape");
      assert.equal(await field.count(), 0);

      await card(page, "i1").getByRole("button", { name: "Rename" }).click();
      assert.equal(await field.inputValue(), "Logo");
      await field.fill("   ");
      assert.equal(await card(page, "i1").getByRole("button", { name: "Save" }).isDisabled(), true);
      await field.fill("  New logo  ");
      await field.press("Enter");
      await countOf(page, "video_rename", 1);
      assert.deepEqual((await hostCalls(page, "video_rename"))[0].args, { videoId: "i1", displayName: "New logo" });
      await countOf(page, "storage_list", 2);
      await until(page, () => window.__storageChanged === 1);
      assert.equal(await field.count(), 0);
    });
  });

  it("a failed rename keeps the field open with the error", async () => {
    await withStorage({ video_rename: { error: "nope" } }, async (page) => {
      await card(page, "v1").getByRole("button", { name: "Rename" }).click();
      await page.getByRole("textbox", { name: "New file name" }).fill("x");
      await card(page, "v1").getByRole("button", { name: "Save" }).click();
      await page.getByRole("alert").getByText("Could not rename this file.").waitFor();
      assert.equal(await page.getByRole("textbox", { name: "New file name" }).inputValue(), "x");
      assert.equal(await page.evaluate(() => window.__storageChanged), 0);
    });
  });

  it("removes an image through video_delete after the confirmation; a refusal sends nothing", async () => {
    await withStorage({}, async (page) => {
      const questions = [];
      let accept = false;
      page.on("dialog", (d) => {
        questions.push(d.message());
        void (accept ? d.accept() : d.dismiss());
      });
      await card(page, "i2").getByRole("button", { name: "Remove" }).click();
      assert.equal((await hostCalls(page, "video_delete")).length, 0);
      accept = true;
      await card(page, "i2").getByRole("button", { name: "Remove" }).click();
      await countOf(page, "video_delete", 1);
      assert.deepEqual((await hostCalls(page, "video_delete"))[0].args, { videoId: "i2" });
      assert.equal(questions[1], "Delete frame.gif? Widgets or functions using this file will no longer be able to display it.");
      await countOf(page, "storage_list", 2);
      await until(page, () => window.__storageChanged === 1);
      await hostSetAnswer(page, "video_delete", { error: "gone" });
      await card(page, "i1").getByRole("button", { name: "Remove" }).click();
      await page.getByRole("alert").getByText("Could not delete this file.").waitFor();
      assert.equal(questions[2], "Delete Logo? Widgets or functions using this file will no longer be able to display it.");
    });
  });
});
