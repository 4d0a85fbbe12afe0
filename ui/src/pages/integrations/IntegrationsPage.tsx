// Game modifications and dedicated servers offered by the content service: install, update,
// reinstall, uninstall and start them, with the host's steps in a console beside the list. The
// install state lives in the app shell so a running job survives leaving the page.
import { useEffect, useRef, useState } from "react";
import { PanelHeader } from "../../components/shared";
import { invoke } from "../../host/api";
import { use_language } from "../../i18n/language";
import { error_text, log_command_error, parse_ui_message } from "../../i18n/uiMessage";
import { localize_integrations, use_game_catalog } from "../../model/gameCatalog";
import { content_url } from "../../origins";
import type { InstalledEntry } from "../../shell/installed";
import { ARK_ID, ArkControls, ArkSettingsDialog, useArkServer, type ArkState, type RconAddress } from "./ArkPanel";
import {
  append_line,
  has_launch_exe,
  is_server,
  manifest_entries,
  MINECRAFT_EULA_URL,
  needs_update,
  shown_name,
  split_sections,
  store_kind,
  store_label,
  type ConsoleLine,
  type InstallConfirm,
  type IntegrationEntry,
} from "./integrationsModel";
import "./integrations.css";

export interface InstallState {
  busyGame: string | null;
  setBusyGame: (id: string | null) => void;
  pct: number;
  setPct: (pct: number) => void;
  log: ConsoleLine[];
  setLog: (update: (log: ConsoleLine[]) => ConsoleLine[]) => void;
  confirm: InstallConfirm | null;
  setConfirm: (confirm: InstallConfirm | null) => void;
  installed: InstalledEntry[];
  refreshInstalled: () => void;
}

export interface IntegrationsPageProps {
  backendOnline: boolean;
  backendChecked: boolean;
  install: InstallState;
  onArkRconSync: (rcon: RconAddress) => void;
}

type Opts = InstallConfirm["opts"];
const EULA_CODE = "rust.integrations.minecraftEulaRequired";

/** The text an unexpected installer answer carries: its translated ui-message or its own text. */
function answer_text(answer: unknown): string {
  const parsed = parse_ui_message(answer);
  if (parsed.code) return error_text(answer);
  if (typeof answer === "string") return parsed.fallback;
  const message = answer && typeof answer === "object" ? (answer as Record<string, unknown>).message : undefined;
  return typeof message === "string" ? parsed.fallback : "";
}

export function IntegrationsPage({ backendOnline, backendChecked, install, onArkRconSync }: IntegrationsPageProps) {
  const { t } = use_language();
  use_game_catalog();
  const [manifest, setManifest] = useState<unknown>(null);
  const [loadError, setLoadError] = useState("");
  const [eulaGame, setEulaGame] = useState<IntegrationEntry | null>(null);
  const [eulaChecked, setEulaChecked] = useState(false);
  const [eulaStarting, setEulaStarting] = useState(false);
  const [arkSettingsOpen, setArkSettingsOpen] = useState(false);
  const ark = useArkServer(backendOnline);
  const consoleRef = useRef<HTMLOListElement>(null);
  const { busyGame, setBusyGame, setPct, setLog, installed, refreshInstalled, setConfirm } = install;

  useEffect(() => {
    if (!backendOnline) return;
    let current = true;
    setLoadError("");
    invoke<unknown>("integrations_manifest")
      .then((answer) => current && setManifest(answer))
      .catch((err) => {
        log_command_error("integrations_manifest", err);
        if (current) setLoadError(error_text(err, "integrations.loadError", "Could not load integrations."));
      });
    return () => {
      current = false;
    };
  }, [backendOnline]);

  useEffect(() => {
    const el = consoleRef.current;
    const last = el?.lastElementChild as HTMLElement | null | undefined;
    if (el && last) el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
  }, [install.log]);

  const entries = manifest_entries(manifest);
  const localized = localize_integrations(entries) as Array<Record<string, unknown>>;
  const names = new Map(entries.map((e, i) => [e.id, shown_name(e, localized[i])]));
  const name_of = (e: IntegrationEntry) => names.get(e.id) ?? e.id;

  const addLine = (phase: string, message: string, pct?: number) => {
    setLog((log) => append_line(log, pct === undefined ? { phase, message } : { phase, message, pct }));
    if (typeof pct === "number") setPct(pct);
  };

  const runInstall = async (entry: IntegrationEntry, opts: Opts = { manualExePath: null, allowClose: false }): Promise<void> => {
    const name = name_of(entry);
    setBusyGame(entry.id);
    setPct(0);
    if (!opts.manualExePath && !opts.allowClose) addLine("start", t("integrations.installing", "Installing {name}...", { name }), 0);
    try {
      const answer = await invoke<unknown>("integration_install", { gameId: entry.id, manualExePath: opts.manualExePath, allowClose: opts.allowClose });
      const res = answer && typeof answer === "object" && !Array.isArray(answer) ? (answer as Record<string, unknown>) : null;
      const status = answer === null || answer === undefined || answer === "" ? "success" : res?.status;
      if (status === "success") {
        setBusyGame(null);
        refreshInstalled();
      } else if (status === "needs_close") {
        setBusyGame(null);
        setConfirm({ game: entry, processName: typeof res?.processName === "string" ? res.processName : "", opts });
      } else if (status === "needs_path") {
        addLine("info", t("integrations.selectExe", "Select the game executable..."));
        const path = await invoke<unknown>("pick_game_exe", {
          dialogTitle: t("dialog.gameExecutable.title", "Select the game executable"),
          filterName: t("dialog.executable.filter", "Executable"),
        });
        if (typeof path !== "string" || !path) {
          addLine("cancel", t("integrations.selectionCancelled", "Selection cancelled."));
          setBusyGame(null);
          return;
        }
        return runInstall(entry, { ...opts, manualExePath: path });
      } else {
        log_command_error("integration_install_result", answer);
        addLine("error", answer_text(answer) || t("integrations.unexpectedResponse", "Unexpected installer response."));
        setBusyGame(null);
      }
    } catch (err) {
      if (err === "cancelled" || (err instanceof Error && err.message === "cancelled")) {
        addLine("cancel", t("integrations.selectionCancelled", "Selection cancelled."));
      } else {
        log_command_error("integration_install", err);
        addLine("error", error_text(err, "integrations.installFailed", "Could not install {name}.", { name }));
      }
      setBusyGame(null);
    }
  };

  const uninstall = async (entry: IntegrationEntry) => {
    const name = name_of(entry);
    setBusyGame(entry.id);
    addLine("start", t("integrations.uninstalling", "Uninstalling {name}...", { name }), 0);
    try {
      await invoke("integration_uninstall", { gameId: entry.id });
    } catch (err) {
      log_command_error("integration_uninstall", err);
      addLine("error", error_text(err, "integrations.uninstallFailed", "Could not uninstall {name}.", { name }));
    } finally {
      setBusyGame(null);
      refreshInstalled();
    }
  };

  const startServer = async (entry: IntegrationEntry) => {
    const name = name_of(entry);
    addLine("info", t("integrations.starting", "Starting {name}...", { name }));
    try {
      await invoke("server_start", { gameId: entry.id, acceptMinecraftEula: false });
    } catch (err) {
      if (parse_ui_message(err).code === EULA_CODE) {
        setEulaGame(entry);
        setEulaChecked(false);
        return;
      }
      log_command_error("server_start", err);
      addLine("error", error_text(err, "integrations.startFailed", "Could not start {name}.", { name }));
    }
  };

  const acceptEula = async () => {
    if (!eulaGame || !eulaChecked || eulaStarting) return;
    const entry = eulaGame;
    const name = name_of(entry);
    setEulaStarting(true);
    try {
      await invoke("server_start", { gameId: entry.id, acceptMinecraftEula: true });
      setEulaGame(null);
    } catch (err) {
      if (parse_ui_message(err).code !== EULA_CODE) {
        log_command_error("server_start", err);
        addLine("error", error_text(err, "integrations.startFailed", "Could not start {name}.", { name }));
        setEulaGame(null);
      }
    } finally {
      setEulaStarting(false);
    }
  };

  const dotnet = async () => {
    addLine("info", t("integrations.downloadingDotnet", "Downloading the .NET 6 Runtime..."));
    try {
      await invoke("install_dotnet6");
      addLine("info", t("integrations.dotnetOpened", "The .NET 6 installer opened — follow the wizard."));
    } catch (err) {
      log_command_error("install_dotnet6", err);
      addLine("error", error_text(err, "integrations.dotnetFailed", "Could not install .NET 6."));
    }
  };

  const openExternal = (url: unknown) => {
    if (typeof url === "string" && url) invoke("open_external", { url }).catch(() => {});
  };

  const { mods, servers } = split_sections(entries);
  const card = (e: IntegrationEntry, arkHere: boolean) => {
    const inst = installed.find((i) => i.id === e.id);
    return (
      <IntegrationCard
        key={e.id}
        entry={e}
        name={name_of(e)}
        busy={busyGame === e.id}
        disabled={busyGame !== null && busyGame !== e.id}
        installed={Boolean(inst)}
        needsUpdate={Boolean(inst) && needs_update(e.version, inst?.version)}
        ark={arkHere && e.id === ARK_ID ? ark : null}
        onInstall={() => void runInstall(e)}
        onUninstall={() => void uninstall(e)}
        onStart={() => void startServer(e)}
        onDotnet={() => void dotnet()}
        onStore={() => openExternal(e.storeUrl)}
        onEditArk={() => setArkSettingsOpen(true)}
      />
    );
  };

  const confirm = install.confirm;
  const offline = !backendOnline;
  return (
    <section className="page integrations-page">
      <PanelHeader title={t("nav.integrations", "Integrations")} />
      <p className="integration-muted">{t("integrations.description", "Download and install integrations and mods for your games directly from Brimo.")}</p>

      {offline && !backendChecked && (
        <div className="integrations-waiting" role="status">
          <span className="integrations-spinner" aria-hidden="true" />
          <div>
            <strong>{t("server.connectingLong", "Connecting to the server...")}</strong>
            <p>{t("integrations.loadingHelp", "Loading integrations, just a moment.")}</p>
          </div>
        </div>
      )}
      {offline && backendChecked && <div className="notice notice-warning" role="status">{t("integrations.serverOffline", "The server is offline. Start it to load integrations.")}</div>}
      {loadError && (
        <div className="notice notice-warning" role="alert">
          {loadError}
        </div>
      )}

      {(backendOnline || backendChecked) && (
        <div className="integrations-columns">
          <div className="integrations-catalog">
            {mods.length > 0 && (
              <section aria-labelledby="integrations-mods">
                <h3 id="integrations-mods" className="integrations-section">
                  {t("integrations.gameMods", "Game mods")}
                </h3>
                <div className="integrations-grid">{mods.map((e) => card(e, false))}</div>
              </section>
            )}
            {servers.length > 0 && (
              <section aria-labelledby="integrations-servers">
                <h3 id="integrations-servers" className="integrations-section">
                  {t("integrations.dedicatedServers", "Dedicated servers")}
                </h3>
                <div className="integrations-grid">{servers.map((e) => card(e, true))}</div>
              </section>
            )}
            {backendOnline && !manifest && !loadError && <p className="integration-muted">{t("integrations.loading", "Loading integrations...")}</p>}
          </div>
          <aside className="integrations-console" aria-labelledby="integrations-console-title">
            <h3 id="integrations-console-title" className="integrations-section">
              {t("integrations.installConsole", "Installation console")}
            </h3>
            {busyGame && (
              <div className="integrations-progress">
                <span className="integrations-pct">{install.pct}%</span>
                <div className="progress-bar" role="progressbar" aria-label={t("integrations.installConsole", "Installation console")} aria-valuemin={0} aria-valuemax={100} aria-valuenow={install.pct}>
                  <div className="progress-fill" style={{ width: `${install.pct}%` }} />
                </div>
              </div>
            )}
            {install.log.length === 0 ? (
              <p className="integration-muted">{t("integrations.consoleEmpty", "No actions yet. Choose an integration to install.")}</p>
            ) : (
              <ol ref={consoleRef} className="integrations-log" aria-live="polite" aria-label={t("integrations.installConsole", "Installation console")} tabIndex={0}>
                {install.log.map((line, i) => (
                  <li key={i} className={`console-line phase-${/^[a-z_-]{1,20}$/.test(line.phase) ? line.phase : "info"}`}>
                    <span className="console-dot" aria-hidden="true" />
                    <span className="console-text">{line.message}</span>
                  </li>
                ))}
              </ol>
            )}
          </aside>
        </div>
      )}

      {confirm && (
        <div className="modal-backdrop" onClick={(e) => e.target === e.currentTarget && setConfirm(null)} onKeyDown={(e) => e.key === "Escape" && setConfirm(null)}>
          <div className="modal integration-dialog" role="dialog" aria-modal="true" aria-labelledby="close-game-title">
            <h3 id="close-game-title" className="integration-dialog-title">
              {t("integrations.closeGameTitle", "Close the game?")}
            </h3>
            <p>
              {name_of(confirm.game) ? (
                <>
                  <strong>{name_of(confirm.game)}</strong> {t("integrations.isOpen", "is open. ")}
                </>
              ) : (
                t("integrations.gameIsOpen", "The game is open. ")
              )}
              {t("integrations.closeGameHelp", "It must be closed before installation. Continue?")}
            </p>
            <div className="modal-actions">
              <button type="button" className="button button-ghost" autoFocus onClick={() => setConfirm(null)}>
                {t("common.cancel", "Cancel")}
              </button>
              <button
                type="button"
                className="button button-primary"
                onClick={() => {
                  setConfirm(null);
                  void runInstall(confirm.game, { ...confirm.opts, allowClose: true });
                }}
              >
                {t("integrations.closeContinue", "Close and continue")}
              </button>
            </div>
          </div>
        </div>
      )}

      {eulaGame && (
        <div
          className="modal-backdrop"
          onClick={(e) => e.target === e.currentTarget && !eulaStarting && setEulaGame(null)}
          onKeyDown={(e) => e.key === "Escape" && !eulaStarting && setEulaGame(null)}
        >
          <div className="modal integration-dialog" role="dialog" aria-modal="true" aria-labelledby="eula-title">
            <span className="integration-kicker">{t("integrations.minecraftJavaEdition", "Minecraft Java Edition")}</span>
            <h3 id="eula-title" className="integration-dialog-title">
              {t("integrations.minecraftEulaTitle", "Accept the Minecraft EULA")}
            </h3>
            <p>
              {t(
                "integrations.minecraftEulaHelp",
                "Before starting {name}, read the official Minecraft End User License Agreement. Your acceptance will be saved only for this server installation.",
                { name: name_of(eulaGame) },
              )}
            </p>
            <button type="button" className="button button-ghost integration-link" onClick={() => openExternal(MINECRAFT_EULA_URL)}>
              {t("integrations.minecraftEulaOpen", "Read the official Minecraft EULA ↗")}
            </button>
            <label className="ark-check" htmlFor="eula-accept">
              <input id="eula-accept" type="checkbox" autoFocus checked={eulaChecked} disabled={eulaStarting} onChange={(e) => setEulaChecked(e.target.checked)} />
              <span>{t("integrations.minecraftEulaCheckbox", "I have read and accept the Minecraft EULA")}</span>
            </label>
            <div className="modal-actions">
              <button type="button" className="button button-ghost" disabled={eulaStarting} onClick={() => setEulaGame(null)}>
                {t("common.cancel", "Cancel")}
              </button>
              <button type="button" className="button button-primary" disabled={!eulaChecked || eulaStarting} onClick={() => void acceptEula()}>
                {eulaStarting ? t("server.starting", "Starting...") : t("integrations.minecraftEulaAcceptStart", "Accept and start server")}
              </button>
            </div>
          </div>
        </div>
      )}

      {arkSettingsOpen && <ArkSettingsDialog onClose={() => setArkSettingsOpen(false)} onRconSync={onArkRconSync} />}
    </section>
  );
}

interface CardProps {
  entry: IntegrationEntry;
  name: string;
  busy: boolean;
  disabled: boolean;
  installed: boolean;
  needsUpdate: boolean;
  ark: ArkState | null;
  onInstall: () => void;
  onUninstall: () => void;
  onStart: () => void;
  onDotnet: () => void;
  onStore: () => void;
  onEditArk: () => void;
}

const SERVER_SYMBOL = (
  <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.6">
    <rect x="3" y="4" width="18" height="7" rx="1.5" />
    <rect x="3" y="13" width="18" height="7" rx="1.5" />
    <circle cx="7" cy="7.5" r="0.8" fill="currentColor" />
    <circle cx="7" cy="16.5" r="0.8" fill="currentColor" />
  </svg>
);
const GAME_SYMBOL = (
  <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.6">
    <path d="M7 8h10a4 4 0 0 1 4 4v1.5a3.5 3.5 0 0 1-6.2 2.2L14 15h-4l-.8.7A3.5 3.5 0 0 1 3 13.5V12a4 4 0 0 1 4-4z" />
    <path d="M8 10.5v3M6.5 12h3" />
    <circle cx="15.5" cy="11.5" r="0.8" fill="currentColor" />
    <circle cx="17.5" cy="13" r="0.8" fill="currentColor" />
  </svg>
);

function cover_url(image: unknown): string {
  return typeof image === "string" && image ? content_url("/" + image.replace(/^\/+/, "")) : "";
}

export function IntegrationCard({ entry, name, busy, disabled, installed, needsUpdate, ark, onInstall, onUninstall, onStart, onDotnet, onStore, onEditArk }: CardProps) {
  const { t } = use_language();
  const [imageFailed, setImageFailed] = useState(false);
  const server = is_server(entry);
  const cover = cover_url(entry.image);
  const storeUrl = typeof entry.storeUrl === "string" ? entry.storeUrl : "";
  const storeTip = t("integrations.viewStore", "View on {store}", { store: store_label(storeUrl) });
  const holdInstall = busy || disabled;
  return (
    <article className={busy ? "integration-card is-busy" : "integration-card"} data-id={entry.id} aria-busy={busy} aria-label={name}>
      <div className="integration-cover">
        {cover && !imageFailed ? (
          <img src={cover} alt="" loading="lazy" onError={() => setImageFailed(true)} />
        ) : (
          <span className="integration-symbol" aria-hidden="true">
            {server && !has_launch_exe(entry) ? SERVER_SYMBOL : GAME_SYMBOL}
          </span>
        )}
        {installed && !needsUpdate && <span className="integration-badge is-installed">✓ {t("common.installed", "Installed")}</span>}
        {needsUpdate && <span className="integration-badge is-update">{t("games.updateAvailable", "Update available")}</span>}
        {storeUrl && (
          <button type="button" className="icon-button integration-store" title={storeTip} aria-label={storeTip} onClick={onStore}>
            {store_kind(storeUrl) === "steam" ? "Steam" : "↗"}
          </button>
        )}
      </div>
      <h4 className="integration-name">
        <span>{name}</span>
        {entry.version && <span className="integration-version"> v{entry.version}</span>}
      </h4>
      <div className="integration-actions">
        {!installed && (
          <button type="button" className="button button-primary" disabled={holdInstall} onClick={onInstall}>
            {busy ? t("common.installing", "Installing...") : server ? t("integrations.downloadInstall", "Download and install") : t("common.install", "Install")}
          </button>
        )}
        {installed && needsUpdate && (
          <button type="button" className="button button-primary" title={t("games.updateAvailableHint", "A new version is available. Updating is optional.")} disabled={holdInstall} onClick={onInstall}>
            {busy ? t("common.updating", "Updating...") : t("games.updateVersion", "Update (v{version})", { version: entry.version ?? "" })}
          </button>
        )}
        {installed && server && ark && <ArkControls ark={ark} jobBusy={busy} onEdit={onEditArk} />}
        {installed && server && !ark && (
          <button type="button" className="button" disabled={busy} onClick={onStart}>
            {has_launch_exe(entry) ? t("common.open", "Open") : t("common.start", "Start")}
          </button>
        )}
        {installed && !server && !needsUpdate && (
          <button type="button" className="button" disabled={holdInstall} onClick={onInstall}>
            {busy ? "…" : t("common.reinstall", "Reinstall")}
          </button>
        )}
        {installed && (
          <button type="button" className="button button-danger" disabled={busy} onClick={onUninstall}>
            {t("common.uninstall", "Uninstall")}
          </button>
        )}
        {entry.needsDotNet6 === true && (
          <button type="button" className="button" title={t("integrations.dotnetHelp", "Install the .NET 6 Runtime required by this game")} disabled={busy} onClick={onDotnet}>
            .NET 6
          </button>
        )}
      </div>
    </article>
  );
}
