// The notice shown after the app restarted itself because its browser process died: what happened,
// the likely cause, and a plain-text report to copy. Mounted beside the session root, so it also
// shows over the sign-in screen; it asks for a pending report once per page life.
import { useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "../host/api";
import { t, use_language } from "../i18n/language";
import { copy_text, crash_report_text, has_known_cause, type WebviewCrashReport } from "./crashReport";

const COPIED_MS = 2500;

export function CrashNotice() {
  const [report, setReport] = useState<WebviewCrashReport | null>(null);
  const [copied, setCopied] = useState(false);
  const { messages } = use_language();
  const closeRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    let alive = true;
    invoke<WebviewCrashReport | null>("webview_crash_report_pending")
      .then((r) => {
        if (alive && r && typeof r === "object") setReport(r);
      })
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);

  useEffect(() => {
    if (!copied) return;
    const timer = window.setTimeout(() => setCopied(false), COPIED_MS);
    return () => window.clearTimeout(timer);
  }, [copied]);

  useEffect(() => {
    if (report) closeRef.current?.focus();
  }, [report]);

  // Recomputed when the language (its messages) changes, so the copied text follows the interface.
  const text = useMemo(() => (report ? crash_report_text(report) : ""), [report, messages]);
  if (!report) return null;

  const close = () => {
    const id = report.id;
    setReport(null);
    invoke("webview_crash_report_dismiss", { reportId: id ?? "" }).catch(() => {});
  };
  const copy = async () => {
    if (await copy_text(text)) setCopied(true);
  };
  const known = has_known_cause(report);

  return (
    <div className="modal-backdrop crash-backdrop" onKeyDown={(e) => e.key === "Escape" && close()}>
      <div className="modal crash-notice" role="dialog" aria-modal="true" aria-labelledby="crash-title">
        <button ref={closeRef} type="button" className="modal-close" aria-label={t("common.close", "Close")} onClick={close}>
          ×
        </button>
        <div className="crash-heading">
          <span className="crash-badge" aria-hidden="true">
            !
          </span>
          <div>
            <div className="crash-recovered">{t("webviewCrash.recovered", "Brimo recovered")}</div>
            <h2 id="crash-title">{t("webviewCrash.title", "The internal browser encountered a problem")}</h2>
          </div>
        </div>
        <p>{t("webviewCrash.recoveredBody", "Brimo detected the failure and restarted automatically so you can continue.")}</p>
        <div className={known ? "crash-cause known" : "crash-cause"}>
          {known ? (
            <>
              <strong>{t("webviewCrash.probableCause", "Probable cause: {application}", { application: report.suspectedApp ?? "" })}</strong>
              <p>
                {t("webviewCrash.knownCauseBody", "The DLL {module} was loaded in WebView2 and may have caused the crash.", {
                  module: report.suspectedModule ?? "",
                })}
              </p>
            </>
          ) : (
            <>
              <strong>{t("webviewCrash.unknownCauseTitle", "The cause could not be confirmed")}</strong>
              <p>
                {t(
                  "webviewCrash.unknownCauseBody",
                  "It may have been an overlay, antivirus, driver, or an internal WebView2 failure. The details below help with the investigation.",
                )}
              </p>
            </>
          )}
        </div>
        <p className="crash-help">
          {t(
            "webviewCrash.help",
            "If you need help, take a screenshot of this notice or click Copy error and send it to Quilla or a developer.",
          )}
        </p>
        <details className="crash-details" open>
          <summary>{t("webviewCrash.technicalDetails", "Technical details")}</summary>
          <pre className="crash-report">{text}</pre>
        </details>
        <p className="crash-privacy">{t("webviewCrash.privacy", "The report does not include cookies or credentials from your TikTok account.")}</p>
        <div className="modal-actions">
          <button type="button" className="button" onClick={close}>
            {t("common.close", "Close")}
          </button>
          <button type="button" className="button button-primary" onClick={copy}>
            {copied ? t("webviewCrash.copySuccess", "Error copied ✓") : t("webviewCrash.copy", "Copy error")}
          </button>
        </div>
      </div>
    </div>
  );
}
