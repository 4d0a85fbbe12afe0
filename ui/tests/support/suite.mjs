// One Chromium and one page server for a test file: started before its first test, ended after its
// last. `open` opens the page with a fake-host configuration (see browser.mjs's openPage).
import { after, before } from "node:test";
import { launchBrowser, openPage } from "./browser.mjs";
import { startPageServer } from "./pageServer.mjs";

export function pageSuite() {
  const suite = {
    browser: null,
    server: null,
    open: (hostConfig, options) => openPage(suite.browser, suite.server.url, hostConfig, options),
  };
  before(async () => {
    suite.server = await startPageServer();
    suite.browser = await launchBrowser();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
  });
  return suite;
}
