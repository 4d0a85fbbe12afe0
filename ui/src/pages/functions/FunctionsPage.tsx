// The Functions page: the active profile's functions as a table, edited in place and through dialogs.
import "./functions.css";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { EmptyState } from "../../components/shared";
import { EyeIcon } from "../../components/icons";
import { invoke, subscribe } from "../../host/api";
import { use_language } from "../../i18n/language";
import { error_text, log_command_error } from "../../i18n/uiMessage";
import { action_categories } from "../../model/actionCatalog";
import type { CreatorFunction } from "../../model/functions";
import { game_has_relay, use_game_catalog } from "../../model/gameCatalog";
import { GAMES_WITH_PLAYER_ID, type CreatorFunctions } from "../../model/useCreatorFunctions";
import { FunctionRow, type Placement } from "./FunctionRow";
import { gift_option, masked_identity, type GiftOption } from "./functionsView";
import type { VideoEntry } from "./VideoPicker";

export interface FunctionsPageProps {
  creator: CreatorFunctions;
  activeGame: string;
  activeProfileId: string;
  profilePlayerId: string;
  onProfilePlayerIdChange: (text: string) => void;
  userId: string;
}

const SLIDE_MS = 190;
const SLIDE_EASING = "cubic-bezier(0.22, 1, 0.36, 1)";
const reduced_motion = () => typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;

function RelayStatusCard() {
  const { t } = use_language();
  const [status, setStatus] = useState({ connected: false, count: 0 });
  useEffect(() => {
    let live = true;
    invoke<{ connected?: boolean; count?: number } | null>("game_relay_status")
      .then((a) => live && a && setStatus({ connected: a.connected === true, count: Number(a.count) || 0 }))
      .catch(() => {});
    const off = subscribe<{ connected?: boolean; count?: number } | null>("game-relay-status", (p) => p && setStatus({ connected: p.connected === true, count: Number(p.count) || 0 }));
    return () => {
      live = false;
      off();
    };
  }, []);
  return (
    <div className={"relay-card " + (status.connected ? "relay-on" : "relay-wait")} role="status">
      <span className="relay-dot" aria-hidden="true" />
      <div>
        <strong>{status.connected ? t("relay.connectedTitle", "Game connected — ready for live") : t("relay.waitingTitle", "Waiting for the game to open")}</strong>
        <p className="fn-muted">{status.connected ? t("relay.connectedBody", "") : t("relay.waitingBody", "")}</p>
      </div>
    </div>
  );
}

function PlayerIdentityField({ game, value, onChange, profileId }: { game: string; value: string; onChange: (text: string) => void; profileId: string }) {
  const { t } = use_language();
  const [revealed, setRevealed] = useState(false);
  const secret = game === "ClashRoyale";
  useEffect(() => setRevealed(false), [game, profileId]);
  useEffect(() => {
    if (!secret) return;
    const hide = () => setRevealed(false);
    const onVisibility = () => document.hidden && hide();
    window.addEventListener("blur", hide);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.removeEventListener("blur", hide);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [secret]);
  const label =
    game === "Minecraft" ? t("settings.gameIdentity.minecraftLabel", "Minecraft username") : secret ? t("settings.gameIdentity.clashRoyaleLabel", "BrimoRoyale connection ID") : t("settings.gameIdentity.steamLabel", "Player Steam ID");
  const placeholder = game === "Minecraft" ? t("settings.gameIdentity.minecraftPlaceholder", "YourUsername") : secret ? t("settings.gameIdentity.clashRoyalePlaceholder", "") : "76561198000000000";
  const masked = secret && value !== "" && !revealed;
  return (
    <label className="fn-identity">
      <span className="field-label">{label}</span>
      <span className="fn-row">
        <input
          className="fn-input"
          value={masked ? masked_identity(value) : value}
          readOnly={masked}
          maxLength={200}
          placeholder={placeholder}
          autoComplete={secret ? "off" : undefined}
          spellCheck={secret ? false : undefined}
          onChange={(e) => {
            if (masked) return;
            if (secret) setRevealed(true);
            onChange(e.target.value);
          }}
        />
        {secret && value !== "" && (
          <button type="button" className="icon-button" aria-label={revealed ? t("common.hide", "Hide") : t("common.show", "Show")} aria-pressed={revealed} onClick={() => setRevealed((r) => !r)}>
            <EyeIcon open={!revealed} />
          </button>
        )}
      </span>
    </label>
  );
}

export function FunctionsPage({ creator, activeGame, activeProfileId, profilePlayerId, onProfilePlayerIdChange, userId }: FunctionsPageProps) {
  const { t } = use_language();
  const catalogVersion = use_game_catalog();
  const { functions, loaded, setFunctions } = creator;
  const [gifts, setGifts] = useState<GiftOption[]>([]);
  const [giftsLoading, setGiftsLoading] = useState(true);
  const [giftsError, setGiftsError] = useState<string | null>(null);
  const [videos, setVideos] = useState<VideoEntry[]>([]);
  const [presetId, setPresetId] = useState("");
  const [dragId, setDragId] = useState<string | null>(null);
  const [drop, setDrop] = useState<{ id: string; placement: Placement } | null>(null);
  const dropRef = useRef<{ id: string; placement: Placement } | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const positions = useRef(new Map<string, number>());

  useEffect(() => {
    let live = true;
    invoke<unknown>("fetch_gifts")
      .then((answer) => {
        if (!Array.isArray(answer)) throw new Error(t("error.unexpectedServerResponse", "Unexpected server response"));
        if (live) setGifts(answer.slice(0, 5000).map(gift_option));
      })
      .catch((e) => {
        log_command_error("fetch_gifts", e);
        if (live) setGiftsError(error_text(e, "gift.loadFailed", "Could not load the gift catalog."));
      })
      .finally(() => live && setGiftsLoading(false));
    return () => {
      live = false;
    };
  }, [t]);

  const loadVideos = useCallback(() => {
    invoke<unknown>("video_list")
      .then((answer) => setVideos(Array.isArray(answer) ? (answer as VideoEntry[]) : []))
      .catch(() => {});
  }, []);
  useEffect(loadVideos, [loadVideos]);

  useEffect(() => {
    let live = true;
    invoke<unknown>("data_get", { key: "profiles" })
      .then((stored) => {
        const list = Array.isArray(stored) ? stored : stored && typeof stored === "object" ? (stored as { list?: unknown }).list : null;
        const entry = Array.isArray(list) ? list.find((p) => p && typeof p === "object" && (p as { id?: unknown }).id === activeProfileId) : null;
        const id = entry ? (entry as { presetId?: unknown }).presetId : undefined;
        if (live) setPresetId(typeof id === "string" ? id : "");
      })
      .catch(() => {});
    const onSync = (e: Event) => {
      const id = (e as CustomEvent<{ presetId?: unknown } | null>).detail?.presetId;
      setPresetId(typeof id === "string" ? id : "");
    };
    window.addEventListener("brimo-creator-preset-sync", onSync);
    return () => {
      live = false;
      window.removeEventListener("brimo-creator-preset-sync", onSync);
    };
  }, [activeProfileId]);

  const categories = useMemo(() => action_categories(activeGame, presetId || undefined), [activeGame, presetId, catalogVersion]);
  const usesPlayerId = GAMES_WITH_PLAYER_ID.has(activeGame);
  const enabledCount = functions.filter((f) => f.enabled).length;

  const change = useCallback((id: string, patch: Partial<CreatorFunction>) => creator.updateFunction(id, patch), [creator]);
  const duplicate = useCallback((id: string) => creator.duplicateFunction(id, t("creator.copySuffix", "copy")), [creator, t]);
  const remove = useCallback((id: string) => setFunctions((list) => list.filter((f) => f.id !== id)), [setFunctions]);
  const reorder = creator.reorderFunction;

  const keyboardMove = useCallback(
    (id: string, direction: -1 | 1) => {
      const at = functions.findIndex((f) => f.id === id);
      const target = functions[at + direction];
      if (at < 0 || !target) return;
      reorder(id, target.id, direction < 0 ? "before" : "after");
    },
    [functions, reorder],
  );

  // Pointer drag: the list is reordered as the pointer crosses row halves.
  useEffect(() => {
    if (!dragId) return;
    const end = () => {
      setDragId(null);
      setDrop(null);
      dropRef.current = null;
    };
    const move = (e: PointerEvent) => {
      const rows = listRef.current?.querySelectorAll<HTMLElement>("[data-fn-id]") ?? [];
      for (const row of rows) {
        const box = row.getBoundingClientRect();
        if (e.clientY < box.top || e.clientY >= box.bottom) continue;
        const id = row.dataset.fnId!;
        const placement: Placement = e.clientY >= box.top + box.height / 2 ? "after" : "before";
        if (id === dragId) {
          dropRef.current = null;
          setDrop(null);
          return;
        }
        const last = dropRef.current;
        if (last && last.id === id && last.placement === placement) return;
        dropRef.current = { id, placement };
        setDrop({ id, placement });
        reorder(dragId, id, placement);
        return;
      }
    };
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && end();
    const onVisibility = () => document.hidden && end();
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
    window.addEventListener("blur", end);
    window.addEventListener("keydown", onKey);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
      window.removeEventListener("blur", end);
      window.removeEventListener("keydown", onKey);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [dragId, reorder]);

  // Rows that changed place slide from where they were.
  const order = functions.map((f) => f.id).join("\n");
  useLayoutEffect(() => {
    const list = listRef.current;
    const rows = list?.querySelectorAll<HTMLElement>("[data-fn-id]") ?? [];
    const next = new Map<string, number>();
    const animate = !reduced_motion();
    // Measured within the list, so a scroll between two moves is not taken for a move.
    const origin = list?.getBoundingClientRect().top ?? 0;
    for (const row of rows) {
      const top = row.getBoundingClientRect().top - origin;
      const id = row.dataset.fnId!;
      next.set(id, top);
      const before = positions.current.get(id);
      if (animate && before !== undefined && before !== top && typeof row.animate === "function") {
        row.animate([{ transform: `translateY(${before - top}px)` }, { transform: "translateY(0)" }], { duration: SLIDE_MS, easing: SLIDE_EASING });
      }
    }
    positions.current = next;
  }, [order]);

  return (
    <section className="page functions-page">
      <header className="fn-toolbar">
        <div>
          <h1 className="panel-title">{t("creator.title", "Functions")}</h1>
          <p className="fn-muted">{t("creator.desc", "")}</p>
        </div>
        <div className="fn-toolbar-right">
          {usesPlayerId && <PlayerIdentityField game={activeGame} value={profilePlayerId} onChange={onProfilePlayerIdChange} profileId={activeProfileId} />}
          <span className="fn-count-badge">{t("creator.actionsCount", "{n} actions", { n: enabledCount })}</span>
          {/* A function added before the stored list has loaded would be lost when the list arrives. */}
          <button type="button" className="button button-primary" disabled={!creator.loaded} onClick={() => creator.addFunction()}>
            {t("creator.newFunction", "+ New Function")}
          </button>
        </div>
      </header>
      {activeGame === "GTAV" && presetId === "gta-v-king-of-the-hill" && (
        <div className="fn-koth" aria-label={t("creator.gtaKothControls", "GTA V King of the Hill controls")}>
          <span>
            <kbd>{t("creator.gtaKothF10", "F10")}</kbd> {t("creator.gtaKothAvalanche", "Enable Avalanche after the game starts")}
          </span>
          <span>
            <kbd>{t("creator.gtaKothF9", "F9")}</kbd> {t("creator.gtaKothReturn", "Return to the ramp")}
          </span>
        </div>
      )}
      <div className="fn-panel">
        {game_has_relay(activeGame) && <RelayStatusCard />}
        {!loaded ? (
          <EmptyState title={t("creator.loading", "Loading functions...")} />
        ) : functions.length === 0 ? (
          <EmptyState title={t("creator.noFunctions", "No functions created")} body={t("creator.noFunctionsBody", "")} />
        ) : (
          <div className="fn-table" role="table" ref={listRef}>
            <div className="fn-row-grid fn-head" role="row">
              <span role="columnheader">{t("creator.column.function", "Function")}</span>
              <span role="columnheader">{t("creator.column.event", "Event")}</span>
              <span role="columnheader">{t("creator.column.audio", "Media")}</span>
              <span role="columnheader">{t("creator.column.controls", "Controls")}</span>
            </div>
            {functions.map((fn, i) => (
              <FunctionRow
                key={fn.id}
                fn={fn}
                index={i}
                gifts={gifts}
                giftsLoading={giftsLoading}
                giftsError={giftsError}
                onChange={change}
                onDuplicate={duplicate}
                onDelete={remove}
                categories={categories}
                runContext={creator.runContext}
                activeProfileId={activeProfileId}
                videos={videos}
                onVideosChanged={loadVideos}
                userId={userId}
                dragging={dragId === fn.id}
                dropPlacement={drop && drop.id === fn.id ? drop.placement : null}
                onDragStart={(id) => setDragId(id)}
                onKeyboardMove={keyboardMove}
              />
            ))}
          </div>
        )}
      </div>
    </section>
  );
}
