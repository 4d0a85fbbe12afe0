// The user's cloud files: images and videos with usage, filters, upload, rename and removal.
import { useCallback, useEffect, useRef, useState } from "react";
import { EmptyState, PanelHeader } from "../../components/shared";
import { invoke } from "../../host/api";
import { use_language } from "../../i18n/language";
import { error_text } from "../../i18n/uiMessage";
import { UploadProgressBar, useUploadProgress } from "../functions/VideoPicker";
import {
  ext_label,
  filter_counts,
  format_size,
  is_cancelled,
  item_name,
  matches,
  normalize_items,
  normalize_usage,
  rename_start,
  usage_view,
  type StorageFilter,
  type StorageItem,
  type StorageKind,
  type StorageUsage,
} from "./storageView";
import "./storage.css";

export const CLOUD_STORAGE_CHANGED = "brimo-cloud-storage-changed";
const changed = () => window.dispatchEvent(new Event(CLOUD_STORAGE_CHANGED));

const FILTERS: Array<[StorageFilter, string, string]> = [
  ["all", "storage.all", "All"],
  ["image", "storage.images", "Images"],
  ["video", "storage.videos", "Videos"],
];

export function StoragePage({ backendOnline, backendChecked = true }: { backendOnline: boolean; backendChecked?: boolean }) {
  const { t } = use_language();
  const [items, setItems] = useState<StorageItem[]>([]);
  const [usage, setUsage] = useState<StorageUsage | null>(null);
  const [filter, setFilter] = useState<StorageFilter>("all");
  const [busy, setBusy] = useState("");
  const [error, setError] = useState("");
  const [renamingId, setRenamingId] = useState("");
  const [renameText, setRenameText] = useState("");
  const progress = useUploadProgress();
  const onlineRef = useRef(backendOnline);
  onlineRef.current = backendOnline;
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const reload = useCallback(async () => {
    if (!onlineRef.current) return;
    setError("");
    try {
      const [list, use] = await Promise.all([invoke<unknown>("storage_list"), invoke<unknown>("video_usage")]);
      if (!alive.current) return;
      setItems(normalize_items(list));
      setUsage(normalize_usage(use));
    } catch (e) {
      if (alive.current) setError(error_text(e, "storage.loadFailed", "Could not load cloud storage."));
    }
  }, []);

  useEffect(() => {
    void reload();
  }, [backendOnline, reload]);

  const fail = (key: string, fallback: string) => (e: unknown) => {
    if (alive.current) setError(error_text(e, key, fallback));
  };
  const end = () => alive.current && setBusy("");

  const upload = async (kind: StorageKind) => {
    setBusy("upload-" + kind);
    setError("");
    try {
      if (kind === "image") await invoke("image_upload", { dialogTitle: t("storage.imageDialog", "Select an image"), filterName: t("storage.images", "Images") });
      else await invoke("video_upload", { dialogTitle: t("video.uploadDialogTitle", "Select a video"), filterName: t("video.filterName", "Videos") });
      await reload();
      changed();
    } catch (e) {
      if (!is_cancelled(e)) fail("storage.uploadFailed", "Could not upload this file.")(e);
    } finally {
      end();
    }
  };

  const remove = async (item: StorageItem) => {
    const question = t("storage.deleteConfirm", "Delete {name}? Widgets or functions using this file will no longer be able to display it.", { name: item_name(item) });
    if (!window.confirm(question)) return;
    setBusy(item.id);
    setError("");
    try {
      await invoke("video_delete", { videoId: item.id });
      await reload();
      changed();
    } catch (e) {
      fail("storage.deleteFailed", "Could not delete this file.")(e);
    } finally {
      end();
    }
  };

  const cancelRename = () => {
    setRenamingId("");
    setRenameText("");
  };
  const saveRename = async (item: StorageItem) => {
    const name = renameText.trim();
    if (!name || busy) return;
    setBusy(item.id);
    setError("");
    try {
      await invoke("video_rename", { videoId: item.id, displayName: name });
      if (!alive.current) return;
      cancelRename();
      await reload();
      changed();
    } catch (e) {
      fail("storage.renameFailed", "Could not rename this file.")(e);
    } finally {
      end();
    }
  };

  const offline = !backendOnline;
  const counts = filter_counts(items);
  const shown = items.filter((item) => matches(item, filter));
  const view = usage ? usage_view(usage) : null;

  return (
    <section className="page storage-page">
      <div className="storage-toolbar">
        <div className="storage-heading">
          <PanelHeader title={t("storage.title", "Storage")} />
          <p className="storage-description">{t("storage.description", "Manage images and videos stored securely in your Brimo cloud space.")}</p>
        </div>
        <div className="storage-actions">
          <button type="button" className="button" disabled={offline || busy !== ""} onClick={() => void upload("video")}>
            {t("storage.uploadVideo", "Upload video")}
          </button>
          <button type="button" className="button button-primary" disabled={offline || busy !== ""} onClick={() => void upload("image")}>
            {t("storage.uploadImage", "Upload image")}
          </button>
        </div>
      </div>

      {backendChecked && offline && (
        <div className="notice notice-warning storage-offline" role="status">
          {t("storage.serverOffline", "The server is offline. Connect it to access cloud storage.")}
        </div>
      )}
      {error && (
        <div className="notice storage-error" role="alert">
          {error}
        </div>
      )}
      <UploadProgressBar progress={progress} />

      {view && (
        <div className="storage-usage">
          <div className="storage-usage-line">
            <span>{t("storage.used", "Storage used")}</span>
            <strong className="storage-usage-value">{view.used + " / " + view.quota}</strong>
          </div>
          <div className="progress-bar" role="progressbar" aria-label={t("storage.used", "Storage used")} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(view.percent)}>
            <div className="progress-fill" style={{ width: view.percent + "%" }} />
          </div>
          <small className="storage-muted storage-max">{t("storage.maxUpload", "Maximum per upload: {size}", { size: view.maxUpload })}</small>
        </div>
      )}

      <div className="storage-tabs" role="tablist" aria-label={t("storage.filters", "Storage filters")}>
        {FILTERS.map(([value, key, fallback]) => (
          <button
            key={value}
            type="button"
            role="tab"
            data-filter={value}
            aria-selected={filter === value}
            className={filter === value ? "storage-tab is-selected" : "storage-tab"}
            onClick={() => setFilter(value)}
          >
            {t(key, fallback) + " "}
            <span className="storage-count">{counts[value]}</span>
          </button>
        ))}
      </div>

      {shown.length === 0 ? (
        <EmptyState title={t("storage.empty", "No files here yet")} body={t("storage.emptyHelp", "Upload an image for widgets or a video for your live functions.")} />
      ) : (
        <div className="storage-grid">
          {shown.map((item) => (
            <StorageCard
              key={item.id}
              item={item}
              busy={busy === item.id}
              renaming={renamingId === item.id}
              anyRenaming={renamingId !== ""}
              renameText={renameText}
              onRenameText={setRenameText}
              onRename={() => {
                setRenamingId(item.id);
                setRenameText(rename_start(item));
              }}
              onCancelRename={cancelRename}
              onSaveRename={() => void saveRename(item)}
              onRemove={() => void remove(item)}
            />
          ))}
        </div>
      )}
    </section>
  );
}

interface CardProps {
  item: StorageItem;
  busy: boolean;
  renaming: boolean;
  anyRenaming: boolean;
  renameText: string;
  onRenameText: (text: string) => void;
  onRename: () => void;
  onCancelRename: () => void;
  onSaveRename: () => void;
  onRemove: () => void;
}

function StorageCard({ item, busy, renaming, anyRenaming, renameText, onRenameText, onRename, onCancelRename, onSaveRename, onRemove }: CardProps) {
  const { t } = use_language();
  const video = item.kind === "video";
  const src = video ? item.thumbnailUrl : item.previewUrl;
  const name = item_name(item);
  // A preview that does not load shows the kind's glyph, not the browser's broken-image mark.
  const [failedSrc, setFailedSrc] = useState("");
  return (
    <article className="storage-card" data-id={item.id}>
      <div className="storage-preview">
        {src && failedSrc !== src ? (
          <img src={src} alt="" loading="lazy" onError={() => setFailedSrc(src)} />
        ) : (
          <span className="storage-placeholder" aria-hidden="true">
            {video ? "▶" : "▣"}
          </span>
        )}
        <span className="storage-kind">{video ? t("storage.video", "Video") : t("storage.image", "Image")}</span>
      </div>
      <div className="storage-body">
        {renaming ? (
          <input
            className="storage-rename"
            autoFocus
            maxLength={80}
            value={renameText}
            aria-label={t("storage.newName", "New file name")}
            onChange={(e) => onRenameText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") onSaveRename();
              else if (e.key === "Escape") onCancelRename();
            }}
          />
        ) : (
          <strong className="storage-name" title={name}>
            {name}
          </strong>
        )}
        <span className="storage-muted storage-meta">{format_size(item.sizeBytes) + " · " + ext_label(item.ext)}</span>
        <div className="storage-card-actions">
          {renaming ? (
            <>
              <button type="button" className="button button-ghost" disabled={busy} onClick={onCancelRename}>
                {t("common.cancel", "Cancel")}
              </button>
              <button type="button" className="button button-primary" disabled={busy || renameText.trim() === ""} onClick={onSaveRename}>
                {t("common.save", "Save")}
              </button>
            </>
          ) : (
            <>
              <button type="button" className="button" disabled={busy || anyRenaming} onClick={onRename}>
                {t("common.rename", "Rename")}
              </button>
              <button type="button" className="button storage-remove" disabled={busy || anyRenaming} onClick={onRemove}>
                {t("common.remove", "Remove")}
              </button>
            </>
          )}
        </div>
      </div>
    </article>
  );
}
