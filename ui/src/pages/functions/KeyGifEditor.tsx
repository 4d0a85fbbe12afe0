// Key press plus a GIF from the cloud storage that the key-GIF widget shows with it.
import { useEffect, useRef, useState } from "react";
import { invoke } from "../../host/api";
import { use_language } from "../../i18n/language";
import { error_text } from "../../i18n/uiMessage";
import type { GifEffect } from "../../model/functions";
import { live_url } from "../../origins";
import { Dialog } from "./Dialog";
import { auto_gif_duration } from "./keyPress";
import { KeyPressEditor, type KeyPressResult } from "./KeyPressEditor";

type Obj = Record<string, unknown>;
const is_object = (v: unknown): v is Obj => v !== null && typeof v === "object" && !Array.isArray(v);

export interface GifItem {
  id: string;
  name: string;
  thumb: string;
  preview: string;
}

const text = (v: unknown) => (typeof v === "string" ? v.slice(0, 2048) : "");

export function gif_item(raw: unknown): GifItem | null {
  if (!is_object(raw) || raw.kind !== "image") return null;
  if (text(raw.ext).toLowerCase().replace(/^\./, "") !== "gif") return null;
  const id = raw.id === undefined || raw.id === null ? "" : String(raw.id).slice(0, 256);
  if (!id) return null;
  return { id, name: text(raw.displayName) || text(raw.filename), thumb: text(raw.thumbnailUrl) || text(raw.previewUrl), preview: text(raw.previewUrl) || text(raw.thumbnailUrl) };
}

export function key_gif_address(userId: string, slot: number): string {
  return live_url(userId ? "/widget/key-gif?uid=" + encodeURIComponent(userId) + "&slot=" + slot : "/widget/key-gif?slot=" + slot);
}

/** The manual duration as stored: unreadable or 0 gives 1.2 s. */
export function manual_duration_ms(seconds: string): number {
  const n = Number(seconds);
  const s = Number.isFinite(n) && n !== 0 ? n : 1.2;
  return Math.min(300000, Math.max(100, Math.round(s * 1000)));
}

const items_of = (answer: unknown): unknown[] => (Array.isArray(answer) ? answer : is_object(answer) && Array.isArray(answer.items) ? answer.items : []);

export interface KeyGifResult extends KeyPressResult {
  gifEffect: GifEffect;
}

export function KeyGifEditor({
  initialValue,
  initialEffect,
  initialAudioEachPress,
  userId,
  onConfirm,
  onBack,
  onClose,
}: {
  initialValue: string;
  initialEffect?: Partial<GifEffect> | null;
  initialAudioEachPress: boolean;
  userId: string;
  onConfirm: (result: KeyGifResult) => void;
  onBack: () => void;
  onClose: () => void;
}) {
  const { t } = use_language();
  const [keyResult, setKeyResult] = useState<KeyPressResult | null>(null);
  const [keyValue, setKeyValue] = useState({ value: initialValue, audioEachPress: initialAudioEachPress });
  const [fileId, setFileId] = useState<string>(initialEffect?.fileId ?? "");
  const [seconds, setSeconds] = useState(String((initialEffect?.durationMs ?? 1200) / 1000));
  const [mode, setMode] = useState<"auto" | "manual">(initialEffect?.durationMode ?? (initialEffect ? "manual" : "auto"));
  const [playMode, setPlayMode] = useState<GifEffect["playMode"]>(initialEffect?.playMode ?? "sequence");
  const [slot, setSlot] = useState(Math.min(6, Math.max(1, Math.round(Number(initialEffect?.sourceSlot) || 1))));
  const [gifs, setGifs] = useState<GifItem[]>([]);
  const [loading, setLoading] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [error, setError] = useState("");
  const [copy, setCopy] = useState<"idle" | "ok" | "fail">("idle");
  const copyTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const address = key_gif_address(userId, slot);

  useEffect(() => {
    if (!keyResult) return;
    let live = true;
    setLoading(true);
    setError("");
    invoke("storage_list")
      .then((answer) => live && setGifs(items_of(answer).map(gif_item).filter((g): g is GifItem => g !== null)))
      .catch(() => live && setError(t("keyboardGif.loadFailed", "Could not load GIFs from Storage.")))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [keyResult, t]);
  useEffect(() => setCopy("idle"), [address]);
  useEffect(() => () => clearTimeout(copyTimer.current), []);

  if (!keyResult) {
    return (
      <KeyPressEditor
        initialValue={keyValue.value}
        initialAudioEachPress={keyValue.audioEachPress}
        onConfirm={(r) => {
          setKeyValue({ value: r.value, audioEachPress: r.audioEachPress });
          setKeyResult(r);
        }}
        onBack={onBack}
        onClose={onClose}
      />
    );
  }

  const auto = auto_gif_duration(keyResult.value);
  const chosen = gifs.find((g) => g.id === fileId);
  const copyAddress = async () => {
    let ok = false;
    try {
      if (navigator.clipboard?.writeText) {
        await navigator.clipboard.writeText(address);
        ok = true;
      } else {
        const area = document.createElement("textarea");
        area.value = address;
        area.style.position = "fixed";
        area.style.opacity = "0";
        document.body.appendChild(area);
        area.select();
        ok = document.execCommand("copy");
        area.remove();
      }
    } catch {
      ok = false;
    }
    setCopy(ok ? "ok" : "fail");
    clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => setCopy("idle"), 1800);
  };
  const upload = async () => {
    setError("");
    setUploading(true);
    try {
      const answer = await invoke("image_upload", { dialogTitle: t("keyboardGif.uploadDialog", "Select a GIF"), filterName: t("keyboardGif.gifFiles", "GIF files"), gifOnly: true });
      const item = gif_item(answer);
      if (!item) throw new Error(t("keyboardGif.uploadFailed", "Could not upload this GIF."));
      setGifs((list) => [item, ...list.filter((g) => g.id !== item.id)]);
      setFileId(item.id);
      window.dispatchEvent(new CustomEvent("brimo-cloud-storage-changed"));
    } catch (e) {
      if (String(e) !== "cancelled" && !(e instanceof Error && e.message === "cancelled")) setError(error_text(e, "keyboardGif.uploadFailed", "Could not upload this GIF."));
    } finally {
      setUploading(false);
    }
  };
  const confirm = () => {
    const durationMs = mode === "auto" ? auto : manual_duration_ms(seconds);
    onConfirm({ ...keyResult, gifEffect: { fileId, durationMs, durationMode: mode, playMode, sourceSlot: slot } });
  };

  return (
    <Dialog
      title={t("keyboardGif.title", "Keyboard + GIF")}
      onClose={onClose}
      className="gif-dialog"
      footer={
        <>
          <button type="button" className="button button-ghost" onClick={() => setKeyResult(null)}>
            {"← " + t("common.back", "Back")}
          </button>
          <button type="button" className="button button-primary" disabled={!fileId} onClick={confirm}>
            {t("common.confirm", "Confirm")}
          </button>
        </>
      }
    >
      <p className="fn-muted">{t("keyboardGif.help", "")}</p>
      <div className="fn-field">
        <span className="field-label">{t("keyboardGif.obsUrl", "OBS Browser Source URL")}</span>
        <div className="fn-row">
          <select className="fn-input" aria-label={t("keyboardGif.source", "OBS source")} value={slot} onChange={(e) => setSlot(Number(e.target.value))}>
            {[1, 2, 3, 4, 5, 6].map((n) => (
              <option key={n} value={n}>
                {t("keyboardGif.sourceNumber", "Source {number}", { number: n })}
              </option>
            ))}
          </select>
          <input className="fn-input fn-address" readOnly value={address} aria-label={t("keyboardGif.obsUrl", "OBS Browser Source URL")} />
          <button type="button" className="button" onClick={() => void copyAddress()}>
            {copy === "ok" ? "✓ " + t("common.copied", "Copied") : copy === "fail" ? t("common.copyFailed", "Try again") : t("common.copy", "Copy")}
          </button>
        </div>
      </div>
      <p>
        {t("keyboardGif.key", "Key") + ": "}
        <strong>{keyResult.label || keyResult.value}</strong>
      </p>
      <div className="fn-row">
        <label className="fn-field">
          <span className="field-label">{t("keyboardGif.duration", "Visible for (seconds)")}</span>
          <input
            className="fn-input fn-number"
            type="number"
            min={0.1}
            max={300}
            step={0.1}
            value={mode === "auto" ? String(Math.round(auto / 100) / 10) : seconds}
            onChange={(e) => {
              setMode("manual");
              setSeconds(e.target.value.slice(0, 12));
            }}
          />
        </label>
        <button type="button" className={"button" + (mode === "auto" ? " button-primary" : "")} aria-pressed={mode === "auto"} onClick={() => setMode("auto")}>
          {mode === "auto" ? t("keyboardGif.auto", "Automatic") : t("keyboardGif.useAuto", "Use automatic")}
        </button>
        <label className="fn-field">
          <span className="field-label">{t("keyboardGif.playback", "GIF playback")}</span>
          <select className="fn-input" value={playMode} onChange={(e) => setPlayMode(e.target.value === "eachPress" ? "eachPress" : "sequence")}>
            <option value="sequence">{t("keyboardGif.sequence", "Show during the whole key sequence")}</option>
            <option value="eachPress">{t("keyboardGif.eachPress", "Restart on every key press")}</option>
          </select>
        </label>
      </div>
      <div className="fn-row">
        <strong>{t("keyboardGif.library", "GIF library")}</strong>
        <span className="fn-muted">{t("keyboardGif.libraryHelp", "")}</span>
        <button type="button" className="button" disabled={loading || uploading} onClick={() => void upload()}>
          {uploading ? t("common.uploading", "Uploading...") : t("keyboardGif.upload", "Upload GIF")}
        </button>
      </div>
      {loading ? (
        <p className="fn-muted">{t("common.loading", "Loading...")}</p>
      ) : error ? (
        <p className="form-error">{error}</p>
      ) : gifs.length === 0 ? (
        <p className="fn-muted">{t("keyboardGif.empty", "No GIF found. Upload a .gif file in Storage first.")}</p>
      ) : (
        <div className="gif-grid">
          {gifs.map((g) => (
            <button key={g.id} type="button" className={"gif-tile" + (g.id === fileId ? " selected" : "")} aria-pressed={g.id === fileId} onClick={() => setFileId(g.id)}>
              {g.thumb && <img src={g.thumb} alt="" loading="lazy" />}
              <span>{g.name}</span>
            </button>
          ))}
        </div>
      )}
      {chosen && (
        <div className="fn-row">
          {chosen.preview && <img className="gif-preview" src={chosen.preview} alt="" />}
          <span>{t("keyboardGif.selected", "Selected") + ": " + chosen.name}</span>
        </div>
      )}
    </Dialog>
  );
}
