// The interface: React, the screens and the page-wide behaviour, mounted once the host has named its
// service origins.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { boot_language } from "./i18n/language";
import type { ServerConfig } from "./origins";
import { global_error_screen, install_page_behaviour, on_global_error } from "./shell/globalError";
import { InterfaceErrorBoundary } from "./shell/InterfaceErrorBoundary";
import { CrashNotice } from "./shell/CrashNotice";
import { SessionRoot } from "./shell/SessionRoot";

async function mount(origins: Promise<ServerConfig>): Promise<void> {
  install_page_behaviour();
  await origins;
  boot_language().catch((err) => console.warn("[i18n] boot failed:", err));
  const element = document.getElementById("root");
  if (!element) throw new Error("The page has no root element.");
  const root = createRoot(element);
  on_global_error(() => root.unmount());
  root.render(
    <StrictMode>
      <InterfaceErrorBoundary>
        <SessionRoot />
        <CrashNotice />
      </InterfaceErrorBoundary>
    </StrictMode>,
  );
}

/** Mounts the interface; a failure on the way, the host's answer included, shows the global error screen. */
export function mount_interface(origins: Promise<ServerConfig>): void {
  mount(origins).catch((err) => global_error_screen(err));
}
