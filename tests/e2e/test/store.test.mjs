// The application store in the real app: the older single data file is moved into the store files at
// the first start, and what the page stores is there again after a restart.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { InvokeError, messageCode, newProfile, withApp } from "../lib/app.mjs";
import { automationSupport } from "../lib/paths.mjs";

const support = automationSupport();
const skip = support.ok ? false : support.reason;
const IDENTIFIER = "com.rivivovevo.vovuvirudirav";

test("the older data file is migrated once and stored values survive a restart", { skip, timeout: 300_000 }, async (t) => {
  const profile = newProfile();
  const dataDir = path.join(profile.data, IDENTIFIER);
  const store = path.join(dataDir, "store");
  const env = { BRIMO_SERVER_URL: "http://127.0.0.1:9" };
  try {
    mkdirSync(dataDir, { recursive: true });
    writeFileSync(
      path.join(dataDir, "brimo-data.json"),
      JSON.stringify({
        profiles: { list: [{ id: "p1", nickname: "Main", game: "minecraft" }], activeId: "p1" },
        "settings-rcon": { port: 25575 },
        "creator-functions-p1": [{ id: "f1", name: "Boom" }],
        "widget-prefs-p2": { w: true },
      }),
    );

    await withApp(t, { env, profile, name: "store-first" }, async (app) => {
      assert.deepEqual(await app.invoke("data_get", { key: "settings-rcon" }), { port: 25575 });
      assert.deepEqual(await app.invoke("data_get", { key: "creator-functions-p1" }), [{ id: "f1", name: "Boom" }]);
      assert.equal(await app.invoke("data_get", { key: "never-stored" }), null);
      assert.equal(await app.invoke("data_set", { key: "table-prefs-p1", value: { b: 1, a: 2 } }), null);
      assert.equal(await app.invoke("data_set", { key: "settings-language", value: "pt-BR" }), null);
      // The profile commands need a session; nobody is signed in here.
      await assert.rejects(
        app.invoke("save_functions", { profileId: "p1", functions: [] }),
        (e) => e instanceof InvokeError && messageCode(e.message) === "rust.auth.required",
      );
    });

    assert.ok(!existsSync(path.join(dataDir, "brimo-data.json")));
    assert.ok(existsSync(path.join(dataDir, "brimo-data.json.migrated")));
    const p1 = JSON.parse(readFileSync(path.join(store, "profiles", "p1.json"), "utf8"));
    assert.deepEqual(p1, { "creator-functions": [{ id: "f1", name: "Boom" }], "table-prefs": { a: 2, b: 1 } });
    assert.deepEqual(JSON.parse(readFileSync(path.join(store, "profiles", "p2.json"), "utf8")), { "widget-prefs": { w: true } });
    assert.equal(JSON.parse(readFileSync(path.join(store, "global.json"), "utf8"))["settings-language"], "pt-BR");

    // An older file put back is not migrated a second time.
    writeFileSync(path.join(dataDir, "brimo-data.json"), JSON.stringify({ "settings-language": "en" }));
    await withApp(t, { env, profile, name: "store-second" }, async (app) => {
      assert.equal(await app.invoke("data_get", { key: "settings-language" }), "pt-BR");
      assert.equal(JSON.stringify(await app.invoke("data_get", { key: "table-prefs-p1" })), '{"a":2,"b":1}');
      assert.equal(await app.invoke("data_delete", { key: "settings-language" }), null);
      assert.equal(await app.invoke("data_get", { key: "settings-language" }), null);
    });
    assert.ok(existsSync(path.join(dataDir, "brimo-data.json")));
  } finally {
    profile.remove();
  }
});
