// Offers a newer version of the app found by the update component and installs it with a progress
// bar. Created anew each time the Live page shows, and so checks again each time.
import { useEffect, useRef, useState } from "react";
import { check, type DownloadEvent, type Update } from "../host/updater";
import { t } from "../i18n/language";
import { error_text, log_command_error } from "../i18n/uiMessage";

type Stage = "idle" | "downloading" | "failed";

export function UpdateBanner() {
  const [update, setUpdate] = useState<Update | null>(null);
  const [stage, setStage] = useState<Stage>("idle");
  const [pct, setPct] = useState(0);
  const [error, setError] = useState("");
  const [dismissed, setDismissed] = useState(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    check()
      .then((found) => {
        if (mounted.current && found) setUpdate(found);
      })
      .catch((err) => console.warn("[update] checagem falhou:", String(err)));
    return () => {
      mounted.current = false;
    };
  }, []);

  if (!update || dismissed) return null;

  const install = async () => {
    setStage("downloading");
    setError("");
    setPct(0);
    let total = 0;
    let received = 0;
    try {
      await update.downloadAndInstall((event: DownloadEvent) => {
        if (!mounted.current) return;
        if (event.event === "Started") total = event.data?.contentLength ?? 0;
        else if (event.event === "Progress") {
          received += event.data.chunkLength;
          if (total > 0) setPct(Math.round((received / total) * 100));
        } else if (event.event === "Finished") setPct(100);
      });
    } catch (err) {
      log_command_error("update_install", err);
      if (!mounted.current) return;
      setStage("failed");
      setError(error_text(err, "update.installFailed", "The update could not be installed."));
    }
  };

  return (
    <section className="update-banner" aria-live="polite">
      <strong className="update-title">{t("update.available", "Update available — version {version}", { version: update.version })}</strong>
      {update.body ? <p className="update-notes">{update.body}</p> : null}
      {stage === "idle" ? (
        <div className="update-actions">
          <button type="button" className="button button-primary" onClick={install}>
            {t("update.now", "Update now")}
          </button>
          <button type="button" className="button" onClick={() => setDismissed(true)}>
            {t("update.later", "Later")}
          </button>
        </div>
      ) : null}
      {stage === "downloading" ? (
        <div className="update-progress">
          <div
            className="progress-bar"
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={pct > 0 ? pct : undefined}
          >
            <div className="progress-fill" style={{ width: pct > 0 ? `${pct}%` : "100%" }} />
          </div>
          <span className="update-status">
            {pct > 0 ? t("update.downloadingPct", "Downloading... {pct}%", { pct }) : t("update.downloading", "Downloading...")}
            {pct >= 100 ? t("update.installing", " — installing, the app will restart") : ""}
          </span>
        </div>
      ) : null}
      {stage === "failed" ? (
        <div className="update-actions">
          <span className="update-error" role="alert">
            {t("update.failed", "Could not update: {error}", { error })}
          </span>
          <button type="button" className="button button-primary" onClick={install}>
            {t("common.tryAgain", "Try again")}
          </button>
        </div>
      ) : null}
    </section>
  );
}
