import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { boot_language } from "./i18n/language";
import { load_service_origins } from "./origins";
import { global_error_screen, install_page_behaviour, on_global_error } from "./shell/globalError";
import { InterfaceErrorBoundary } from "./shell/InterfaceErrorBoundary";
import { SessionRoot } from "./shell/SessionRoot";
import "./styles.css";

async function mount_interface(): Promise<void> {
  install_page_behaviour();
  await load_service_origins();
  boot_language().catch((err) => console.warn("[i18n] boot failed:", err));
  const element = document.getElementById("root");
  if (!element) throw new Error("The page has no root element.");
  const root = createRoot(element);
  on_global_error(() => root.unmount());
  root.render(
    <StrictMode>
      <InterfaceErrorBoundary>
        <SessionRoot />
      </InterfaceErrorBoundary>
    </StrictMode>,
  );
}

mount_interface().catch((err) => global_error_screen(err));
