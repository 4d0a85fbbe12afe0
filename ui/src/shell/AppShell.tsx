import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { StarfieldBackground } from "../components/shared";
import { catalog_notice, load_game_catalog, load_game_preset, use_game_catalog } from "../model/gameCatalog";
import { LivePage } from "../pages/live/LivePage";
import { FunctionsPage } from "../pages/functions/FunctionsPage";
import { ProfilesPage } from "../pages/profile/ProfilesPage";
import { OverlaysPage } from "../pages/overlays/OverlaysPage";
import { TableConfigSync } from "../pages/tables/TableConfigSync";
import { TablesPage } from "../pages/tables/TablesPage";
import { SettingsPage } from "../pages/settings/SettingsPage";
import { IntegrationsPage } from "../pages/integrations/IntegrationsPage";
import { handle_progress_event, type ConsoleLine, type InstallConfirm } from "../pages/integrations/integrationsModel";
import { StoragePage } from "../pages/storage/StoragePage";
import { GamesPage } from "../pages/games/GamesPage";
import type { RconSettings } from "../pages/settings/settingsModel";
import { UpdateBanner } from "../components/UpdateBanner";
import { connection_failed_text, live_error_text } from "../pages/live/liveFeed";
import { useLiveFeed } from "../pages/live/useLiveFeed";
import { invoke, set_window_title, show_window, subscribe } from "../host/api";
import { t, use_language } from "../i18n/language";
import { clean_text, log_command_error } from "../i18n/uiMessage";
import { player_id_key, STORE_KEYS, store_get, store_set, table_prefs_key, widget_prefs_key } from "../store";
import { create_command_queue } from "../util/commandQueue";
import { normalize_widget_prefs_map, WIDGET_KINDS, widget_config, widget_hotkey_map, type WidgetPrefs } from "../model/widgetPrefs";
import { useCreatorFunctions } from "../model/useCreatorFunctions";
import { normalize_installed, type InstalledEntry } from "./installed";
import { BASE_TITLE, INITIAL_LIVE_STATUS, normalize_live_status, window_title, type LiveStatus } from "./liveStatus";
import { active_profile_from, GAMES_NEEDING_PLAYER_ID } from "./profiles";
import type { UserInfo } from "./session";
import { Sidebar } from "./Sidebar";
import type { TabId } from "./tabs";

export type { RconSettings };

export const DEFAULT_RCON: RconSettings = Object.freeze({
  host: "127.0.0.1",
  port: 32330,
  // The host's build setting, so actions without a password of their own use the host's default.
  password: __BRIMO_DEFAULT_RCON_PASSWORD__,
});

export interface ImportedConfig {
  profileId?: string;
  functions?: unknown;
  tablePrefs?: unknown;
}

export interface ImportedTablePrefs {
  profileId: string;
  tablePrefs: Record<string, unknown>;
  nonce: number;
}

const PROBE_ATTEMPTS = 10;
const PROBE_PAUSE_MS = 1000;
const BACKEND_CHECKED_AFTER_MS = 8000;

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => window.setTimeout(resolve, ms));
}

function is_plain_object(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

/** The signed-in frame: sidebar, content area and the state that outlives any single page. */
export function AppShell({ user, onLogout }: { user: UserInfo; onLogout: () => void }) {
  const { language } = use_language();
  const [activeTab, setActiveTab] = useState<TabId>("live");
  const [activeProfileId, setActiveProfileId] = useState("default");
  const [profilesLoaded, setProfilesLoaded] = useState(false);
  const [activeGame, setActiveGame] = useState("custom");
  const [rcon, setRcon] = useState<RconSettings>(DEFAULT_RCON);
  const [playerId, setPlayerId] = useState("");
  const [backendOnline, setBackendOnline] = useState(false);
  const [backendChecked, setBackendChecked] = useState(false);
  const [liveStatus, setLiveStatus] = useState<LiveStatus>(INITIAL_LIVE_STATUS);
  const [liveUsername, setLiveUsername] = useState("");
  const [catalogNotice, setCatalogNotice] = useState<string | null>(null);
  const [relayDetail, setRelayDetail] = useState<string | null>(null);
  const [busyGame, setBusyGame] = useState<string | null>(null);
  const [installPct, setInstallPct] = useState(0);
  const [installLog, setInstallLog] = useState<ConsoleLine[]>([]);
  const [installConfirm, setInstallConfirm] = useState<InstallConfirm | null>(null);
  const [installed, setInstalled] = useState<InstalledEntry[]>([]);
  const [importedTablePrefs, setImportedTablePrefs] = useState<ImportedTablePrefs | null>(null);

  // Listeners installed once read the newest values through these.
  const activeProfileRef = useRef(activeProfileId);
  activeProfileRef.current = activeProfileId;
  const busyGameRef = useRef(busyGame);
  busyGameRef.current = busyGame;
  const registeredWidgetHotkeys = useRef<Record<string, string>>({});
  const widgetHotkeyQueue = useMemo(() => create_command_queue(), []);

  const changePlayerId = useCallback((text: string) => {
    setPlayerId(text);
    void store_set(player_id_key(activeProfileRef.current), text);
  }, []);
  const creator = useCreatorFunctions({
    profilesLoaded,
    activeProfileId,
    activeGame,
    online: backendOnline,
    rcon,
    playerId,
    onPlayerIdDetected: changePlayerId,
  });

  // 1. Window title, also on every change of the connection, the viewer count or the language.
  useEffect(() => {
    set_window_title(window_title(liveStatus.connected, liveStatus.viewerCount)).catch(() => {});
  }, [liveStatus.connected, liveStatus.viewerCount, language]);
  useEffect(
    () => () => {
      set_window_title(BASE_TITLE).catch(() => {});
    },
    [],
  );

  const refreshInstalled = useCallback(() => {
    invoke("installed_integrations")
      .then((answer) => setInstalled(normalize_installed(answer)))
      .catch(() => {});
  }, []);

  // Start-up steps 2 to 9, issued once in this order.
  useEffect(() => {
    let alive = true;
    const cleanups: Array<() => void> = [];

    cleanups.push(
      subscribe<unknown>("integration-progress", (payload) =>
        handle_progress_event(payload, {
          setLog: setInstallLog,
          setPct: setInstallPct,
          refreshInstalled,
          // A job picked up after a reload has no command of ours to end it: its "done" does.
          onDone: (id) => id && id === busyGameRef.current && setBusyGame(null),
        }),
      ),
    );
    invoke<unknown>("installing_now")
      .then((answer) => {
        if (!alive || !Array.isArray(answer) || answer.length === 0 || busyGameRef.current) return;
        setBusyGame(String(answer[0]));
      })
      .catch(() => {});

    // A relay that could not listen (its port taken, most often by another copy) leaves games
    // without the live events: the streamer must hear of it here, not only on standard error.
    invoke<unknown>("game_relay_status")
      .then((answer) => {
        const error = answer && typeof answer === "object" ? (answer as Record<string, unknown>).error : undefined;
        if (alive && typeof error === "string" && error) setRelayDetail(clean_text(error));
      })
      .catch(() => {});

    load_game_catalog().then((outcome) => {
      if (alive) setCatalogNotice(catalog_notice(outcome, t));
    });

    (async () => {
      for (let attempt = 0; attempt < PROBE_ATTEMPTS && alive; attempt++) {
        try {
          const status = normalize_live_status(await invoke("live_status"));
          if (!alive) return;
          setBackendOnline(true);
          setBackendChecked(true);
          if (status.connected || status.connecting) setLiveStatus(status);
          if (status.username) setLiveUsername(status.username);
          return;
        } catch {
          if (attempt + 1 < PROBE_ATTEMPTS) await sleep(PROBE_PAUSE_MS);
        }
      }
    })();

    cleanups.push(
      subscribe<{ action?: unknown } | null>("widget-control", (payload) => {
        const action = payload && typeof payload === "object" && typeof payload.action === "string" ? payload.action : "";
        if (!action) return;
        invoke("control_widget", { action }).catch((err) => log_command_error("control_widget", err));
      }),
    );

    show_window().catch(() => {});

    store_get<unknown>(STORE_KEYS.profiles, null).then((stored) => {
      if (!alive) return;
      const { activeId, game } = active_profile_from(stored);
      if (activeId) setActiveProfileId(activeId);
      if (game) setActiveGame(game);
      setProfilesLoaded(true);
    });

    // A stored override holds from the start, not only once the Settings page has been opened.
    store_get<unknown>(STORE_KEYS.rcon, null).then((stored) => {
      if (!alive || !is_plain_object(stored) || stored.override !== true) return;
      setRcon({
        host: typeof stored.host === "string" && stored.host ? stored.host : DEFAULT_RCON.host,
        port: typeof stored.port === "number" && Number.isInteger(stored.port) ? stored.port : DEFAULT_RCON.port,
        password: typeof stored.password === "string" ? stored.password : DEFAULT_RCON.password,
      });
    });

    cleanups.push(
      subscribe<{ online?: unknown } | null>("live-server", (payload) => {
        const online = Boolean(payload && typeof payload === "object" && payload.online);
        setBackendOnline(online);
        setBackendChecked(true);
      }),
    );
    cleanups.push(
      subscribe<unknown>("live-status", (payload) => {
        const status = normalize_live_status(payload);
        // Kept as display text: the connection card shows it as it stands.
        if (status.lastError) {
          status.lastError = live_error_text(status.lastError, connection_failed_text());
          status.lastErrorIsText = true;
        }
        setLiveStatus(status);
      }),
    );
    const checkedTimer = window.setTimeout(() => setBackendChecked(true), BACKEND_CHECKED_AFTER_MS);

    return () => {
      alive = false;
      window.clearTimeout(checkedTimer);
      for (const cleanup of cleanups) cleanup();
    };
  }, []);

  useEffect(() => {
    if (backendOnline) refreshInstalled();
  }, [backendOnline, refreshInstalled]);

  // Widget shortcuts: removals first, then registrations, each sent after the previous answered.
  const syncWidgetHotkeys = useCallback(
    (prefs: WidgetPrefs) => {
      const wanted = widget_hotkey_map(prefs);
      const registered = registeredWidgetHotkeys.current;
      for (const [action, shortcut] of Object.entries(registered)) {
        if (!wanted[action] || wanted[action] !== shortcut) {
          widgetHotkeyQueue(() => invoke("unregister_widget_hotkey", { action })).catch((err) =>
            console.error("unregister_widget_hotkey:", err),
          );
        }
      }
      for (const [action, shortcut] of Object.entries(wanted)) {
        if (shortcut && shortcut !== registered[action]) {
          widgetHotkeyQueue(() => invoke("register_widget_hotkey", { action, shortcut })).catch((err) =>
            console.error("register_widget_hotkey:", err),
          );
        }
      }
      registeredWidgetHotkeys.current = Object.fromEntries(Object.entries(wanted).filter(([, s]) => s));
    },
    [widgetHotkeyQueue],
  );

  const clearWidgetHotkeys = useCallback(() => {
    for (const action of Object.keys(registeredWidgetHotkeys.current)) {
      widgetHotkeyQueue(() => invoke("unregister_widget_hotkey", { action })).catch((err) =>
        console.error("unregister_widget_hotkey:", err),
      );
    }
    registeredWidgetHotkeys.current = {};
  }, [widgetHotkeyQueue]);

  useEffect(() => {
    const onPrefs = (event: Event) => syncWidgetHotkeys(normalize_widget_prefs_map((event as CustomEvent).detail));
    window.addEventListener("brimo-widget-prefs-changed", onPrefs);
    return () => window.removeEventListener("brimo-widget-prefs-changed", onPrefs);
  }, [syncWidgetHotkeys]);

  const live = useLiveFeed({ status: liveStatus, setStatus: setLiveStatus, activeGame, username: liveUsername, setUsername: setLiveUsername });

  // The active game's preset is kept loaded, also after the catalogue changes.
  const catalogVersion = use_game_catalog();
  useEffect(() => {
    if (activeGame && activeGame !== "custom") void load_game_preset(activeGame);
  }, [activeGame, catalogVersion]);

  const creatorReload = creator.reload;
  useEffect(() => {
    const onPreset = (event: Event) => {
      const detail = (event as CustomEvent).detail as { profileId?: unknown; presetId?: unknown } | null;
      if (!detail || detail.profileId !== activeProfileRef.current) return;
      window.dispatchEvent(new CustomEvent("brimo-creator-preset-sync", { detail: { presetId: detail.presetId } }));
      creatorReload();
    };
    window.addEventListener("brimo-profile-preset-change", onPreset);
    return () => window.removeEventListener("brimo-profile-preset-change", onPreset);
  }, [creatorReload]);

  // Per-profile load 2: widget preferences, their shortcuts and, while online, their configurations.
  useEffect(() => {
    if (!profilesLoaded) return;
    const profileId = activeProfileId;
    let current = true;
    store_get<unknown>(widget_prefs_key(profileId), null).then((stored) => {
      if (!current) return;
      const prefs = normalize_widget_prefs_map(stored);
      syncWidgetHotkeys(prefs);
      if (!backendOnline) return;
      const pushes = WIDGET_KINDS.map((kind) =>
        invoke("update_widget_config", { config: { type: kind, config: widget_config(kind, prefs[kind]) } }),
      );
      Promise.allSettled(pushes).then((results) => {
        if (profileId !== activeProfileRef.current) return;
        for (const r of results) if (r.status === "rejected") log_command_error("update_widget_config", r.reason);
      });
    });
    return () => {
      current = false;
    };
  }, [profilesLoaded, activeProfileId, backendOnline, syncWidgetHotkeys]);

  // Per-profile load 3: the player identity, seeded once from the older RCON record.
  useEffect(() => {
    if (!profilesLoaded) return;
    const profileId = activeProfileId;
    const game = activeGame;
    let current = true;
    (async () => {
      const stored = await store_get<unknown>(player_id_key(profileId), "");
      let id = typeof stored === "string" ? stored : "";
      if (!id && GAMES_NEEDING_PLAYER_ID.has(game)) {
        const older = await store_get<unknown>(STORE_KEYS.rcon, null);
        const steamId = is_plain_object(older) && typeof older.steamId === "string" ? older.steamId : "";
        if (steamId) {
          id = steamId;
          await store_set(player_id_key(profileId), steamId);
        }
      }
      if (current) setPlayerId(id);
    })();
    return () => {
      current = false;
    };
  }, [profilesLoaded, activeProfileId, activeGame]);

  const creatorSwitching = creator.switchingProfile;
  const creatorImport = creator.importFunctions;
  const handlers = useMemo(
    () => ({
      switchProfile: (id: string) => {
        if (!id || id === activeProfileRef.current) return;
        creatorSwitching();
        clearWidgetHotkeys();
        setActiveProfileId(id);
      },
      changeGame: (game: string) => setActiveGame(game || "custom"),
      changeRcon: (next: RconSettings) => setRcon({ host: next.host, port: next.port, password: next.password }),
      changePlayerId,
      importConfig: ({ profileId, functions: imported, tablePrefs }: ImportedConfig) => {
        const target = profileId || activeProfileRef.current;
        creatorImport({ profileId: target, functions: imported });
        if (is_plain_object(tablePrefs)) {
          void store_set(table_prefs_key(target), tablePrefs);
          setImportedTablePrefs({ profileId: target, tablePrefs, nonce: Date.now() });
        }
      },
      refreshInstalled,
    }),
    [clearWidgetHotkeys, refreshInstalled, changePlayerId, creatorSwitching, creatorImport],
  );
  // Inputs of the pages that later versions place in the content area.
  void [handlers, creator, playerId, installPct, setInstallPct];

  return (
    <div className="app-shell">
      <TableConfigSync
        functions={creator.functions}
        activeGame={activeGame}
        profileId={activeProfileId}
        backendOnline={backendOnline}
        enabled={activeTab !== "tabelas"}
      />
      <Sidebar activeTab={activeTab} onTabChange={setActiveTab} user={user} onLogout={onLogout} />
      <main className="content">
        <StarfieldBackground density={9} />
        <div className="content-inner" data-page={activeTab}>
          {activeTab === "live" && (
            <LivePage
              live={live}
              status={liveStatus}
              username={liveUsername}
              onUsernameChange={setLiveUsername}
              backendOnline={backendOnline}
              backendChecked={backendChecked}
              catalogNotice={catalogNotice}
              onDismissCatalogNotice={() => setCatalogNotice(null)}
              relayDetail={relayDetail}
              banner={<UpdateBanner />}
            />
          )}
          {activeTab === "creator" && (
            <FunctionsPage creator={creator} activeGame={activeGame} activeProfileId={activeProfileId} profilePlayerId={playerId} onProfilePlayerIdChange={changePlayerId} userId={user.id} />
          )}
          {activeTab === "settings" && (
            <SettingsPage
              rconDefaults={DEFAULT_RCON}
              onRconChange={handlers.changeRcon}
              activeProfileId={activeProfileId}
              onConfigImported={handlers.importConfig}
            />
          )}
          {activeTab === "profile" && <ProfilesPage onSwitch={handlers.switchProfile} onGameChange={handlers.changeGame} />}
          {activeTab === "overlays" && (
            <OverlaysPage
              backendOnline={backendOnline}
              backendChecked={backendChecked}
              userId={user.id}
              profileId={activeProfileId}
              liveActive={liveStatus.connected || liveStatus.connecting}
              liveConnected={liveStatus.connected}
            />
          )}
          {activeTab === "tabelas" && (
            <TablesPage
              functions={creator.functions}
              activeGame={activeGame}
              backendOnline={backendOnline}
              backendChecked={backendChecked}
              userId={user.id}
              profileId={activeProfileId}
              importedTablePrefs={importedTablePrefs}
            />
          )}
          {activeTab === "brimo-integrations" && (
            <IntegrationsPage
              backendOnline={backendOnline}
              backendChecked={backendChecked}
              install={{ busyGame, setBusyGame, pct: installPct, setPct: setInstallPct, log: installLog, setLog: setInstallLog, confirm: installConfirm, setConfirm: setInstallConfirm, installed, refreshInstalled }}
              onArkRconSync={handlers.changeRcon}
            />
          )}
          {activeTab === "storage" && <StoragePage backendOnline={backendOnline} backendChecked={backendChecked} />}
          {activeTab === "brimo-games" && <GamesPage />}
        </div>
      </main>
    </div>
  );
}
