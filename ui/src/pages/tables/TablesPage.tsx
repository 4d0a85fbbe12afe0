// The command table widget's editor: title, theme, layout and images, the widget address, and a
// preview in which rows can be renamed or given another image.
import { useEffect, useMemo, useRef, useState } from "react";
import { PanelHeader, SensitiveValue } from "../../components/shared";
import { invoke } from "../../host/api";
import { use_language } from "../../i18n/language";
import { table_prefs_key } from "../../store";
import { frames_allowed, image_entries, type CloudImage } from "../overlays/overlaysModel";
import { SyncBadge } from "../overlays/OverlaysPage";
import {
  TABLE_MODES,
  TABLE_THEMES,
  frame_message,
  mode_of,
  pushed_step,
  read_table_prefs,
  table_address,
  table_config,
  typed_per_view,
  typed_step,
  type TablePrefs,
} from "./tablesModel";
import { tbl_store_get, tbl_store_set, useLabelledFunctions, useTableGifts } from "./useTableData";
import "../overlays/overlays.css";
import "./tables.css";

const PUSH_DEBOUNCE_MS = 350;
const COPIED_MS = 2000;

export interface ImportedTablePrefsHandOff {
  profileId: string;
  tablePrefs: unknown;
  nonce: number;
}

export interface TablesPageProps {
  functions: readonly unknown[];
  activeGame: string;
  backendOnline: boolean;
  backendChecked: boolean;
  userId: string | null;
  profileId?: string;
  importedTablePrefs: ImportedTablePrefsHandOff | null;
}

const is_object = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

export function TablesPage({ functions, activeGame, backendOnline, backendChecked, userId, profileId = "default", importedTablePrefs }: TablesPageProps) {
  const { t, language } = use_language();
  const { gifts, giftsLoaded } = useTableGifts();
  const labelled = useLabelledFunctions(functions, activeGame);
  const [prefs, setPrefs] = useState<TablePrefs>(() => read_table_prefs(null));
  const [loaded, setLoaded] = useState(false);
  const [synced, setSynced] = useState(false);
  const [revision, setRevision] = useState(0);
  const [copied, setCopied] = useState(false);
  const [pickerFor, setPickerFor] = useState<string | null>(null);
  const [images, setImages] = useState<CloudImage[]>([]);
  const [imagesLoading, setImagesLoading] = useState(false);
  const [imagesError, setImagesError] = useState("");
  const frameRef = useRef<HTMLIFrameElement | null>(null);

  const update = (changes: Partial<TablePrefs>) => setPrefs((p) => ({ ...p, ...changes }));

  // Loading, on showing and on every profile change; a load overtaken by a newer profile is dropped.
  useEffect(() => {
    let current = true;
    setLoaded(false);
    tbl_store_get(table_prefs_key(profileId)).then((stored) => {
      if (!current) return;
      setPrefs(read_table_prefs(stored));
      setLoaded(true);
    });
    return () => {
      current = false;
    };
  }, [profileId]);

  // An imported configuration replaces what is shown at once; a new nonce counts again. The hand-off
  // present when the page opens is already in the store: taking it again would undo later edits.
  const handOffAtOpen = useRef(importedTablePrefs);
  useEffect(() => {
    if (!importedTablePrefs || importedTablePrefs === handOffAtOpen.current || importedTablePrefs.profileId !== profileId) return;
    setLoaded(false);
    if (is_object(importedTablePrefs.tablePrefs)) tbl_store_set(table_prefs_key(profileId), importedTablePrefs.tablePrefs);
    setPrefs(read_table_prefs(importedTablePrefs.tablePrefs));
    setLoaded(true);
    // Only a new hand-off counts, not a profile change with an old one.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [importedTablePrefs]);

  // Every change is saved whole, and once right after loading; the stored step is the typed one.
  useEffect(() => {
    if (loaded) tbl_store_set(table_prefs_key(profileId), prefs);
    // The profile is read with the prefs it was loaded with.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [prefs, loaded]);

  useEffect(() => {
    if (!giftsLoaded || !backendOnline || !loaded) return;
    setSynced(false);
    let current = true;
    const timer = window.setTimeout(() => {
      invoke("update_table_config", { config: table_config(prefs, activeGame, labelled, gifts) }).then(
        () => {
          if (!current) return;
          setSynced(true);
          setRevision((r) => r + 1);
        },
        (err) => console.error("update_table_config:", err),
      );
    }, PUSH_DEBOUNCE_MS);
    return () => {
      current = false;
      window.clearTimeout(timer);
    };
  }, [giftsLoaded, backendOnline, loaded, prefs, labelled, gifts, activeGame]);

  const mode = mode_of(prefs.previewMode);
  const widgetUrl = table_address(userId, language, mode.id, false);
  const previewUrl = table_address(userId, language, mode.id, true);
  const functionIds = useMemo(
    () => new Set(functions.filter(is_object).map((f) => String(f.id ?? "")).filter(Boolean)),
    [functions],
  );

  const openPicker = (id: string) => {
    setPickerFor(id);
    setImagesError("");
    setImagesLoading(true);
    setImages([]);
    invoke<unknown>("storage_list")
      .then((answer) => setImages(image_entries(answer)))
      .catch(() => {
        setImages([]);
        setImagesError(t("tables.imageLoadFailed", "Could not load your images from Storage."));
      })
      .finally(() => setImagesLoading(false));
  };

  // Only the preview frame, from its own origin and with exactly one of the two shapes, may edit rows.
  const openPickerRef = useRef(openPicker);
  openPickerRef.current = openPicker;
  useEffect(() => {
    let expectedOrigin = "";
    try {
      expectedOrigin = new URL(previewUrl).origin;
    } catch {
      return;
    }
    const onMessage = (event: MessageEvent) => {
      const frame = frameRef.current;
      if (!frame || event.source !== frame.contentWindow || event.origin !== expectedOrigin) return;
      const msg = frame_message(event.data, functionIds);
      if (!msg) return;
      if (msg.type === "rename") {
        setPrefs((p) => {
          const nameOverrides = { ...p.nameOverrides };
          if (msg.name === "") delete nameOverrides[msg.id];
          else nameOverrides[msg.id] = msg.name;
          return { ...p, nameOverrides };
        });
      } else {
        openPickerRef.current(msg.id);
      }
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, [previewUrl, functionIds]);

  useEffect(() => {
    if (!copied) return;
    const timer = window.setTimeout(() => setCopied(false), COPIED_MS);
    return () => window.clearTimeout(timer);
  }, [copied]);

  const copy = () => {
    navigator.clipboard.writeText(widgetUrl).then(
      () => setCopied(true),
      () => {},
    );
  };

  const chooseImage = (image: CloudImage | null) => {
    if (!pickerFor) return;
    const id = pickerFor;
    if (image === null) {
      setPrefs((p) => {
        const imageOverrides = { ...p.imageOverrides };
        delete imageOverrides[id];
        return { ...p, imageOverrides };
      });
      setPickerFor(null);
    } else if (image.previewUrl) {
      setPrefs((p) => ({ ...p, imageOverrides: { ...p.imageOverrides, [id]: image.previewUrl } }));
      setPickerFor(null);
    }
  };

  const stepMax = Math.max(1, prefs.perView - 1);
  const override = pickerFor ? prefs.imageOverrides[pickerFor] : undefined;

  return (
    <section className="page tables-page">
      <div className="ov-toolbar">
        <div className="ov-toolbar-text">
          <PanelHeader title={t("tables.title", "Table creator")} />
          <p className="page-description">
            {t("tables.description", "A widget containing your commands. Add it as a Browser Source in TikTok Live Studio, OBS, or Streamlabs.")}
          </p>
        </div>
        <SyncBadge online={backendOnline} checked={backendChecked} synced={synced} />
      </div>
      {!backendOnline && backendChecked && (
        <p className="ov-notice is-warning" role="alert">
          {t("tables.serverOffline", "The server is offline. Start it to enable this widget.")}
        </p>
      )}
      <div className="tb-layout">
        <div className="tb-controls">
          <label className="ov-field">
            <span className="ov-field-label">{t("tables.tableTitle", "Table title")}</span>
            <input className="ov-input" value={prefs.title} placeholder={t("tables.titlePlaceholder", "Live commands")} onChange={(e) => update({ title: e.target.value })} />
          </label>
          <div className="ov-field">
            <span className="ov-field-label">{t("tables.style", "Style (preset)")}</span>
            <div className="ov-themes">
              {TABLE_THEMES.map((th) => (
                <button key={th.id} type="button" className={th.id === prefs.preset ? "ov-theme is-active" : "ov-theme"} aria-pressed={th.id === prefs.preset} onClick={() => update({ preset: th.id })}>
                  <span className={"ov-swatch theme-" + th.id} aria-hidden="true" />
                  {t(th.key, th.fallback)}
                  {th.id === prefs.preset && <span aria-hidden="true"> ✓</span>}
                </button>
              ))}
            </div>
          </div>
          {mode.carousel && (
            <>
              <label className="ov-field">
                <span className="ov-field-label">{t("tables.visibleItems", "Visible items at a time")}</span>
                <input className="ov-input" type="number" min={1} max={10} value={prefs.perView} onChange={(e) => update({ perView: typed_per_view(e.target.value) })} />
                <span className="ov-help">{t("tables.visibleRowsHelp", "rows visible at the same time")}</span>
              </label>
              {prefs.perView > 1 && (
                <label className="ov-field">
                  <span className="ov-field-label">{t("tables.stepItems", "Items advanced at a time")}</span>
                  <input
                    className="ov-input"
                    type="number"
                    min={1}
                    max={stepMax}
                    value={pushed_step(prefs.step, prefs.perView)}
                    onChange={(e) => update({ step: typed_step(e.target.value, prefs.perView) })}
                  />
                  <span className="ov-help">{t("tables.stepHelp", "items per transition (max. {max})", { max: stepMax })}</span>
                </label>
              )}
            </>
          )}
          <div className="ov-field">
            <label className="ov-switch">
              <input type="checkbox" checked={prefs.showImages} onChange={(e) => update({ showImages: e.target.checked })} />
              <span>{t("tables.showImages", "Show trigger/action images")}</span>
            </label>
            <span className="ov-help">{t("tables.showImagesHelp", "When enabled, uses the configured gift or action image when available.")}</span>
          </div>
          <div className="ov-field">
            <span className="ov-field-label">
              {t("tables.widgetUrl", "Widget URL")} <span className="tb-tag">{t(mode.key, mode.fallback)}</span>
            </span>
            <div className="tb-url-row">
              <SensitiveValue value={widgetUrl} label={t("privacy.tableWidgetUrl", "table widget URL")} compact monospace />
              <button type="button" className="button" onClick={copy}>
                {copied ? "✓" : t("common.copy", "Copy")}
              </button>
            </div>
            <span className="ov-help">
              {mode.transparent
                ? t("tables.transparentHelp", "Transparent background, ideal for displaying over the game.")
                : t("tables.browserSourceHelp", "Paste this URL into an OBS or Streamlabs Browser Source.")}
            </span>
          </div>
          <div className="ov-field">
            <span className="ov-field-label">{t("tables.howTo", "How to add it")}</span>
            <ol className="tb-steps">
              <li>{t("tables.step1", "In OBS or Streamlabs: Sources → + → Browser")}</li>
              <li>{t("tables.step2", "Paste the URL above into the URL field")}</li>
              <li>{t("tables.step3", "The table refreshes automatically every 5 seconds")}</li>
            </ol>
          </div>
        </div>
        <div className="tb-preview">
          <span className="ov-field-label">{t("common.preview", "Preview")}</span>
          <div className="ov-tabs">
            {TABLE_MODES.map((m) => (
              <button key={m.id} type="button" className={m.id === mode.id ? "ov-tab is-active" : "ov-tab"} aria-pressed={m.id === mode.id} onClick={() => update({ previewMode: m.id })}>
                {t(m.key, m.fallback)}
              </button>
            ))}
          </div>
          {backendOnline ? (
            frames_allowed() ? (
              <iframe key={[revision, mode.id, language].join("|")} ref={frameRef} className="tb-frame" title={t("common.preview", "Preview")} src={previewUrl} />
            ) : (
              <div className="tb-frame is-empty" data-preview={[revision, mode.id, language].join("|")} />
            )
          ) : (
            <div className="tb-frame is-offline">
              <strong>{t("server.offlinePlain", "Server offline")}</strong>
              <p className="ov-help">{t("tables.previewOffline", "Start the server to see the preview.")}</p>
            </div>
          )}
        </div>
      </div>
      {pickerFor && (
        <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && setPickerFor(null)} onKeyDown={(e) => e.key === "Escape" && !e.defaultPrevented && setPickerFor(null)}>
          <div className="modal" role="dialog" aria-modal="true" aria-labelledby="tb-picker-title">
            <h2 id="tb-picker-title" className="ov-modal-title">
              {t("tables.changeActionImage", "Change table image")}
            </h2>
            <button type="button" className="modal-close" autoFocus aria-label={t("common.close", "Close")} onClick={() => setPickerFor(null)}>
              ×
            </button>
            <p className="ov-help">{t("tables.changeActionImageHelp", "Choose an uploaded image or restore the program's default image.")}</p>
            {imagesError && (
              <p className="ov-error" role="alert">
                {imagesError}
              </p>
            )}
            <div className="tb-images">
              <button type="button" className={!override ? "ov-image is-active" : "ov-image"} aria-pressed={!override} title={t("tables.defaultImageHelp", "Use the original image configured for this action")} onClick={() => chooseImage(null)}>
                <span className="ov-image-thumb">↺</span>
                <span className="ov-image-name">{t("tables.defaultImage", "Program default")}</span>
              </button>
              {images.map((img) => (
                <button key={img.id} type="button" className={img.previewUrl && img.previewUrl === override ? "ov-image is-active" : "ov-image"} title={img.name} onClick={() => chooseImage(img)}>
                  <img className="ov-image-thumb" src={img.thumbUrl || img.previewUrl} alt="" />
                  <span className="ov-image-name">{img.name}</span>
                </button>
              ))}
            </div>
            {imagesLoading && <p className="ov-help">{t("common.loading", "Loading...")}</p>}
            {!imagesLoading && !imagesError && images.length === 0 && (
              <p className="ov-help">{t("tables.noStorageImages", "No uploaded images yet. Add one in Storage first.")}</p>
            )}
          </div>
        </div>
      )}
    </section>
  );
}
