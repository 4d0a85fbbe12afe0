// A shortcut field: click, then press the combination. The text is what the host's hotkey thread names.
import { useState } from "react";
import { use_language } from "../../i18n/language";
import { hotkey_text, is_modifier_key } from "./keyPress";

export function HotkeyField({ value, onChange }: { value: string; onChange: (text: string) => void }) {
  const { t } = use_language();
  const [capturing, setCapturing] = useState(false);
  return (
    <span className="hotkey-field">
      <button
        type="button"
        className={"hotkey-button" + (value ? "" : " empty") + (capturing ? " capturing" : "")}
        aria-label={t("hotkey.label", "Hotkey") + (value ? ": " + value : "")}
        onClick={(e) => {
          // WebKit does not focus a clicked button; the capture listens on it.
          e.currentTarget.focus();
          setCapturing(true);
        }}
        onBlur={() => setCapturing(false)}
        onKeyDown={(e) => {
          if (!capturing) return;
          e.preventDefault();
          e.stopPropagation();
          if (is_modifier_key(e.key)) return;
          onChange(hotkey_text(e));
          setCapturing(false);
        }}
      >
        {capturing ? t("hotkey.press", "Press a key...") : value || t("hotkey.label", "Hotkey")}
      </button>
      {value && !capturing && (
        <button type="button" className="icon-button hotkey-clear" aria-label={t("common.remove", "Remove")} onClick={() => onChange("")}>
          ×
        </button>
      )}
    </span>
  );
}
