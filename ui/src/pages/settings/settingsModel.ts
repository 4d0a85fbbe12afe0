// The Settings page's stored records: the RCON override and the live provider.
export interface RconSettings {
  host: string;
  port: number;
  password: string;
}

export interface RconRecord extends RconSettings {
  override: boolean;
}

export type LiveProvider = "eulerstream" | "navegador";

const is_object = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

/** The stored record read over the defaults: each missing field takes its default, the override is off unless true. */
export function read_rcon_record(stored: unknown, defaults: RconSettings): RconRecord {
  if (!is_object(stored)) return { override: false, ...defaults };
  return {
    override: stored.override === true,
    host: typeof stored.host === "string" ? stored.host : defaults.host,
    port: typeof stored.port === "number" && Number.isFinite(stored.port) ? stored.port : defaults.port,
    password: typeof stored.password === "string" ? stored.password : defaults.password,
  };
}

/** A port an RCON connection can use. */
export const valid_port = (port: number) => Number.isInteger(port) && port >= 1 && port <= 65535;

/**
 * What actions are to use: the page's fields with the override on, else the defaults. A port that no
 * connection can use (a cleared field reads 0) is not reported, so actions keep the last valid target.
 */
export function effective_rcon(record: RconRecord, defaults: RconSettings): RconSettings | null {
  if (!record.override) return { ...defaults };
  if (!valid_port(record.port)) return null;
  return { host: record.host, port: record.port, password: record.password };
}

export const read_provider = (stored: unknown): LiveProvider => (stored === "navegador" ? "navegador" : "eulerstream");

/** The cancellation marker of the file dialogs: the text "cancelled", or an error with that message. */
export function is_cancelled(err: unknown): boolean {
  if (err === "cancelled") return true;
  return err instanceof Error ? err.message === "cancelled" : is_object(err) && err.message === "cancelled";
}

/** The parts of an imported configuration the shell takes over. */
export function imported_parts(result: Record<string, unknown>): { functions: unknown[]; tablePrefs: unknown } {
  const functions = Array.isArray(result.functions) ? result.functions : [];
  const tablePrefs = result.table_prefs ?? result.tablePrefs ?? null;
  return { functions, tablePrefs };
}
