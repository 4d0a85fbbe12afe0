// The web-view crash report the host leaves after it restarted the app, and its plain-text form for
// the crash notice (translated line by line, so it follows the interface language).
import { t } from "../i18n/language";

export interface WebviewCrashReport {
  id?: string;
  timestampMs?: number;
  appVersion?: string;
  operatingSystem?: string;
  browserPid?: number;
  processKind?: string;
  reasonCode?: number | null;
  exitCode?: number | null;
  exitCodeHex?: string | null;
  suspectedApp?: string;
  suspectedModule?: string;
  confidence?: string;
  candidateModules?: string[];
  recovery?: string;
  diagnosticLogPath?: string;
}

const present = (v: unknown): v is string | number => (typeof v === "string" && v !== "") || typeof v === "number";

/** True when the report names a probable cause: a strong indication with a suspected application. */
export function has_known_cause(report: WebviewCrashReport): boolean {
  return report.confidence === "high" && typeof report.suspectedApp === "string" && report.suspectedApp !== "";
}

function confidence_text(confidence: unknown): string {
  if (confidence === "high") return t("webviewCrash.confidence.high", "strong indication");
  if (confidence === "low") return t("webviewCrash.confidence.low", "possible indication");
  return t("webviewCrash.confidence.unknown", "not identified");
}

export function crash_report_text(report: WebviewCrashReport): string {
  const unavailable = t("webviewCrash.report.unavailable", "unavailable");
  const or = (v: unknown) => (present(v) ? String(v) : unavailable);
  const line = (key: string, fallback: string, value: string) => t(key, fallback, { value });
  const date =
    typeof report.timestampMs === "number" && Number.isFinite(report.timestampMs)
      ? new Date(report.timestampMs).toLocaleString()
      : unavailable;
  const pid = typeof report.browserPid === "number" && report.browserPid !== 0 ? String(report.browserPid) : unavailable;
  const exit = present(report.exitCodeHex) ? String(report.exitCodeHex) : or(report.exitCode);
  const modules = Array.isArray(report.candidateModules) ? report.candidateModules.filter((m) => typeof m === "string") : [];
  const moduleLines = modules.length
    ? modules.map((m) => "  - " + m).join("\n")
    : t("webviewCrash.report.noExternalDll", "  - no external DLL was identified");
  return [
    t("webviewCrash.report.title", "WEBVIEW2 FAILURE REPORT — BRIMO LIVE"),
    line("webviewCrash.report.id", "ID: {value}", or(report.id)),
    line("webviewCrash.report.date", "Date: {value}", date),
    line("webviewCrash.report.appVersion", "Brimo version: {value}", or(report.appVersion)),
    line("webviewCrash.report.system", "System: {value}", or(report.operatingSystem)),
    line("webviewCrash.report.browserPid", "Browser PID: {value}", pid),
    line(
      "webviewCrash.report.process",
      "Process: {value}",
      present(report.processKind) ? String(report.processKind) : t("webviewCrash.report.unknownProcess", "unknown"),
    ),
    line("webviewCrash.report.reason", "WebView2 reason: {value}", or(report.reasonCode)),
    line("webviewCrash.report.exitCode", "Exit code: {value}", exit),
    line(
      "webviewCrash.report.suspectedApp",
      "Suspected application: {value}",
      present(report.suspectedApp) ? String(report.suspectedApp) : t("webviewCrash.report.unidentifiedApp", "not identified"),
    ),
    line(
      "webviewCrash.report.suspectedDll",
      "Suspected DLL: {value}",
      present(report.suspectedModule) ? String(report.suspectedModule) : t("webviewCrash.report.unidentifiedDll", "not identified"),
    ),
    line("webviewCrash.report.confidence", "Confidence: {value}", confidence_text(report.confidence)),
    t("webviewCrash.report.candidateDlls", "Candidate external DLLs:"),
    moduleLines,
    line("webviewCrash.report.recovery", "Recovery: {value}", or(report.recovery)),
    line("webviewCrash.report.localLog", "Local log: {value}", or(report.diagnosticLogPath)),
    "",
    t("webviewCrash.report.privacy", "This report does not contain TikTok cookies or credentials."),
  ].join("\n");
}

/** Copies through the clipboard API, or where it is missing through a hidden text area and the copy command. */
export async function copy_text(text: string): Promise<boolean> {
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch {
      return false;
    }
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  try {
    return document.execCommand("copy");
  } catch {
    return false;
  } finally {
    area.remove();
  }
}
