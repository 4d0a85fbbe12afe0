// The service origins as the host resolved them, cached once before the interface mounts.
import { invoke } from "./host/api";

export interface ServerConfig {
  readonly liveHttpBase: string;
  readonly liveWsBase: string;
  readonly contentHttpBase: string;
  readonly isLocal: boolean;
}

// The build's built-in origins, the host's own build settings: its defaults when no override is set.
const BUILTIN_LIVE = __BRIMO_BUILTIN_LIVE_ORIGIN__;
const BUILTIN_CONTENT = __BRIMO_BUILTIN_CONTENT_ORIGIN__;

let cached: ServerConfig = Object.freeze({
  liveHttpBase: BUILTIN_LIVE,
  liveWsBase: BUILTIN_LIVE.replace(/^http/, "ws"),
  contentHttpBase: BUILTIN_CONTENT,
  isLocal: false,
});

function origin_field(value: unknown): string {
  return typeof value === "string" ? value.replace(/\/$/, "") : "";
}

/** Asks the host for the service origins; an incomplete answer stops the start-up. */
export async function load_service_origins(): Promise<ServerConfig> {
  const answer = await invoke<Record<string, unknown> | null>("server_config");
  const obj = answer && typeof answer === "object" ? answer : {};
  const live = obj.liveHttpBase;
  const ws = obj.liveWsBase;
  const content = obj.contentHttpBase;
  if ([live, ws, content].some((v) => typeof v !== "string" || v === "")) {
    throw new Error("The host returned an invalid server configuration.");
  }
  cached = Object.freeze({
    liveHttpBase: origin_field(live),
    liveWsBase: origin_field(ws),
    contentHttpBase: origin_field(content),
    isLocal: Boolean(obj.isLocal),
  });
  return cached;
}

export function service_origins(): ServerConfig {
  return cached;
}

export function join_url(base: string, path: string): string {
  if (!path) return base;
  return path.startsWith("/") ? base + path : base + "/" + path;
}

export const live_url = (path: string) => join_url(cached.liveHttpBase, path);
export const content_url = (path: string) => join_url(cached.contentHttpBase, path);
