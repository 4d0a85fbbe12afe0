// The overlay widgets: one card per widget with its address, preview and test, and a Customize
// dialog whose every change is saved, announced to the shell and pushed to the live service.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { PanelHeader, SensitiveValue } from "../../components/shared";
import { invoke } from "../../host/api";
import { use_language } from "../../i18n/language";
import { error_text, log_command_error } from "../../i18n/uiMessage";
import { normalize_widget_prefs_map, widget_config, widget_defaults, type WidgetPrefs, type WidgetRecord } from "../../model/widgetPrefs";
import { widget_prefs_key } from "../../store";
import { CustomizeDialog } from "./CustomizeDialog";
import {
  CARDS,
  CARD_KINDS,
  SECTIONS,
  camel_kind,
  dropped_image_changes,
  first_gif,
  frames_allowed,
  gift_options,
  image_entries,
  preview_address,
  shortcut_strip,
  test_block,
  widget_address,
  type CloudImage,
  type GiftOption,
  type SectionId,
} from "./overlaysModel";
import "./overlays.css";

export interface OverlaysPageProps {
  backendOnline: boolean;
  backendChecked: boolean;
  userId: string | null;
  profileId?: string;
  liveActive: boolean;
  liveConnected: boolean;
}

const TEST_SETTLE_MS = 1500;

async function ov_store_get(key: string): Promise<unknown> {
  try {
    return (await invoke<unknown>("data_get", { key })) ?? null;
  } catch {
    return null;
  }
}

function ov_store_set(key: string, value: unknown): void {
  invoke("data_set", { key, value }).catch((err) => console.error("ov store set:", err));
}

/** The badge of the push state shared by the widget pages. */
export function SyncBadge({ online, checked, synced }: { online: boolean; checked: boolean; synced: boolean }) {
  const { t } = use_language();
  let text: string;
  let tone: string;
  if (online) {
    text = synced ? t("server.synced", "● Synced") : t("server.pending", "○ Pending");
    tone = synced ? "is-ok" : "is-pending";
  } else {
    text = checked ? t("server.offline", "● Server offline") : t("server.connectingStatus", "○ Connecting...");
    tone = checked ? "is-offline" : "is-pending";
  }
  return (
    <span className={"sync-badge " + tone} role="status">
      {text}
    </span>
  );
}

export function OverlaysPage({ backendOnline, backendChecked, userId, profileId = "default", liveActive, liveConnected }: OverlaysPageProps) {
  const { t, language } = use_language();
  const [prefs, setPrefs] = useState<WidgetPrefs>(() => normalize_widget_prefs_map({}, CARD_KINDS));
  const [loaded, setLoaded] = useState(false);
  const [synced, setSynced] = useState(false);
  const [liveRevision, setLiveRevision] = useState<Record<string, number>>({});
  const [section, setSection] = useState<SectionId>("live");
  const [customizing, setCustomizing] = useState<string | null>(null);
  const [testing, setTesting] = useState<string | null>(null);
  const [notice, setNotice] = useState("");
  const [gifts, setGifts] = useState<GiftOption[]>([]);
  const [giftsLoading, setGiftsLoading] = useState(true);
  const [giftsError, setGiftsError] = useState("");
  const [images, setImages] = useState<CloudImage[]>([]);
  const [imagesLoaded, setImagesLoaded] = useState(false);

  // Listeners and chained pushes read the newest values through these.
  const prefsRef = useRef(prefs);
  const onlineRef = useRef(backendOnline);
  onlineRef.current = backendOnline;
  const liveConnectedRef = useRef(liveConnected);
  liveConnectedRef.current = liveConnected;
  const profileRef = useRef(profileId);
  profileRef.current = profileId;
  const latestPush = useRef(new Map<string, Promise<boolean>>());
  const inFlight = useRef(0);
  const batchFailed = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const showNotice = useCallback((text: string, ms: number) => {
    setNotice(text);
    window.setTimeout(() => {
      if (mounted.current) setNotice("");
    }, ms);
  }, []);

  // One kind's pushes are chained so the service receives them in the order they were made.
  const pushWidget = useCallback((kind: string, record: WidgetRecord): Promise<boolean> => {
    if (!onlineRef.current) return Promise.resolve(false);
    if (inFlight.current === 0) batchFailed.current = false;
    inFlight.current += 1;
    setSynced(false);
    const previous = latestPush.current.get(kind) ?? Promise.resolve(true);
    const push: Promise<boolean> = previous
      .then(() => invoke("update_widget_config", { config: { type: kind, config: widget_config(kind, record) } }))
      .then(
        () => {
          if (liveConnectedRef.current && mounted.current) setLiveRevision((r) => ({ ...r, [kind]: (r[kind] ?? 0) + 1 }));
          return true;
        },
        (err) => {
          log_command_error("update_widget_config", err);
          batchFailed.current = true;
          return false;
        },
      )
      .then((ok) => {
        if (latestPush.current.get(kind) === push) latestPush.current.delete(kind);
        inFlight.current = Math.max(0, inFlight.current - 1);
        if (inFlight.current === 0 && mounted.current) setSynced(!batchFailed.current);
        return ok;
      });
    latestPush.current.set(kind, push);
    return push;
  }, []);

  const updateWidget = useCallback(
    (kind: string, changes: WidgetRecord) => {
      const current = prefsRef.current;
      const next = normalize_widget_prefs_map({ ...current, [kind]: { ...(current[kind] ?? widget_defaults(kind)), ...changes } }, CARD_KINDS);
      prefsRef.current = next;
      setPrefs(next);
      ov_store_set(widget_prefs_key(profileRef.current), next);
      window.dispatchEvent(new CustomEvent("brimo-widget-prefs-changed", { detail: next }));
      void pushWidget(kind, next[kind]);
    },
    [pushWidget],
  );

  // Loading, on showing and on every profile change; a load overtaken by a newer profile is dropped.
  useEffect(() => {
    let current = true;
    setLoaded(false);
    ov_store_get(widget_prefs_key(profileId)).then((stored) => {
      if (!current) return;
      const next = normalize_widget_prefs_map(stored, CARD_KINDS);
      prefsRef.current = next;
      setPrefs(next);
      window.dispatchEvent(new CustomEvent("brimo-widget-prefs-changed", { detail: next }));
      setLoaded(true);
    });
    return () => {
      current = false;
    };
  }, [profileId]);

  // Everything once loaded while online, and again whenever the service comes back.
  useEffect(() => {
    if (!loaded || !backendOnline) return;
    for (const kind of CARD_KINDS) void pushWidget(kind, prefsRef.current[kind]);
  }, [loaded, backendOnline, pushWidget]);

  useEffect(() => {
    let alive = true;
    setGiftsLoading(true);
    setGiftsError("");
    invoke<unknown>("fetch_gifts")
      .then((answer) => alive && setGifts(gift_options(answer)))
      .catch((err) => alive && setGiftsError(error_text(err, "gift.loadFailed", "Could not load the gift catalog.")))
      .finally(() => alive && setGiftsLoading(false));
    return () => {
      alive = false;
    };
  }, []);

  const loadImages = useCallback(() => {
    if (!onlineRef.current) {
      setImages([]);
      setImagesLoaded(false);
      return;
    }
    invoke<unknown>("storage_list")
      .then((answer) => {
        if (!mounted.current) return;
        setImages(image_entries(answer));
        setImagesLoaded(true);
      })
      .catch(() => {
        if (!mounted.current) return;
        setImages([]);
        setImagesLoaded(false);
      });
  }, []);
  useEffect(() => loadImages(), [backendOnline, loadImages]);
  useEffect(() => {
    window.addEventListener("brimo-cloud-storage-changed", loadImages);
    return () => window.removeEventListener("brimo-cloud-storage-changed", loadImages);
  }, [loadImages]);

  // An image deleted in Storage leaves no dangling reference behind in the widgets.
  useEffect(() => {
    if (!loaded || !imagesLoaded) return;
    const ids = new Set(images.map((img) => img.id));
    for (const [kind, changes] of dropped_image_changes(prefs, ids)) updateWidget(kind, changes);
  }, [loaded, imagesLoaded, images, prefs, updateWidget]);

  const runTest = async (kind: string) => {
    setNotice("");
    if (liveActive) {
      showNotice(
        t("overlays.testBlockedWhileLive", "Widget tests are disabled while a live stream is connected. Disconnect first so test data cannot alter the widgets shown on your stream."),
        7000,
      );
      return;
    }
    if (kind === "video") {
      const list = await invoke<unknown>("video_list").catch(() => []);
      if (!Array.isArray(list) || list.length === 0) {
        showNotice(t("overlays.testVideoEmpty", "You have no videos yet. Add a video to a function first, then test it here."), 5000);
        return;
      }
    } else if (kind === "key-gif") {
      const gif = first_gif(await invoke<unknown>("storage_list").catch(() => []));
      if (!gif) {
        showNotice(t("overlays.testGifEmpty", "You have no GIFs yet. Upload a .gif file in Storage first."), 5000);
        return;
      }
      setTesting(kind);
      try {
        await invoke("gif_effect_test", { imageId: gif.id, durationMs: 1200 });
      } catch (err) {
        log_command_error("gif_effect_test", err);
        showNotice(error_text(err, "rust.gif.testFailed", "Could not show the GIF effect."), 7000);
      }
      window.setTimeout(() => mounted.current && setTesting((k) => (k === kind ? null : k)), TEST_SETTLE_MS);
      return;
    } else {
      const block = test_block(kind, prefsRef.current[kind]);
      if (block) {
        showNotice(t(block.key, block.fallback), 5000);
        return;
      }
    }
    await pushWidget(kind, prefsRef.current[kind]);
    setTesting(kind);
    try {
      await invoke("test_widgets", { target: kind });
    } catch (err) {
      log_command_error("test_widgets", err);
      showNotice(error_text(err, "rust.live.widgetTestFailed", "Could not test the widget."), 7000);
    }
    window.setTimeout(() => mounted.current && setTesting((k) => (k === kind ? null : k)), TEST_SETTLE_MS);
  };

  const sendControl = useCallback(async (action: string): Promise<boolean> => {
    if (!onlineRef.current) return false;
    try {
      await invoke("control_widget", { action });
      return true;
    } catch (err) {
      log_command_error("control_widget", err);
      return false;
    }
  }, []);

  const counts = useMemo(() => Object.fromEntries(SECTIONS.map((s) => [s.id, CARDS.filter((c) => c.section === s.id).length])), []);
  const showFrames = frames_allowed();
  const title_of = (kind: string) => t("overlay." + camel_kind(kind), kind);

  return (
    <section className="page overlays-page">
      <div className="ov-toolbar">
        <div className="ov-toolbar-text">
          <PanelHeader title={t("overlays.title", "Overlays / Widgets")} />
          <p className="page-description">{t("overlays.description", "Widgets for OBS and TikTok Live Studio. Copy a URL and add it as a Browser Source.")}</p>
        </div>
        <SyncBadge online={backendOnline} checked={backendChecked} synced={synced} />
      </div>
      {!backendOnline && backendChecked && (
        <p className="ov-notice is-warning" role="alert">
          {t("overlays.serverOffline", "The server is offline. Start it to enable widgets.")}
        </p>
      )}
      {notice && (
        <p className="ov-notice" role="status">
          {notice}
        </p>
      )}
      <div className="ov-tabs" role="tablist">
        {SECTIONS.map((s) => (
          <button
            key={s.id}
            type="button"
            role="tab"
            aria-selected={section === s.id}
            className={section === s.id ? "ov-tab is-active" : "ov-tab"}
            onClick={() => setSection(s.id)}
          >
            {t(s.key, s.fallback)} <span className="ov-tab-count">{counts[s.id]}</span>
          </button>
        ))}
      </div>
      <div className="ov-cards">
        {CARDS.filter((c) => c.section === section).map(({ kind, customize }) => {
          const record = prefs[kind];
          const title = title_of(kind);
          const strip = shortcut_strip(kind, record);
          const identity = liveConnected
            ? [kind, "live", liveRevision[kind] ?? 0, language].join("|")
            : [kind, "preview", JSON.stringify(widget_config(kind, record)), language].join("|");
          return (
            <article key={kind} className="ov-card" data-kind={kind}>
              <h3 className="ov-card-title">{title}</h3>
              <p className="ov-card-desc">{t("overlay." + camel_kind(kind) + "Desc", "")}</p>
              <div className="ov-card-row">
                <SensitiveValue
                  value={widget_address(kind, userId, language)}
                  label={t("privacy.namedWidgetUrl", "{name} widget URL", { name: title })}
                  copyable
                  monospace
                  compact
                  copyLabel={t("privacy.copyUrl", "Copy URL")}
                />
                <button type="button" className="button" disabled={!backendOnline || testing === kind} onClick={() => void runTest(kind)}>
                  {testing === kind ? t("common.testing", "Testing...") : t("common.test", "Test")}
                </button>
                {customize && (
                  <button type="button" className="button button-primary" onClick={() => setCustomizing(kind)}>
                    {t("common.customize", "Customize")}
                  </button>
                )}
              </div>
              <div className="ov-preview">
                {strip.length > 0 && (
                  <div className="ov-strip" aria-label={t("overlays.configuredHotkeys", "Configured hotkeys")}>
                    <span aria-hidden="true">⌨</span>
                    {strip.map((s) => (
                      <span key={s.action} className="ov-strip-item">
                        {t(s.key, s.fallback)} <kbd>{s.shortcut}</kbd>
                      </span>
                    ))}
                  </div>
                )}
                {showFrames ? (
                  <iframe key={identity} className="ov-frame" title={title} src={preview_address(kind, record, userId, language, liveConnected)} />
                ) : (
                  <div className="ov-frame is-empty" data-preview={identity} />
                )}
              </div>
            </article>
          );
        })}
      </div>
      {customizing && (
        <CustomizeDialog
          kind={customizing}
          title={title_of(customizing)}
          record={prefs[customizing]}
          gifts={gifts}
          giftsLoading={giftsLoading}
          giftsError={giftsError}
          images={images}
          onChange={(changes) => updateWidget(customizing, changes)}
          onNotice={showNotice}
          onControl={sendControl}
          onClose={() => setCustomizing(null)}
        />
      )}
    </section>
  );
}
