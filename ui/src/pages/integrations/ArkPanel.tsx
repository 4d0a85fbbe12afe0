// The managed ARK dedicated server: its run state polled while the live service is online, the card's
// start, stop, update and dependency controls, and the dialog that edits the server's settings file.
import { useEffect, useRef, useState } from "react";
import { invoke } from "../../host/api";
import { use_language } from "../../i18n/language";
import { error_text, log_command_error } from "../../i18n/uiMessage";

export const ARK_ID = "ark-server";
export const ARK_POLL_MS = 3000;

export interface RconAddress {
  host: string;
  port: number;
  password: string;
}

export interface ArkState {
  running: boolean;
  busy: boolean;
  run: (action: "start" | "stop" | "update" | "deps") => Promise<void>;
}

const ACTIONS = {
  start: { cmd: "ark_server_start", key: "integrations.arkStartFailed", text: "Could not start the ARK server.", after: true },
  stop: { cmd: "ark_server_stop", key: "integrations.arkStopFailed", text: "Could not stop the ARK server.", after: false },
  update: { cmd: "ark_update", key: "integrations.arkUpdateFailed", text: "Could not update the ARK server.", after: undefined },
  deps: { cmd: "ark_install_deps", key: "integrations.arkDependenciesFailed", text: "Could not install the ARK dependencies.", after: undefined },
} as const;

/** The run state of the server, read at once and every 3 s while online; offline keeps the last state. */
export function useArkServer(online: boolean): ArkState {
  const [running, setRunning] = useState(false);
  const [busy, setBusy] = useState(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    if (!online) return;
    let current = true;
    const poll = () => {
      invoke<unknown>("ark_server_status")
        .then((answer) => current && setRunning(Boolean(answer)))
        .catch(() => {});
    };
    poll();
    const timer = window.setInterval(poll, ARK_POLL_MS);
    return () => {
      current = false;
      window.clearInterval(timer);
    };
  }, [online]);

  const run = async (action: keyof typeof ACTIONS) => {
    const a = ACTIONS[action];
    setBusy(true);
    try {
      await invoke(a.cmd);
      if (alive.current && a.after !== undefined) setRunning(a.after);
    } catch (err) {
      log_command_error(a.cmd, err);
      window.alert(error_text(err, a.key, a.text));
    } finally {
      if (alive.current) setBusy(false);
    }
  };
  return { running, busy, run };
}

/** The card's ARK controls placed after the install buttons; `jobBusy` is the card's own install job. */
export function ArkControls({ ark, jobBusy, onEdit }: { ark: ArkState; jobBusy: boolean; onEdit: () => void }) {
  const { t } = use_language();
  return (
    <>
      {ark.running ? (
        <>
          <button type="button" className="button button-danger" disabled={ark.busy} onClick={() => void ark.run("stop")}>
            {ark.busy ? t("server.stopping", "Stopping...") : t("server.stop", "Stop server")}
          </button>
          <span className="integration-online" role="status">
            {t("server.online", "● Online")}
          </span>
        </>
      ) : (
        <button type="button" className="button button-primary" disabled={ark.busy} onClick={() => void ark.run("start")}>
          {ark.busy ? t("server.starting", "Starting...") : t("server.start", "Start server")}
        </button>
      )}
      <button type="button" className="button" title={t("integrations.editServerHelp", "Edit server settings (map, password, ports, rates)")} disabled={jobBusy} onClick={onEdit}>
        {t("integrations.editProfile", "Edit profile")}
      </button>
      {!ark.running && (
        <>
          <button type="button" className="button" title={t("integrations.updateServerHelp", "Download the latest server version through SteamCMD")} disabled={ark.busy} onClick={() => void ark.run("update")}>
            {t("common.update", "Update")}
          </button>
          <button type="button" className="button" title={t("integrations.dependenciesHelp", "Install DirectX, .NET, and VC++ required by the server")} disabled={ark.busy} onClick={() => void ark.run("deps")}>
            {t("integrations.installDependencies", "Install dependencies")}
          </button>
        </>
      )}
    </>
  );
}

type Profile = Record<string, unknown>;
type FieldKind = "text" | "password" | "number" | "decimal" | "map" | "check";
interface FieldDef {
  key: string;
  kind: FieldKind;
  label: [string, string];
  help?: [string, string];
  placeholder?: [string, string] | string;
}

const BASIC: Array<FieldDef | FieldDef[]> = [
  { key: "server_name", kind: "text", label: ["server.name", "Server name"] },
  { key: "map", kind: "map", label: ["server.map", "Map"] },
  { key: "server_password", kind: "password", label: ["server.password", "Server password"], help: ["server.passwordOpen", "(empty = open)"], placeholder: ["server.noPassword", "(no password)"] },
  { key: "admin_password", kind: "password", label: ["server.adminPassword", "Admin / RCON password"], help: ["server.adminPasswordHelp", "(used by the interactive app)"] },
  [
    { key: "server_port", kind: "number", label: ["server.port", "Server port"] },
    { key: "query_port", kind: "number", label: ["server.queryPort", "Query port"] },
  ],
  [
    { key: "rcon_port", kind: "number", label: ["server.rconPort", "RCON port"] },
    { key: "max_players", kind: "number", label: ["server.maxPlayers", "Max players"] },
  ],
];

const ADVANCED: Array<FieldDef | FieldDef[]> = [
  [
    { key: "xp_multiplier", kind: "decimal", label: ["server.xpMultiplier", "XP multiplier"] },
    { key: "harvest_multiplier", kind: "decimal", label: ["server.harvestMultiplier", "Harvest multiplier"] },
  ],
  [
    { key: "taming_multiplier", kind: "decimal", label: ["server.tamingMultiplier", "Taming multiplier"] },
    { key: "mating_multiplier", kind: "decimal", label: ["server.matingMultiplier", "Breeding multiplier"] },
  ],
  [
    { key: "day_cycle_speed", kind: "decimal", label: ["server.dayCycleSpeed", "Day/night cycle speed"] },
    { key: "difficulty", kind: "decimal", label: ["server.difficulty", "Difficulty (dinosaur level)"] },
  ],
  [
    { key: "day_time_speed", kind: "decimal", label: ["server.daySpeed", "Day speed"], help: ["server.daySpeedHelp", "(lower = longer day)"], placeholder: "0.1" },
    { key: "night_time_speed", kind: "decimal", label: ["server.nightSpeed", "Night speed"], help: ["server.nightSpeedHelp", "(higher = faster night)"], placeholder: "10" },
  ],
  { key: "pve", kind: "check", label: ["server.pve", "PvE mode (no PvP between players)"] },
  { key: "allow_gamma", kind: "check", label: ["server.gamma", "Allow gamma adjustment (better for live streams)"] },
  { key: "mods", kind: "text", label: ["server.mods", "Mods"], help: ["server.modsHelp", "(comma-separated IDs, optional)"], placeholder: ["server.modsPlaceholder", "e.g. 12345,67890"] },
];

/** The (id, name) pairs of `ark_maps`, as pairs or as objects. */
function map_options(answer: unknown): Array<[string, string]> {
  if (!Array.isArray(answer)) return [];
  const out: Array<[string, string]> = [];
  for (const item of answer.slice(0, 200)) {
    if (Array.isArray(item) && typeof item[0] === "string") out.push([item[0], typeof item[1] === "string" ? item[1] : item[0]]);
    else if (item && typeof item === "object") {
      const o = item as Record<string, unknown>;
      if (typeof o.id === "string") out.push([o.id, typeof o.name === "string" ? o.name : o.id]);
    }
  }
  return out;
}

export function ArkSettingsDialog({ onClose, onRconSync }: { onClose: () => void; onRconSync: (rcon: RconAddress) => void }) {
  const { t } = use_language();
  const [tab, setTab] = useState<"basic" | "advanced">("basic");
  const [profile, setProfile] = useState<Profile | null>(null);
  const [maps, setMaps] = useState<Array<[string, string]>>([]);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const [saved, setSaved] = useState(false);
  const closeRef = useRef<HTMLButtonElement>(null);
  const mounted = useRef(true);
  // The sync must reach the shell even when the dialog closed while saving.
  const syncRef = useRef(onRconSync);
  syncRef.current = onRconSync;

  useEffect(() => {
    mounted.current = true;
    closeRef.current?.focus();
    invoke<unknown>("ark_profile_read")
      .then((answer) => {
        if (mounted.current) setProfile(answer && typeof answer === "object" && !Array.isArray(answer) ? { ...(answer as Profile) } : {});
      })
      .catch((err) => {
        log_command_error("ark_profile_read", err);
        if (mounted.current) setError(error_text(err, "integrations.arkProfileLoadFailed", "Could not load the ARK server settings."));
      });
    invoke<unknown>("ark_maps")
      .then((answer) => mounted.current && setMaps(map_options(answer)))
      .catch(() => {});
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!saved) return;
    const timer = window.setTimeout(() => setSaved(false), 2000);
    return () => window.clearTimeout(timer);
  }, [saved]);

  const set = (key: string, value: unknown) => setProfile((p) => (p ? { ...p, [key]: value } : p));

  const save = async () => {
    if (!profile) return;
    setSaving(true);
    setError("");
    setSaved(false);
    try {
      const answer = await invoke<RconAddress>("ark_profile_write", { profile });
      syncRef.current(answer);
      if (mounted.current) setSaved(true);
    } catch (err) {
      log_command_error("ark_profile_write", err);
      if (mounted.current) setError(error_text(err, "integrations.arkProfileSaveFailed", "Could not save the ARK server settings."));
    } finally {
      if (mounted.current) setSaving(false);
    }
  };

  const field = (f: FieldDef) => {
    const id = `ark-field-${f.key}`;
    const v = profile?.[f.key];
    const label = t(f.label[0], f.label[1]);
    const help = f.help ? <span className="field-help">{t(f.help[0], f.help[1])}</span> : null;
    const placeholder = typeof f.placeholder === "string" ? f.placeholder : f.placeholder ? t(f.placeholder[0], f.placeholder[1]) : undefined;
    if (f.kind === "check") {
      return (
        <label key={f.key} className="ark-check" htmlFor={id}>
          <input id={id} type="checkbox" checked={v === true} onChange={(e) => set(f.key, e.target.checked)} />
          <span>{label}</span>
        </label>
      );
    }
    let control;
    if (f.kind === "map") {
      control = (
        <select id={id} value={typeof v === "string" ? v : ""} onChange={(e) => set(f.key, e.target.value)}>
          {typeof v === "string" && v && !maps.some(([mid]) => mid === v) && <option value={v}>{v}</option>}
          {maps.map(([mid, name]) => (
            <option key={mid} value={mid}>
              {name}
            </option>
          ))}
        </select>
      );
    } else if (f.kind === "number" || f.kind === "decimal") {
      control = (
        <input
          id={id}
          type="number"
          step={f.kind === "decimal" ? 0.1 : 1}
          min={f.kind === "number" ? 0 : undefined}
          placeholder={placeholder}
          value={typeof v === "number" ? String(v) : ""}
          onChange={(e) => set(f.key, e.target.value === "" ? 0 : Number(e.target.value))}
        />
      );
    } else {
      control = (
        <input
          id={id}
          type={f.kind === "password" ? "password" : "text"}
          autoComplete="off"
          maxLength={512}
          placeholder={placeholder}
          value={typeof v === "string" ? v : ""}
          onChange={(e) => set(f.key, e.target.value)}
        />
      );
    }
    return (
      <div key={f.key} className="field">
        <label className="field-label" htmlFor={id}>
          {label} {help}
        </label>
        {control}
      </div>
    );
  };

  const rows = (tab === "basic" ? BASIC : ADVANCED).map((item, i) =>
    Array.isArray(item) ? (
      <div key={i} className="ark-row">
        {item.map(field)}
      </div>
    ) : (
      field(item)
    ),
  );

  return (
    <div className="modal-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()} onKeyDown={(e) => e.key === "Escape" && onClose()}>
      <div className="modal ark-settings" role="dialog" aria-modal="true" aria-labelledby="ark-settings-title">
        <button ref={closeRef} type="button" className="modal-close" aria-label={t("common.close", "Close")} onClick={onClose}>
          ×
        </button>
        <h3 id="ark-settings-title" className="integration-dialog-title">
          {t("integrations.arkSettings", "ARK server settings")}
        </h3>
        {!profile ? (
          <p className={error ? "form-error" : "integration-muted"} role={error ? "alert" : undefined}>
            {error || t("integrations.loadingProfile", "Loading profile...")}
          </p>
        ) : (
          <>
            <div className="ark-tabs" role="tablist">
              {(["basic", "advanced"] as const).map((id) => (
                <button key={id} type="button" role="tab" id={`ark-tab-${id}`} aria-selected={tab === id} className={tab === id ? "ark-tab is-active" : "ark-tab"} onClick={() => setTab(id)}>
                  {id === "basic" ? t("common.basic", "Basic") : t("common.advanced", "Advanced")}
                </button>
              ))}
            </div>
            <div className="ark-fields" role="tabpanel" aria-labelledby={`ark-tab-${tab}`}>
              {rows}
            </div>
            {error && (
              <p className="form-error" role="alert">
                {error}
              </p>
            )}
            <div className="modal-actions">
              <button type="button" className="button button-ghost" onClick={onClose}>
                {t("common.close", "Close")}
              </button>
              <button type="button" className="button button-primary" disabled={saving} onClick={() => void save()}>
                {saving ? t("common.saving", "Saving...") : saved ? t("common.saved", "✓ Saved") : t("common.save", "Save")}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
