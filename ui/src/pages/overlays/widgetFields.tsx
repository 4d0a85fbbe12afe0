// Small fields of the Customize dialogs: gift choice, shortcut capture and the cloud image row.
import { useState, type ReactNode } from "react";
import { use_language } from "../../i18n/language";
import { hotkey_text, type CloudImage, type GiftOption } from "./overlaysModel";

export function Field({ label, children, help }: { label: ReactNode; children: ReactNode; help?: ReactNode }) {
  return (
    <div className="ov-field">
      <span className="ov-field-label">{label}</span>
      {children}
      {help && <p className="ov-help">{help}</p>}
    </div>
  );
}

export function GiftPicker({ label, gifts, loading, error, value, onChange }: {
  label: string;
  gifts: readonly GiftOption[];
  loading: boolean;
  error: string;
  value: string;
  onChange: (giftId: string) => void;
}) {
  const { t } = use_language();
  return (
    <Field label={label}>
      <select className="ov-input" aria-label={label} value={value} disabled={loading} onChange={(e) => onChange(e.target.value)}>
        <option value="">{loading ? t("common.loading", "Loading...") : "—"}</option>
        {value && !gifts.some((g) => g.id === value) && <option value={value}>{value}</option>}
        {gifts.map((g) => (
          <option key={g.id} value={g.id}>
            {g.name} ({g.coins})
          </option>
        ))}
      </select>
      {error && <p className="ov-error">{t("gift.loadError", "Could not load the gift list: {error}", { error })}</p>}
    </Field>
  );
}

export function HotkeyField({ label, value, onChange }: { label: string; value: string; onChange: (text: string) => void }) {
  const { t } = use_language();
  const [capturing, setCapturing] = useState(false);
  return (
    <Field label={label}>
      <span className="ov-hotkey">
        <button
          type="button"
          className={capturing ? "button ov-hotkey-value is-capturing" : "button ov-hotkey-value"}
          aria-label={value ? label + ": " + value : label}
          onClick={() => setCapturing(true)}
          onBlur={() => setCapturing(false)}
          onKeyDown={(e) => {
            if (!capturing) return;
            e.preventDefault();
            const text = hotkey_text(e);
            if (!text) return;
            setCapturing(false);
            onChange(text);
          }}
        >
          {capturing ? t("hotkey.press", "Press a key...") : value || "—"}
        </button>
        {value && (
          <button type="button" className="button ov-hotkey-clear" aria-label={label + " ×"} onClick={() => onChange("")}>
            ×
          </button>
        )}
      </span>
    </Field>
  );
}

export function CloudImagePicker({ images, selectedId, onChange, emptyLabel, emptyHelp }: {
  images: readonly CloudImage[];
  selectedId: string;
  onChange: (image: CloudImage | null) => void;
  emptyLabel?: string;
  emptyHelp?: string;
}) {
  const { t } = use_language();
  return (
    <div className="ov-images" role="group">
      <button type="button" className={!selectedId ? "ov-image is-active" : "ov-image"} aria-pressed={!selectedId} onClick={() => onChange(null)}>
        <span className="ov-image-thumb">◇</span>
        <span className="ov-image-name">{emptyLabel || t("overlays.battleUseGiftImage", "Use gift image")}</span>
      </button>
      {images.map((img) => (
        <button
          key={img.id}
          type="button"
          className={img.id === selectedId ? "ov-image is-active" : "ov-image"}
          aria-pressed={img.id === selectedId}
          title={img.name}
          onClick={() => onChange(img)}
        >
          <img className="ov-image-thumb" src={img.thumbUrl || img.previewUrl} alt="" />
          <span className="ov-image-name">{img.name}</span>
        </button>
      ))}
      {images.length === 0 && (
        <p className="ov-help">{emptyHelp || t("overlays.noCloudImages", "No cloud images yet. Upload one in Storage, or use the gift image.")}</p>
      )}
    </div>
  );
}
