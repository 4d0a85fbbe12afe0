// "video_upload" in the real app: the file is picked in the app's real GTK open dialog (driven with
// xdotool as a user would), streamed to the live stand-in, and arrives there byte for byte.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { withApp } from "../lib/app.mjs";
import { automationSupport } from "../lib/paths.mjs";
import { haveServices, startServices } from "../lib/services.mjs";

const run = promisify(execFile);
const support = automationSupport();
const skip = !support.ok ? support.reason : !haveServices() ? "no stand-in services" : false;
const TITLE = "Choose a video";

test("a video picked in the open dialog reaches the service with its bytes", { skip, timeout: 300_000 }, async (t) => {
  const services = await startServices();
  const live = services.env.BRIMO_LIVE_SERVER_URL;
  try {
    await withApp(t, { env: services.env, name: "video-upload" }, async (app) => {
      await app.invoke("auth_login", { email: services.demo.email, password: services.demo.password });
      const file = path.join(app.profile.root, "Stream Intro.MP4");
      const bytes = Buffer.alloc(300_000);
      for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 131 + 7) & 0xff;
      writeFileSync(file, bytes);

      const uploading = app.call("video_upload", { dialogTitle: TITLE, filterName: "Videos" }, { timeoutMs: 120_000 });
      await run("xdotool", ["search", "--sync", "--onlyvisible", "--name", `^${TITLE}$`, "windowfocus", "--sync", "%1", "sleep", "1"], {
        env: app.env,
        timeout: 60_000,
      });
      await run("xdotool", ["key", "ctrl+l", "sleep", "1", "type", "--delay", "30", file], { env: app.env, timeout: 60_000 });
      await run("xdotool", ["sleep", "0.3", "key", "Return"], { env: app.env, timeout: 60_000 });
      const done = await uploading;
      assert.ok(done.reply?.ok, JSON.stringify(done));
      const video = done.reply.value;
      assert.equal(video.ext, ".mp4");
      assert.equal(video.sizeBytes, bytes.length);
      assert.equal(video.displayName, null);

      const received = await (await fetch(`${live}/__control/requests`)).json();
      const upload = received.find((r) => r.method === "POST" && r.path === "/api/uploads");
      assert.ok(upload, "the stand-in received the upload");
      assert.equal(upload.url, "/api/uploads?filename=Stream%20Intro.MP4");
      assert.equal(upload.bodySha256, createHash("sha256").update(bytes).digest("hex"));
      assert.equal(upload.chunked, true);

      const listed = await app.invoke("video_list", {});
      assert.ok(listed.some((v) => v.id === video.id), "the new video is listed");
      assert.equal(await app.invoke("upload_in_progress", {}), null);
    });
  } finally {
    await services.stop();
  }
});
