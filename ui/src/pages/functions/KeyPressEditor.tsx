// The key-press dialog: records or picks the key, its modifiers, hold, repeat and pause, and writes
// the "keypress:" text the host plays.
import { useEffect, useState } from "react";
import { ToggleSwitch } from "../../components/shared";
import { use_language } from "../../i18n/language";
import { Dialog } from "./Dialog";
import { clamp_entries, compose_key_press, is_modifier_key, key_combination, MAIN_KEYS, parse_key_press, recorded_key_name } from "./keyPress";

export interface KeyPressResult {
  value: string;
  label: string;
  audioEachPress: boolean;
}

export interface KeyPressEditorProps {
  initialValue: string;
  initialAudioEachPress: boolean;
  onConfirm: (result: KeyPressResult) => void;
  onBack: () => void;
  onClose: () => void;
}

const digits_only = (text: string) => /^[0-9]{0,6}$/.test(text);
const blank_zero = (n: number) => (n > 0 ? String(n) : "");

export function KeyPressEditor({ initialValue, initialAudioEachPress, onConfirm, onBack, onClose }: KeyPressEditorProps) {
  const { t } = use_language();
  const [initial] = useState(() => parse_key_press(initialValue));
  const [mods, setMods] = useState({ ctrl: initial.ctrl, alt: initial.alt, shift: initial.shift, meta: initial.meta });
  const [key, setKey] = useState(initial.key);
  const [hold, setHold] = useState(blank_zero(initial.hold));
  const [repeat, setRepeat] = useState(blank_zero(initial.count));
  const [pause, setPause] = useState(blank_zero(initial.interval));
  const [audioEachPress, setAudioEachPress] = useState(initialAudioEachPress);
  const [recording, setRecording] = useState(false);
  const [listOpen, setListOpen] = useState(false);
  const [error, setError] = useState("");

  useEffect(() => {
    if (!recording) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (is_modifier_key(e.key)) return;
      const name = recorded_key_name(e.key);
      setRecording(false);
      if (!name) {
        setError(t("keyboard.unsupportedKey", "Key not supported, choose another."));
        return;
      }
      setMods({ ctrl: e.ctrlKey, alt: e.altKey, shift: e.shiftKey, meta: e.metaKey });
      setKey(name);
      setError("");
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [recording, t]);

  const combo = key_combination({ ...mods, key });
  const holdN = Number(hold) || 0;
  const repeatN = Number(repeat) || 0;
  const pauseN = Number(pause) || 0;
  let preview = combo || t("keyboard.noKey", "no key");
  if (combo && holdN > 0) preview += " · " + t("keyboard.holdWord", "hold") + " " + holdN + "ms";
  if (combo && repeatN > 1) preview += " · ×" + repeatN + (pauseN > 0 ? " " + t("keyboard.everyWord", "every") + " " + pauseN + "ms" : "");

  const confirm = () => {
    if (!key) {
      setError(t("keyboard.pickOrRecord", "Choose or record a main key."));
      return;
    }
    const n = clamp_entries(hold, repeat, pause);
    onConfirm({ ...compose_key_press(combo, n.hold, n.count, n.pause), audioEachPress });
  };
  const numberField = (label: string, value: string, set: (v: string) => void, placeholder: string, extra: Record<string, unknown>) => (
    <label className="fn-field">
      <span className="field-label">{label}</span>
      <input className="fn-input fn-number" type="text" inputMode="numeric" value={value} placeholder={placeholder} onChange={(e) => digits_only(e.target.value) && set(e.target.value)} {...extra} />
    </label>
  );
  const modBox = (name: keyof typeof mods, text: string) => (
    <label className="fn-check" key={name}>
      <input type="checkbox" checked={mods[name]} onChange={(e) => setMods((m) => ({ ...m, [name]: e.target.checked }))} />
      {text}
    </label>
  );

  return (
    <Dialog
      title={"⌨ " + t("keyboard.title", "Press key")}
      onClose={onClose}
      className="key-dialog"
      footer={
        <>
          <button type="button" className="button button-ghost" onClick={onBack}>
            {"← " + t("common.back", "Back")}
          </button>
          <button type="button" className="button button-primary" onClick={confirm}>
            {t("common.confirm", "Confirm")}
          </button>
        </>
      }
    >
      <p className="fn-muted">{t("keyboard.help", "")}</p>
      <p className="key-preview" data-testid="key-preview">
        {preview}
      </p>
      <button
        type="button"
        className="button"
        disabled={recording}
        onClick={() => {
          setError("");
          setRecording(true);
        }}
      >
        {recording ? t("keyboard.pressAKey", "Press a key...") : t("keyboard.recordLive", "🎯 Record key live")}
      </button>
      <div className="fn-row">
        {modBox("ctrl", " Ctrl")}
        {modBox("alt", " Alt")}
        {modBox("shift", " Shift")}
        {modBox("meta", " Win")}
      </div>
      <div className="fn-field">
        <span className="field-label" id="key-main-label">
          {t("keyboard.mainKey", "Main key")}
        </span>
        <button type="button" className="button key-main" aria-labelledby="key-main-label key-main-value" onClick={() => setListOpen(true)}>
          <span id="key-main-value">{key || t("common.choose", "— choose —")}</span>
        </button>
      </div>
      {listOpen && (
        <div
          className="key-list-backdrop"
          onMouseDown={(e) => e.target === e.currentTarget && setListOpen(false)}
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              e.stopPropagation();
              setListOpen(false);
            }
          }}
        >
          <div className="key-list" role="listbox" aria-label={t("keyboard.chooseKey", "Choose the main key")}>
            {MAIN_KEYS.map((name) => (
              <button
                key={name}
                type="button"
                role="option"
                aria-selected={name === key}
                className={"key-option" + (name === key ? " selected" : "")}
                autoFocus={name === key || (!key && name === "A")}
                onClick={() => {
                  setKey(name);
                  setListOpen(false);
                }}
              >
                {name}
              </button>
            ))}
          </div>
        </div>
      )}
      <div className="fn-row">
        {numberField(t("keyboard.hold", "Hold for (ms)"), hold, setHold, t("keyboard.holdHelp", "0 = quick press"), {})}
        {numberField(t("keyboard.repeat", "Repeat (times)"), repeat, setRepeat, t("keyboard.repeatHelp", "1 = once"), {})}
        {numberField(t("keyboard.interval", "Pause between presses (ms)"), pause, setPause, t("keyboard.intervalHelp", "interval"), { disabled: !(repeatN > 1) })}
      </div>
      <div className="fn-switch-line">
        <ToggleSwitch checked={audioEachPress} onChange={setAudioEachPress} label={t("keyboard.audioEachPress", "Play audio on every key press")} />
        <span>{t("keyboard.audioEachPress", "Play audio on every key press")}</span>
      </div>
      <p className="fn-muted">{t("keyboard.audioEachPressHelp", "")}</p>
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  );
}
