// Small components that several pages place.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { use_language } from "../i18n/language";
import { service_origins } from "../origins";
import { EyeIcon } from "./icons";

export function ToggleSwitch({ checked, onChange, id, label }: { checked: boolean; onChange: (checked: boolean) => void; id?: string; label?: string }) {
  return (
    <label className="toggle-switch" htmlFor={id}>
      <input id={id} type="checkbox" className="toggle-input" checked={checked} aria-label={label} onChange={(e) => onChange(e.target.checked)} />
      <span className="toggle-track" aria-hidden="true">
        <span className="toggle-thumb" />
      </span>
    </label>
  );
}

interface SensitiveValueProps {
  value?: string | null;
  label?: string;
  copyable?: boolean;
  compact?: boolean;
  monospace?: boolean;
  className?: string;
  copyLabel?: string;
  copiedLabel?: string;
}

export function SensitiveValue({ value, label, copyable = false, compact, monospace, className, copyLabel, copiedLabel }: SensitiveValueProps) {
  const { t } = use_language();
  const [revealed, setRevealed] = useState(false);
  const [copied, setCopied] = useState(false);
  const text = value ?? "";
  const name = label || t("privacy.sensitiveValue", "sensitive value");
  const copyText = copyLabel || t("common.copy", "Copy");
  const copiedText = copiedLabel || t("common.copied", "Copied");

  useEffect(() => {
    const hide = () => setRevealed(false);
    const onVisibility = () => {
      if (document.visibilityState === "hidden") hide();
    };
    window.addEventListener("blur", hide);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.removeEventListener("blur", hide);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, []);

  useEffect(() => {
    if (!copied) return;
    const timer = window.setTimeout(() => setCopied(false), 1800);
    return () => window.clearTimeout(timer);
  }, [copied]);

  const copy = async () => {
    if (!text) return;
    try {
      await navigator.clipboard.writeText(text);
      setCopied(true);
    } catch {
      // a refused clipboard write changes nothing
    }
  };

  const classes = ["sensitive-value", compact ? "is-compact" : "", monospace ? "is-mono" : "", className ?? ""].filter(Boolean).join(" ");
  return (
    <span className={classes}>
      <span className={revealed ? "sensitive-text is-revealed" : "sensitive-text is-hidden"} aria-hidden={!revealed}>
        {text || "—"}
      </span>
      <button
        type="button"
        className="icon-button"
        aria-label={revealed ? t("privacy.hideValue", "Hide {label}", { label: name }) : t("privacy.showValue", "Show {label}", { label: name })}
        title={revealed ? t("common.hide", "Hide") : t("common.show", "Show")}
        aria-pressed={revealed}
        onClick={() => setRevealed((r) => !r)}
      >
        <EyeIcon open={!revealed} />
      </button>
      {copyable && (
        <button type="button" className="icon-button copy-button" aria-label={t("privacy.copyValue", "{action} {label}", { action: copyText, label: name })} onClick={copy}>
          {copied ? "✓ " + copiedText : copyText}
        </button>
      )}
    </span>
  );
}

export function MetricCard({ label, value, tone = "default" }: { label: ReactNode; value: ReactNode; tone?: "default" | "gold" | "green" | "cyan" }) {
  return (
    <div className={"metric-card tone-" + tone}>
      <span className="metric-label">{label}</span>
      <strong className="metric-value">{value}</strong>
    </div>
  );
}

export function PanelHeader({ title, meta }: { title: ReactNode; meta?: ReactNode }) {
  return (
    <header className="panel-header">
      <h2 className="panel-title">{title}</h2>
      {meta !== undefined && meta !== null && meta !== "" && <span className="panel-meta">{meta}</span>}
    </header>
  );
}

export function EmptyState({ title, body, compact }: { title: ReactNode; body?: ReactNode; compact?: boolean }) {
  return (
    <div className={compact ? "empty-state is-compact" : "empty-state"}>
      <strong className="empty-title">{title}</strong>
      {body && <p className="empty-body">{body}</p>}
    </div>
  );
}

export function LiveServerOfflineNotice() {
  const { t } = use_language();
  return (
    <div className="notice notice-warning" role="status">
      <strong>{t("server.liveUnavailable", "Live server is unavailable")}</strong>
      <p>
        {t(
          "server.liveUnavailableHelp",
          "The interface opened, but {url} did not respond. Check your connection or start the explicitly configured local server.",
          { url: service_origins().liveHttpBase },
        )}
      </p>
    </div>
  );
}

const TRIGGER_GLYPHS: Record<string, [glyph: string, tone: string]> = {
  follow: ["♥+", "green"],
  like: ["♡", "rose"],
  gift: ["✦", "gold"],
  share: ["↗", "violet"],
  chat: ["»", "blue"],
  none: ["⌨", "muted"],
};

export function TriggerIcon({ type }: { type: string }) {
  const [glyph, tone] = Object.prototype.hasOwnProperty.call(TRIGGER_GLYPHS, type) ? TRIGGER_GLYPHS[type] : ["?", "muted"];
  return (
    <span className={"trigger-icon tone-" + tone} aria-hidden="true">
      {glyph}
    </span>
  );
}

export { StarfieldBackground } from "./Starfield";
export function useMountedRef() {
  const ref = useRef(true);
  useEffect(() => {
    ref.current = true;
    return () => {
      ref.current = false;
    };
  }, []);
  return ref;
}
