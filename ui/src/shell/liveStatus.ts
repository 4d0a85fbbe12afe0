// The live connection state as the shell keeps it, and the window title it implies.
import { format_count } from "../util/format";

export interface LiveStatus {
  connected: boolean;
  connecting: boolean;
  provider: string;
  username: string | null;
  roomId: string | null;
  viewerCount: number | null;
  lastError: string | null;
  /** The error is display text already (converted when its event arrived), not a raw error. */
  lastErrorIsText?: boolean;
}

export const INITIAL_LIVE_STATUS: LiveStatus = Object.freeze({
  connected: false,
  connecting: false,
  provider: "-",
  username: null,
  roomId: null,
  viewerCount: null,
  lastError: null,
});

const MAX_COUNT = 2_147_483_647;

export function is_viewer_count(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 0 && value <= MAX_COUNT;
}

function text_or_null(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  const text = String(value);
  return text === "" ? null : text;
}

export function normalize_live_status(value: unknown): LiveStatus {
  const v = value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const provider = v.provider === null || v.provider === undefined ? "" : String(v.provider);
  let viewers: number | null = null;
  if (v.viewerCount !== null && v.viewerCount !== undefined && v.viewerCount !== "") {
    const n = Number(v.viewerCount);
    viewers = is_viewer_count(n) ? n : null;
  }
  return {
    connected: Boolean(v.connected),
    connecting: Boolean(v.connecting),
    provider: provider || "-",
    username: text_or_null(v.username),
    roomId: text_or_null(v.roomId),
    viewerCount: viewers,
    lastError: text_or_null(v.lastError),
  };
}

export const BASE_TITLE = "Brimo Live";

export function window_title(connected: boolean, viewerCount: unknown): string {
  if (connected && is_viewer_count(viewerCount)) return BASE_TITLE + "  •  👁 " + format_count(viewerCount);
  return BASE_TITLE;
}
