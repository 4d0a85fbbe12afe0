// The video of a function: the library of uploaded videos with usage, upload progress and cancel,
// search, rename, delete, a test on the overlay, a preview and the widget addresses.
import { useEffect, useRef, useState } from "react";
import { SensitiveValue } from "../../components/shared";
import { invoke, subscribe } from "../../host/api";
import { current_language, LANGUAGES, use_language } from "../../i18n/language";
import { error_text, log_command_error } from "../../i18n/uiMessage";
import type { CreatorFunction } from "../../model/functions";
import { live_url } from "../../origins";
import { Dialog } from "./Dialog";

export interface VideoEntry {
  id: string;
  filename?: string;
  ext?: string;
  sizeBytes?: number;
  previewUrl?: string;
  thumbnailUrl?: string;
  displayName?: string;
}

export interface UploadProgress {
  filename: string;
  percent: number;
  sentBytes: number;
  totalBytes: number;
}

const MB = 1048576;
const mb = (bytes: unknown) => Math.round((Number(bytes) || 0) / MB) + " MB";
const mb1 = (bytes: unknown) => ((Number(bytes) || 0) / MB).toFixed(1) + " MB";
const is_cancelled = (e: unknown) => e === "cancelled" || (e instanceof Error && e.message === "cancelled");

/** Canonical decomposition without combining marks, lower-cased and trimmed: "Café " finds "cafe". */
export const normalize_search = (text: string) => text.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase().trim();

export function video_widget_addresses(userId: string, fnId: string): { main: string; separate: string } {
  if (!userId) return { main: "", separate: "" };
  const code = current_language();
  const lang = LANGUAGES.some((l) => l.code === code) ? code : "en";
  const base = "/widget/video?uid=" + encodeURIComponent(userId);
  return {
    main: live_url(base + "&lang=" + encodeURIComponent(lang)),
    separate: live_url(base + "&fn=" + encodeURIComponent(fnId) + "&lang=" + encodeURIComponent(lang)),
  };
}

function progress_of(v: unknown): UploadProgress | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  return {
    filename: typeof o.filename === "string" ? o.filename.slice(0, 512) : "",
    percent: Math.min(100, Math.max(0, Number(o.percent) || 0)),
    sentBytes: Number(o.sentBytes) || 0,
    totalBytes: Number(o.totalBytes) || 0,
  };
}

/** The running upload as the host reports it, or null. */
export function useUploadProgress(): UploadProgress | null {
  const [progress, setProgress] = useState<UploadProgress | null>(null);
  useEffect(() => {
    let live = true;
    let evented = false;
    invoke<unknown>("upload_in_progress")
      .then((a) => live && !evented && setProgress(progress_of(a)))
      .catch(() => {});
    const off = subscribe<unknown>("upload-progress", (p) => {
      evented = true;
      if (live) setProgress(progress_of(p));
    });
    return () => {
      live = false;
      off();
    };
  }, []);
  return progress;
}

export function UploadProgressBar({ progress, onCancelled }: { progress: UploadProgress | null; onCancelled?: () => void }) {
  const { t } = use_language();
  const [cancelling, setCancelling] = useState(false);
  const name = progress?.filename;
  useEffect(() => setCancelling(false), [name]);
  if (!progress) return null;
  return (
    <div className="upload-progress" role="status">
      <div className="fn-row">
        <span className="fn-grow upload-name" title={progress.filename}>
          {progress.filename}
        </span>
        <span>{Math.round(progress.percent) + "%"}</span>
        <button
          type="button"
          className="button button-ghost fn-small"
          disabled={cancelling}
          onClick={() => {
            setCancelling(true);
            invoke("upload_cancel").then(
              () => onCancelled?.(),
              (e) => {
                console.error("upload_cancel:", e);
                setCancelling(false);
              },
            );
          }}
        >
          {cancelling ? t("common.cancelling", "Cancelling...") : t("common.cancel", "Cancel")}
        </button>
      </div>
      <div className="progress-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(progress.percent)}>
        <div className="progress-fill" style={{ width: progress.percent + "%" }} />
      </div>
      <span className="fn-muted">{mb1(progress.sentBytes) + " / " + mb1(progress.totalBytes)}</span>
    </div>
  );
}

function Thumbnail({ url }: { url?: string }) {
  const [attempt, setAttempt] = useState(0);
  const [failed, setFailed] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  if (!url || failed) return <span className="video-thumb placeholder">▶</span>;
  const src = url + (url.includes("?") ? "&" : "?") + "retry=" + attempt;
  return (
    <img
      className="video-thumb"
      src={src}
      alt=""
      loading="lazy"
      onError={() => {
        if (attempt >= 2) setFailed(true);
        else timer.current = setTimeout(() => setAttempt((a) => a + 1), 2200);
      }}
    />
  );
}

const video_name = (v: VideoEntry) => v.displayName || v.filename || "";
const base_name = (name: string) => (name.lastIndexOf(".") > 0 ? name.slice(0, name.lastIndexOf(".")) : name);

export function VideoPicker({
  fn,
  videos,
  userId,
  onVideosChanged,
  onSelect,
  onToggleSeparate,
  onClose,
}: {
  fn: CreatorFunction;
  videos: readonly VideoEntry[];
  userId: string;
  onVideosChanged: () => void;
  onSelect: (videoId: string) => void;
  onToggleSeparate: (separate: boolean) => void;
  onClose: () => void;
}) {
  const { t } = use_language();
  const [usage, setUsage] = useState<{ usedBytes?: number; quotaBytes?: number; maxUploadBytes?: number } | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState("");
  const [renaming, setRenaming] = useState<{ id: string; text: string } | null>(null);
  const renameDone = useRef(false);
  const progress = useUploadProgress();
  const current = fn.video?.fileId || "";
  const separate = fn.video?.separate === true;

  const loadUsage = () =>
    invoke<unknown>("video_usage").then(
      (u) => setUsage(u && typeof u === "object" ? (u as typeof usage) : null),
      () => setUsage(null),
    );
  useEffect(() => {
    void loadUsage();
  }, []);
  useEffect(() => {
    const timer = setTimeout(() => setFilter(normalize_search(search)), 150);
    return () => clearTimeout(timer);
  }, [search]);

  const fail = (cmd: string, key: string, text: string) => (e: unknown) => {
    log_command_error(cmd, e);
    setError(error_text(e, key, text));
  };
  const upload = async () => {
    setBusy(true);
    setError("");
    try {
      await invoke("video_upload", { dialogTitle: t("video.uploadDialogTitle", "Select a video"), filterName: t("video.fileFilter", "Video files") });
      onVideosChanged();
      void loadUsage();
    } catch (e) {
      if (!is_cancelled(e)) fail("video_upload", "video.uploadFailed", "Could not upload the video.")(e);
    } finally {
      setBusy(false);
    }
  };
  const commitRename = () => {
    if (!renaming || renameDone.current) return;
    renameDone.current = true;
    const text = renaming.text.trim();
    const id = renaming.id;
    setRenaming(null);
    // A blank name would leave the video without one; it is not sent.
    if (!text) return;
    invoke("video_rename", { videoId: id, displayName: text }).then(onVideosChanged, fail("video_rename", "video.renameFailed", "Could not rename the video."));
  };
  const remove = async (v: VideoEntry) => {
    const name = v.displayName || v.filename || t("video.thisVideo", "this video");
    if (!window.confirm(t("video.deleteConfirm", "Delete “{name}”? This cannot be undone.", { name }))) return;
    setBusy(true);
    try {
      await invoke("video_delete", { videoId: v.id });
      if (v.id === current) onSelect("");
      onVideosChanged();
      void loadUsage();
    } catch (e) {
      fail("video_delete", "video.deleteFailed", "Could not delete the video.")(e);
    } finally {
      setBusy(false);
    }
  };

  const shown = filter ? videos.filter((v) => normalize_search((v.displayName ?? "") + " " + (v.filename ?? "")).includes(filter)) : videos;
  const chosen = videos.find((v) => v.id === current);
  const addresses = video_widget_addresses(userId, fn.id);
  const quota = Number(usage?.quotaBytes) || 0;
  const used = Number(usage?.usedBytes) || 0;

  return (
    <Dialog
      title={t("video.library", "Video library")}
      onClose={onClose}
      className="video-dialog"
      footer={
        <button type="button" className="button button-ghost" onClick={onClose}>
          {t("common.close", "Close")}
        </button>
      }
    >
      {usage && (
        <div className="video-usage">
          <div className="progress-bar">
            <div className="progress-fill" style={{ width: (quota > 0 ? Math.min(100, (used / quota) * 100) : 0) + "%" }} />
          </div>
          <span className="fn-muted">
            {t("video.usage", "{used} / {quota} used", { used: mb(used), quota: mb(quota) })}
            {usage.maxUploadBytes ? " " + t("video.maxPerFile", "· max {max} per video", { max: mb(usage.maxUploadBytes) }) : ""}
          </span>
        </div>
      )}
      <div className="fn-row">
        <button type="button" className="button" disabled={busy} onClick={() => void upload()}>
          {busy ? "..." : t("video.upload", "Upload video")}
        </button>
        <input className="fn-input fn-grow" type="search" maxLength={100} value={search} placeholder={t("video.search", "Search by nickname or file name...")} aria-label={t("video.searchLabel", "Search videos")} onChange={(e) => setSearch(e.target.value)} />
        {search && (
          <button type="button" className="icon-button" aria-label={t("common.clearSearch", "Clear search")} onClick={() => setSearch("")}>
            ×
          </button>
        )}
        <span className="fn-muted">{t("video.results", "{count} results", { count: shown.length })}</span>
      </div>
      <p className="fn-muted">{t("video.retention", ".mp4 or .webm · unused files may be removed after 3 months")}</p>
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      <UploadProgressBar progress={progress} onCancelled={onVideosChanged} />
      <div className="video-body">
        <ul className="fn-list video-list">
          {!filter && (
            <li className={"fn-list-entry" + (current === "" ? " selected" : "")}>
              <button type="button" className="fn-grow fn-entry-main" aria-pressed={current === ""} onClick={() => onSelect("")}>
                <span className="video-thumb placeholder">∅</span>
                <span>
                  {t("video.noVideo", "No video")}
                  <small className="fn-muted"> {t("video.disable", "Disable video for this function")}</small>
                </span>
              </button>
            </li>
          )}
          {videos.length === 0 ? (
            <li className="fn-muted">{t("video.empty", "No videos in your library yet.")}</li>
          ) : shown.length === 0 ? (
            <li className="fn-muted">{t("video.noSearchResults", "No videos found for “{query}”.", { query: search })}</li>
          ) : (
            shown.map((v) => (
              <li key={v.id} className={"fn-list-entry" + (v.id === current ? " selected" : "")}>
                {renaming?.id === v.id ? (
                  <input
                    className="fn-input fn-grow"
                    autoFocus
                    maxLength={80}
                    value={renaming.text}
                    aria-label={t("common.rename", "Rename")}
                    onChange={(e) => setRenaming({ id: v.id, text: e.target.value })}
                    onKeyDown={(e) => {
                      if (e.key === "Enter") commitRename();
                      else if (e.key === "Escape") {
                        renameDone.current = true;
                        setRenaming(null);
                      }
                    }}
                    onBlur={commitRename}
                  />
                ) : (
                  <button type="button" className="fn-grow fn-entry-main" aria-pressed={v.id === current} onClick={() => onSelect(v.id)}>
                    <Thumbnail url={v.thumbnailUrl} />
                    <span>
                      {video_name(v)}
                      <small className="fn-muted"> {(v.filename ?? "") + " · " + mb(v.sizeBytes)}</small>
                    </span>
                  </button>
                )}
                <button
                  type="button"
                  className="icon-button"
                  title={t("common.rename", "Rename")}
                  aria-label={t("common.rename", "Rename")}
                  onClick={() => {
                    renameDone.current = false;
                    setRenaming({ id: v.id, text: v.displayName || base_name(v.filename ?? "") });
                  }}
                >
                  ✎
                </button>
                <button
                  type="button"
                  className="icon-button"
                  title={t("video.testObs", "Test in OBS")}
                  aria-label={t("video.testObs", "Test in OBS")}
                  onClick={() => invoke("video_test", { videoId: v.id, fnId: fn.id, separate }).catch(fail("video_test", "video.testFailed", "Could not play the test video."))}
                >
                  ▶
                </button>
                <button type="button" className="icon-button" title={t("common.delete", "Delete")} aria-label={t("common.delete", "Delete")} disabled={busy} onClick={() => void remove(v)}>
                  ×
                </button>
              </li>
            ))
          )}
        </ul>
        <div className="video-preview">
          {chosen ? (
            <>
              <video controls preload="metadata" poster={chosen.thumbnailUrl} src={chosen.previewUrl} />
              <strong>{video_name(chosen)}</strong>
              <span className="fn-muted">{(chosen.filename ?? "") + " · " + mb(chosen.sizeBytes)}</span>
            </>
          ) : (
            <p className="fn-muted">▶ {t("video.previewPrompt", "Select a video to preview it.")}</p>
          )}
        </div>
      </div>
      <div className="fn-block">
        <strong>{t("video.mainUrl", "Main video widget URL")}</strong>
        <p className="fn-muted">{t("video.mainUrlHelp", "")}</p>
        <SensitiveValue value={addresses.main} copyable monospace label={t("privacy.mainVideoWidgetUrl", "main video widget URL")} copyLabel={t("privacy.copyUrl", "Copy URL")} />
        <label className="fn-check">
          <input type="checkbox" checked={separate} onChange={(e) => onToggleSeparate(e.target.checked)} /> {t("video.separate", "Use a separate widget for this function")}
        </label>
        <p className="fn-muted">{t("video.separateHelp", "")}</p>
        {separate && <SensitiveValue value={addresses.separate} copyable monospace label={t("privacy.separateVideoWidgetUrl", "separate video widget URL")} copyLabel={t("privacy.copyUrl", "Copy URL")} />}
      </div>
    </Dialog>
  );
}
