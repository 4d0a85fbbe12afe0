// The maker's downloadable games: install and open in one step, update, uninstall, and Roblox
// experiences opened with a live session code. Download progress arrives as "game-progress".
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { PanelHeader } from "../../components/shared";
import { invoke, listen } from "../../host/api";
import { use_language } from "../../i18n/language";
import { error_text, log_command_error } from "../../i18n/uiMessage";
import { localize_downloads, use_game_catalog } from "../../model/gameCatalog";
import { content_url } from "../../origins";
import {
  clamp_pct,
  merge_installing,
  normalize_downloads,
  normalize_installed,
  shown_description,
  shown_name,
  update_available,
  type DownloadGame,
  type InstalledGame,
} from "./gamesView";
import "./games.css";

const COPIED_MS = 1500;

export function GamesPage() {
  const { t, language } = use_language();
  const catalogVersion = use_game_catalog();
  const [downloads, setDownloads] = useState<DownloadGame[] | null>(null);
  const [installedGames, setInstalledGames] = useState<InstalledGame[]>([]);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [busyId, setBusyId] = useState<string | null>(null);
  const [progress, setProgress] = useState<Record<string, number>>({});
  const [confirmUninstallId, setConfirmUninstallId] = useState<string | null>(null);
  const [robloxSession, setRobloxSession] = useState<{ gameId: string; code: string } | null>(null);
  const [copied, setCopied] = useState(false);
  const alive = useRef(true);
  const installedRequest = useRef(0);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const refreshInstalled = useCallback(() => {
    const n = ++installedRequest.current;
    invoke<unknown>("game_installed").then(
      (answer) => {
        if (alive.current && n === installedRequest.current) setInstalledGames(normalize_installed(answer));
      },
      (e) => log_command_error("game_installed", e),
    );
  }, []);

  useEffect(() => {
    alive.current = true;
    setError("");
    setDownloads(null);
    invoke<unknown>("game_downloads").then(
      (answer) => alive.current && setDownloads(normalize_downloads(answer)),
      (e) => {
        log_command_error("game_downloads", e);
        if (!alive.current) return;
        setDownloads([]);
        setError(error_text(e, "games.loadError", "Could not load the game catalog."));
      },
    );

    const evented = new Set<string>();
    const stop = new AbortController();
    const pending = listen<unknown>(
      "game-progress",
      ({ payload }) => {
        if (!alive.current || !payload || typeof payload !== "object") return;
        const p = payload as Record<string, unknown>;
        if (typeof p.gameId !== "string" || !p.gameId) return;
        const id = p.gameId;
        evented.add(id);
        if (p.phase === "done") {
          setProgress(({ [id]: _gone, ...rest }) => rest);
          refreshInstalled();
        } else {
          const pct = Number(p.pct);
          if (Number.isFinite(pct)) setProgress((prev) => ({ ...prev, [id]: pct }));
        }
      },
      { signal: stop.signal },
    );
    pending.then(
      () => {
        if (!alive.current) return;
        refreshInstalled();
        invoke<unknown>("games_installing_now").then(
          (answer) => alive.current && setProgress((prev) => merge_installing(prev, answer, evented)),
          (e) => log_command_error("games_installing_now", e),
        );
      },
      () => alive.current && refreshInstalled(),
    );
    return () => {
      alive.current = false;
      installedRequest.current++;
      stop.abort();
      pending.then((unlisten) => unlisten()).catch(() => {});
      clearTimeout(copiedTimer.current);
    };
  }, [refreshInstalled]);

  // Re-translated on a language change and when the catalogue's game language packs arrive.
  const games = useMemo(() => (downloads ? localize_downloads(downloads) : null), [downloads, catalogVersion, language]);

  const begin = (id: string) => {
    setBusyId(id);
    setError("");
    setNotice("");
  };
  const finish = () => alive.current && setBusyId(null);
  const failed = (command: string, key: string, fallback: string, label: string) => (e: unknown) => {
    log_command_error(command, e);
    if (alive.current) setError(error_text(e, key, fallback, { label }));
  };

  const install = async (game: DownloadGame, isUpdate: boolean) => {
    const label = shown_name(game);
    begin(game.id);
    setConfirmUninstallId(null);
    try {
      await invoke("game_install_launch", { game });
      if (!alive.current) return;
      setNotice(
        isUpdate
          ? t("games.updatedNotice", "{label} updated and opened! Keep the game window open during your live.", { label })
          : t("games.installedNotice", "{label} installed and opened! Keep the game window open during your live.", { label }),
      );
    } catch (e) {
      failed("game_install_launch", "games.installError", "Failed to install {label}.", label)(e);
    } finally {
      if (alive.current) {
        refreshInstalled();
        setProgress(({ [game.id]: _gone, ...rest }) => rest);
      }
      finish();
    }
  };

  const open = async (game: DownloadGame) => {
    const label = shown_name(game);
    begin(game.id);
    try {
      await invoke("game_launch", { gameId: game.id });
      if (alive.current) setNotice(t("games.openedNotice", "{label} opened! Keep the game window open during your live.", { label }));
    } catch (e) {
      failed("game_launch", "games.openError", "Failed to open {label}.", label)(e);
    } finally {
      finish();
    }
  };

  const uninstall = async (game: DownloadGame) => {
    const label = shown_name(game);
    begin(game.id);
    setConfirmUninstallId(null);
    try {
      await invoke("game_uninstall", { gameId: game.id });
      if (!alive.current) return;
      setNotice(t("games.uninstalledNotice", "{label} uninstalled.", { label }));
      refreshInstalled();
    } catch (e) {
      failed("game_uninstall", "games.uninstallError", "Failed to uninstall {label}.", label)(e);
    } finally {
      finish();
    }
  };

  const openRoblox = async (game: DownloadGame) => {
    const label = shown_name(game);
    begin(game.id);
    setCopied(false);
    setRobloxSession(null);
    let command = "roblox_open_game";
    try {
      const how = await invoke<unknown>(command, { placeId: String(game.placeId ?? "") });
      command = "roblox_create_session";
      const session = await invoke<unknown>(command);
      const code = session && typeof session === "object" ? (session as Record<string, unknown>).code : undefined;
      if (!alive.current) return;
      setRobloxSession({ gameId: game.id, code: typeof code === "string" || typeof code === "number" ? String(code).slice(0, 64) : "" });
      if (how === "web") setNotice(t("games.robloxWebNotice", "Opening in the browser. Install Roblox to open the game directly next time."));
    } catch (e) {
      failed(command, "games.robloxError", "Failed to open {label}.", label)(e);
    } finally {
      finish();
    }
  };

  const copy = (code: string) => {
    navigator.clipboard.writeText(code).then(
      () => {
        if (!alive.current) return;
        setCopied(true);
        clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => alive.current && setCopied(false), COPIED_MS);
      },
      () => {},
    );
  };

  return (
    <section className="page games-page">
      <div className="games-heading">
        <PanelHeader title={t("games.title", "Games")} />
        <p className="games-muted">{t("games.description", "Original Brimo Games titles. Download, install, and launch them directly from the app.")}</p>
      </div>
      {error && (
        <div className="notice games-error" role="alert">
          {error}
        </div>
      )}
      {notice && (
        <div role="status">
          <button type="button" className="notice notice-info games-notice" onClick={() => setNotice("")}>
            {notice}
          </button>
        </div>
      )}
      {games === null ? (
        <div className="games-loading" role="status">
          <span className="games-spinner" aria-hidden="true" />
          {t("games.loading", "Loading catalog...")}
        </div>
      ) : games.length === 0 ? (
        <div className="empty-state games-empty">{t("games.empty", "No games are available yet.")}</div>
      ) : (
        <div className="games-grid">
          {games.map((game) => {
            const installedEntry = installedGames.find((g) => g.id === game.id);
            const pct = progress[game.id];
            const downloading = typeof pct === "number";
            return (
              <GameCard
                key={game.id}
                game={game}
                installed={installedEntry}
                update={update_available(game.version, installedEntry)}
                downloading={downloading}
                pct={downloading ? clamp_pct(pct) : 0}
                busy={busyId === game.id || downloading}
                confirming={confirmUninstallId === game.id}
                session={robloxSession && robloxSession.gameId === game.id ? robloxSession.code : null}
                copied={copied}
                onInstall={(isUpdate) => void install(game, isUpdate)}
                onOpen={() => void open(game)}
                onAskUninstall={() => setConfirmUninstallId(game.id)}
                onCancelUninstall={() => setConfirmUninstallId((id) => (id === game.id ? null : id))}
                onUninstall={() => void uninstall(game)}
                onRoblox={() => void openRoblox(game)}
                onCopy={copy}
              />
            );
          })}
        </div>
      )}
    </section>
  );
}

interface CardProps {
  game: DownloadGame;
  installed: InstalledGame | undefined;
  update: boolean;
  downloading: boolean;
  pct: number;
  busy: boolean;
  confirming: boolean;
  session: string | null;
  copied: boolean;
  onInstall: (isUpdate: boolean) => void;
  onOpen: () => void;
  onAskUninstall: () => void;
  onCancelUninstall: () => void;
  onUninstall: () => void;
  onRoblox: () => void;
  onCopy: (code: string) => void;
}

function GameCard(props: CardProps) {
  const { game, installed, update, downloading, pct, busy, confirming, session, copied } = props;
  const { t } = use_language();
  const [coverFailed, setCoverFailed] = useState(false);
  const name = shown_name(game);
  const description = shown_description(game);
  const version = typeof game.version === "string" ? game.version : "";
  const cover = typeof game.cover === "string" && game.cover ? content_url("/game-images/" + encodeURIComponent(game.cover)) : "";
  return (
    <article className={installed ? "game-card is-installed" : "game-card"} data-game={game.id}>
      <div className="game-cover">
        <span className="game-cover-letter" aria-hidden="true">
          {name.charAt(0) || "?"}
        </span>
        {cover && !coverFailed && <img src={cover} alt="" loading="lazy" onError={() => setCoverFailed(true)} />}
        {installed && !update && <span className="game-badge">{t("common.installed", "Installed")}</span>}
        {update && <span className="game-badge is-update">{t("games.updateAvailable", "Update available")}</span>}
      </div>
      <div className="game-body">
        <strong className="game-name" title={name}>
          {name}
        </strong>
        {version && <span className="games-muted game-version">{"v" + version}</span>}
        {description && <p className="games-muted game-description">{description}</p>}
      </div>
      <div className="game-actions">
        {game.kind === "roblox" ? (
          <>
            <button type="button" className="button button-primary" disabled={busy} onClick={props.onRoblox}>
              {busy ? t("games.opening", "Opening...") : t("games.openRoblox", "Open on Roblox")}
            </button>
            {session !== null && (
              <div className="game-session">
                <span>{t("games.robloxCodeLabel", "Type this code inside the game:")}</span>
                <code className="game-code">{session}</code>
                <button type="button" className="button button-ghost" onClick={() => props.onCopy(session)}>
                  {copied ? t("common.copied", "Copied") : t("common.copy", "Copy")}
                </button>
              </div>
            )}
          </>
        ) : installed ? (
          <>
            <button type="button" className="button button-primary" disabled={busy} onClick={props.onOpen}>
              {busy && !update ? t("common.opening", "Opening...") : t("common.open", "Open")}
            </button>
            {update && (
              <button type="button" className="button game-update" disabled={busy} title={t("games.updateAvailableHint", "A new version is available. Updating is optional.")} onClick={() => props.onInstall(true)}>
                {busy ? t("common.updating", "Updating...") : t("games.updateVersion", "Update (v{version})", { version })}
              </button>
            )}
            <button
              type="button"
              className={confirming ? "button game-uninstall is-confirming" : "button game-uninstall"}
              disabled={busy}
              onClick={confirming ? props.onUninstall : props.onAskUninstall}
              onPointerLeave={confirming ? props.onCancelUninstall : undefined}
              onBlur={confirming ? props.onCancelUninstall : undefined}
            >
              {confirming ? t("common.confirmQuestion", "Confirm?") : t("common.uninstall", "Uninstall")}
            </button>
          </>
        ) : (
          <>
            <button type="button" className="button button-primary" disabled={busy} onClick={() => props.onInstall(false)}>
              {downloading ? t("games.downloadingPct", "Downloading... {pct}%", { pct }) : busy ? t("games.downloading", "Downloading...") : t("games.downloadPlay", "Download and play")}
            </button>
            {downloading && (
              <div className="progress-bar game-progress" role="progressbar" aria-label={name} aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct}>
                <div className="progress-fill" style={{ width: pct + "%" }} />
              </div>
            )}
          </>
        )}
      </div>
    </article>
  );
}
