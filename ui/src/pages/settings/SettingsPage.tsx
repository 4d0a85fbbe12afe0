// System preferences: the interface language, the live provider, the RCON override that every game
// action uses, and the export and import of the active profile's configuration.
import { useEffect, useRef, useState } from "react";
import { PanelHeader } from "../../components/shared";
import { invoke } from "../../host/api";
import { use_language } from "../../i18n/language";
import { error_text, log_command_error } from "../../i18n/uiMessage";
import { STORE_KEYS, store_get, store_set } from "../../store";
import {
  effective_rcon,
  imported_parts,
  is_cancelled,
  read_provider,
  read_rcon_record,
  valid_port,
  type LiveProvider,
  type RconSettings,
} from "./settingsModel";
import "./settings.css";

export interface ImportedConfigResult {
  profileId: string;
  functions: unknown[];
  tablePrefs: unknown;
}

export interface SettingsPageProps {
  rconDefaults: RconSettings;
  onRconChange: (rcon: RconSettings) => void;
  activeProfileId: string;
  onConfigImported: (config: ImportedConfigResult) => void | Promise<void>;
}

type ConfigMessage = { type: "ok" | "err"; text: string } | null;

export function SettingsPage({ rconDefaults, onRconChange, activeProfileId, onConfigImported }: SettingsPageProps) {
  const { t, requestedLanguage, languages, loading, error, setLanguage } = use_language();
  const [override, setOverride] = useState(false);
  const [host, setHost] = useState(rconDefaults.host);
  const [port, setPort] = useState(rconDefaults.port);
  const [password, setPassword] = useState(rconDefaults.password);
  const [rconLoaded, setRconLoaded] = useState(false);
  const [provider, setProvider] = useState<LiveProvider>("eulerstream");
  const [providerLoaded, setProviderLoaded] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [importing, setImporting] = useState(false);
  const [confirmImportOpen, setConfirmImportOpen] = useState(false);
  const [configMessage, setConfigMessage] = useState<ConfigMessage>(null);
  const onRconChangeRef = useRef(onRconChange);
  onRconChangeRef.current = onRconChange;

  useEffect(() => {
    let alive = true;
    (async () => {
      const stored = await store_get<unknown>(STORE_KEYS.rcon, null);
      if (!alive) return;
      const record = read_rcon_record(stored, rconDefaults);
      setOverride(record.override);
      setHost(record.host);
      setPort(record.port);
      setPassword(record.password);
      setRconLoaded(true);
      const storedProvider = await store_get<unknown>(STORE_KEYS.provider, "eulerstream");
      if (!alive) return;
      setProvider(read_provider(storedProvider));
      setProviderLoaded(true);
    })();
    return () => {
      alive = false;
    };
    // The defaults are the build's and do not change while the page is shown.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Every change of the override's fields (and once right after loading) reports what actions use and
  // writes the whole record: the custom fields stay stored while the override is off.
  useEffect(() => {
    if (!rconLoaded) return;
    const record = { override, host, port, password };
    const effective = effective_rcon(record, rconDefaults);
    if (effective) onRconChangeRef.current(effective);
    void store_set(STORE_KEYS.rcon, record);
  }, [rconLoaded, override, host, port, password, rconDefaults]);

  useEffect(() => {
    if (providerLoaded) void store_set(STORE_KEYS.provider, provider);
  }, [providerLoaded, provider]);

  const dialogArgs = (titleKey: string, titleFallback: string) => ({
    profileId: activeProfileId,
    dialogTitle: t(titleKey, titleFallback),
    filterName: t("settings.profileConfig.fileFilter", "Brimo profile configuration"),
  });

  const exportConfig = async () => {
    setExporting(true);
    setConfigMessage(null);
    try {
      const path = await invoke<string | null>(
        "export_profile_config",
        dialogArgs("settings.profileConfig.exportDialogTitle", "Export profile configuration"),
      );
      if (path) setConfigMessage({ type: "ok", text: t("settings.profileConfig.exported", "Configuration exported to {path}", { path }) });
    } catch (err) {
      if (!is_cancelled(err)) {
        log_command_error("export_profile_config", err);
        setConfigMessage({ type: "err", text: error_text(err, "settings.profileConfig.exportFailed", "Could not export the configuration.") });
      }
    } finally {
      setExporting(false);
    }
  };

  const importConfig = async () => {
    setConfirmImportOpen(false);
    setImporting(true);
    setConfigMessage(null);
    try {
      const result = await invoke<Record<string, unknown> | null>(
        "import_profile_config",
        dialogArgs("settings.profileConfig.importDialogTitle", "Import profile configuration"),
      );
      if (result && typeof result === "object") {
        setConfigMessage({
          type: "ok",
          text: t("settings.profileConfig.imported", "Configuration imported. Creator functions and table preferences were updated."),
        });
        const { functions, tablePrefs } = imported_parts(result);
        await onConfigImported({ profileId: activeProfileId, functions, tablePrefs });
      }
    } catch (err) {
      if (!is_cancelled(err)) {
        log_command_error("import_profile_config", err);
        setConfigMessage({ type: "err", text: error_text(err, "settings.profileConfig.importFailed", "Could not import the configuration.") });
      }
    } finally {
      setImporting(false);
    }
  };

  const busy = exporting || importing;
  const browser = provider === "navegador";

  return (
    <section className="page settings-page">
      <PanelHeader title={t("settings.title", "Settings")} meta={t("settings.description", "System preferences and advanced connections.")} />
      <div className="settings-column">
        <section className="settings-section" aria-labelledby="settings-language-title">
          <h2 id="settings-language-title">{t("settings.language.title", "Language")}</h2>
          <p className="settings-text">
            {t(
              "settings.language.description",
              "The app uses your system language when a published catalog is available. Otherwise it falls back to English.",
            )}
          </p>
          <label className="field">
            <span className="field-label">{t("settings.language.label", "Application language")}</span>
            <select
              className="settings-select"
              value={requestedLanguage}
              disabled={loading}
              onChange={(e) => void setLanguage(e.target.value)}
            >
              {languages.map((l) => (
                <option key={l.code} value={l.code}>
                  {l.label}
                </option>
              ))}
            </select>
          </label>
          <p className="settings-note">
            {loading
              ? t("common.loading", "Loading...")
              : t("settings.language.apiNotice", "Translations for languages other than English are published by Brimo and cached on this device.")}
          </p>
          {error ? (
            <p className="settings-error" role="alert">
              {error}
            </p>
          ) : null}
        </section>

        <section className="settings-section" aria-labelledby="settings-provider-title">
          <div className="settings-heading">
            <h2 id="settings-provider-title">{t("settings.liveProvider.title", "Live provider")}</h2>
            <SwitchWithCaption
              checked={browser}
              label={t("settings.liveProvider.title", "Live provider")}
              caption={browser ? t("settings.liveProvider.browser", "Browser (beta)") : "EulerStream"}
              onChange={() => setProvider(browser ? "eulerstream" : "navegador")}
            />
          </div>
          <p className="settings-text">
            {t(
              "settings.liveProvider.description",
              "Choose how the app connects to your live stream. EulerStream is the default. Browser is experimental and opens TikTok in a separate window with QR login if EulerStream fails.",
            )}
          </p>
          {browser ? (
            <>
              <div className="settings-notice">
                <span aria-hidden="true">ⓘ</span>
                <div>
                  <strong>{t("settings.liveProvider.altAccount", "Use a separate account to sign in")}</strong>
                  <p>
                    {t(
                      "settings.liveProvider.altAccountHelp",
                      "The browser will request TikTok login by QR code. Prefer a secondary account rather than your official live account. Login is used only to authorize live-data capture.",
                    )}
                  </p>
                </div>
              </div>
              <p className="settings-text">
                {t(
                  "settings.liveProvider.ready",
                  "Return to the Live tab, enter the username, and connect normally. The app will use the Browser provider.",
                )}
              </p>
            </>
          ) : null}
        </section>

        <section className="settings-section" aria-labelledby="settings-rcon-title">
          <div className="settings-heading">
            <h2 id="settings-rcon-title">{t("settings.rcon.title", "RCON connection")}</h2>
            <SwitchWithCaption
              checked={override}
              label={t("settings.rcon.title", "RCON connection")}
              caption={override ? t("common.custom", "Custom") : t("common.default", "Default")}
              onChange={() => setOverride(!override)}
            />
          </div>
          <p className="settings-text">{t("settings.rcon.description", "RCON connection used to send commands to the game server.")}</p>
          {override ? (
            <>
              <div className="settings-notice warning">
                <span aria-hidden="true">⚠</span>
                <div>
                  <strong>{t("settings.rcon.warning", "Only change this if you know what you are doing.")}</strong>
                  <p>
                    {t(
                      "settings.rcon.warningHelp",
                      "These settings control the direct connection to the game server. Keep the defaults unless you were instructed to change them.",
                    )}
                  </p>
                </div>
              </div>
              <div className="settings-row">
                <label className="field">
                  <span className="field-label">{t("settings.rcon.host", "Host")}</span>
                  <input className="text-input" type="text" placeholder="127.0.0.1" maxLength={253} value={host} onChange={(e) => setHost(e.target.value)} />
                </label>
                <label className="field settings-port">
                  <span className="field-label">{t("settings.rcon.port", "Port")}</span>
                  <input
                    className="text-input"
                    type="number"
                    placeholder="32330"
                    min={1}
                    max={65535}
                    value={String(port)}
                    aria-invalid={!valid_port(port)}
                    onChange={(e) => setPort(Number(e.target.value))}
                  />
                </label>
              </div>
              <label className="field">
                <span className="field-label">{t("settings.rcon.password", "RCON password")}</span>
                <input
                  className="text-input"
                  type="password"
                  autoComplete="off"
                  maxLength={256}
                  placeholder={t("settings.rcon.passwordPlaceholder", "Server password")}
                  value={password}
                  onChange={(e) => setPassword(e.target.value)}
                />
              </label>
            </>
          ) : (
            <p className="settings-default">
              <span className="settings-badge">{t("settings.rcon.usingDefault", "✓ Using default settings")}</span>
              <code>
                {rconDefaults.host}:{rconDefaults.port}
              </code>
            </p>
          )}
        </section>

        <section className="settings-section" aria-labelledby="settings-config-title">
          <h2 id="settings-config-title">{t("settings.profileConfig.title", "Profile configuration")}</h2>
          <p className="settings-text">
            {t(
              "settings.profileConfig.description",
              "Export the active profile's Creator functions and table preferences, or replace them with a previously saved configuration.",
            )}
          </p>
          <div className="settings-actions">
            <button type="button" className="button" disabled={busy} onClick={exportConfig}>
              {exporting ? t("common.exporting", "Exporting...") : t("settings.profileConfig.export", "Export configuration")}
            </button>
            <button type="button" className="button" disabled={busy} onClick={() => setConfirmImportOpen(true)}>
              {importing ? t("common.importing", "Importing...") : t("settings.profileConfig.import", "Import configuration")}
            </button>
          </div>
          {configMessage ? (
            <p className={configMessage.type === "err" ? "settings-error" : "settings-ok"} role={configMessage.type === "err" ? "alert" : "status"}>
              {configMessage.text}
            </p>
          ) : null}
        </section>
      </div>

      {confirmImportOpen ? (
        <div className="modal-backdrop" onClick={(e) => e.target === e.currentTarget && setConfirmImportOpen(false)}>
          <div className="modal settings-confirm" role="dialog" aria-modal="true" aria-labelledby="settings-import-title">
            <button type="button" className="modal-close" aria-label={t("common.close", "Close")} onClick={() => setConfirmImportOpen(false)}>
              ×
            </button>
            <h2 id="settings-import-title">{t("settings.profileConfig.importTitle", "Import configuration?")}</h2>
            <p>
              {t(
                "settings.profileConfig.importWarning",
                "This will replace the active profile's Creator functions and table preferences with the selected file. This action cannot be undone.",
              )}
            </p>
            <div className="modal-actions">
              <button type="button" className="button" onClick={() => setConfirmImportOpen(false)}>
                {t("common.cancel", "Cancel")}
              </button>
              <button type="button" className="button button-danger" onClick={importConfig}>
                {t("settings.profileConfig.chooseImport", "Choose file and import")}
              </button>
            </div>
          </div>
        </div>
      ) : null}
    </section>
  );
}

function SwitchWithCaption({ checked, label, caption, onChange }: { checked: boolean; label: string; caption: string; onChange: () => void }) {
  return (
    <button type="button" role="switch" aria-checked={checked} aria-label={label} className="settings-switch" onClick={onChange}>
      <span className={checked ? "toggle-track on" : "toggle-track"} aria-hidden="true">
        <span className="toggle-thumb" />
      </span>
      <span className="settings-switch-caption">{caption}</span>
    </button>
  );
}
