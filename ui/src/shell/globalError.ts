// The last line of defence: an error that escaped every handler replaces the page with a plain panel.
import { t } from "../i18n/language";
import { message_text, parse_ui_message } from "../i18n/uiMessage";

export function escape_html(text: string): string {
  return text
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

/** The text of an escaped error: its translated message, its message, its reason's message, or itself. */
export function global_error_text(value: unknown): string {
  if (value !== null && value !== undefined && parse_ui_message(value).code) return message_text(value);
  if (value && typeof value === "object") {
    const obj = value as { message?: unknown; reason?: unknown };
    if (typeof obj.message === "string" && obj.message) return obj.message;
    const reason = obj.reason as { message?: unknown } | undefined;
    if (reason && typeof reason === "object" && typeof reason.message === "string" && reason.message) return reason.message;
  }
  if (typeof value === "string" && value) return value;
  return t("error.unknown", "Unknown error.");
}

let onReplace: (() => void) | null = null;

/** Lets the mount unmount the interface before the error panel takes its place. */
export function on_global_error(handler: () => void): void {
  onReplace = handler;
}

export function global_error_screen(value: unknown): void {
  const root = document.getElementById("root") ?? document.body;
  if (onReplace) {
    const unmount = onReplace;
    onReplace = null;
    try {
      unmount();
    } catch {
      // the panel below replaces whatever is left
    }
  }
  root.innerHTML =
    '<div class="fatal-screen" role="alert"><section class="fatal-panel">' +
    '<header class="panel-header"><h2 class="panel-title">' + escape_html(t("error.globalTitle", "Global interface error")) +
    '</h2><span class="panel-meta">' + escape_html(t("error.diagnostic", "diagnostic")) + "</span></header>" +
    "<p><strong>" + escape_html(t("error.globalBody", "The app caught an error outside React.")) + "</strong></p>" +
    '<p class="fatal-detail">' + escape_html(global_error_text(value)) + "</p>" +
    '<button type="button" class="button button-primary" data-action="reload">' +
    escape_html(t("error.reload", "Reload app")) + "</button></section></div>";
  root.querySelector('[data-action="reload"]')?.addEventListener("click", () => window.location.reload());
}

function benign(event: ErrorEvent): boolean {
  // Chromium reports a resize-observer loop as a window error without an error object; it is harmless.
  return !event.error && typeof event.message === "string" && event.message.startsWith("ResizeObserver loop");
}

let installed = false;

/** Page-wide behaviour: escaped errors, forced repaint on return, no browser context menu. */
export function install_page_behaviour(): void {
  if (installed) return;
  installed = true;
  window.addEventListener("error", (event) => {
    if (benign(event)) return;
    global_error_screen(event.error ?? event.message);
  });
  window.addEventListener("unhandledrejection", (event) => global_error_screen(event.reason));
  document.addEventListener("contextmenu", (event) => event.preventDefault());
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState !== "visible") return;
    document.body.classList.add("force-repaint");
    requestAnimationFrame(() => document.body.classList.remove("force-repaint"));
  });
}
