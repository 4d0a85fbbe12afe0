// Turns whatever a failed host command returns into a displayable, translated text.
import { t } from "./language";

export const UI_MESSAGE_PREFIX = "BRIMO_I18N:";
export const UI_MESSAGE_KIND = "brimo.ui-message";

const MAX_TEXT = 2000;
const MAX_PARAMS = 32;
const MAX_PARAM_KEY = 64;
const MAX_PARAM_TEXT = 500;
const CODE_RE = /^[A-Za-z0-9._-]{1,120}$/;
const DEBUG_ID_RE = /^RUST-[0-9a-f]+-[0-9a-f]+$/i;
const FORBIDDEN_KEYS = new Set(["__proto__", "prototype", "constructor"]);
// Control characters except tab, line feed and carriage return.
// eslint-disable-next-line no-control-regex
const CONTROL_RE = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/g;

export type MessageParams = Record<string, string | number | boolean | null>;

export interface ParsedMessage {
  code: string;
  params: MessageParams;
  fallback: string;
  debug: string;
  raw: unknown;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/** A displayable text: non-texts become their JSON text, control characters blanks, at most 2,000 characters. */
export function clean_text(value: unknown): string {
  let text: string;
  if (typeof value === "string") text = value;
  else if (value === null || value === undefined) text = "";
  else {
    try {
      text = JSON.stringify(value) ?? String(value);
    } catch {
      text = String(value);
    }
  }
  return text.replace(CONTROL_RE, " ").slice(0, MAX_TEXT);
}

export function clean_params(value: unknown): MessageParams {
  const out: MessageParams = Object.create(null);
  if (!isPlainObject(value)) return out;
  for (const [key, v] of Object.entries(value).slice(0, MAX_PARAMS)) {
    if (!key || key.length > MAX_PARAM_KEY || FORBIDDEN_KEYS.has(key)) continue;
    if (typeof v === "string") out[key] = v.slice(0, MAX_PARAM_TEXT);
    else if (typeof v === "boolean" || v === null) out[key] = v;
    else if (typeof v === "number" && Number.isFinite(v)) out[key] = v;
  }
  return out;
}

function valid_code(value: unknown): string {
  if (typeof value !== "string") return "";
  const code = value.trim();
  return CODE_RE.test(code) ? code : "";
}

function first_present(obj: Record<string, unknown>, keys: string[]): unknown {
  for (const k of keys) if (obj[k] !== undefined && obj[k] !== null) return obj[k];
  return undefined;
}

function result(code: string, params: unknown, fallback: unknown, debug: unknown, raw: unknown): ParsedMessage {
  return {
    code: code.trim(),
    params: clean_params(params),
    fallback: clean_text(fallback),
    debug: clean_text(debug),
    raw,
  };
}

function is_record(obj: Record<string, unknown>): boolean {
  const version = obj.schemaVersion ?? obj.schema_version;
  return obj.kind === UI_MESSAGE_KIND && Number(version) === 1 && version !== null && version !== "";
}

function parse_object(obj: Record<string, unknown>, raw: unknown): ParsedMessage {
  let debug = "";
  if (is_record(obj)) {
    const code = valid_code(first_present(obj, ["code", "messageKey", "message_key"]));
    const params = first_present(obj, ["params", "messageParams", "message_params"]);
    const debugValue = first_present(obj, ["debugId", "debug_id"]);
    debug = typeof debugValue === "string" && DEBUG_ID_RE.test(debugValue.trim()) ? debugValue.trim() : "";
    const fallback = clean_text(obj.fallback ?? obj.message ?? "");
    if (code) return result(code, params, fallback || code, debug, raw);
  }
  const ownFallback = obj.fallback !== undefined && obj.fallback !== null;
  if (typeof obj.message === "string") {
    const inner = parse_value(obj.message);
    return {
      ...inner,
      fallback: ownFallback ? clean_text(obj.fallback) : inner.fallback,
      debug: debug || inner.debug,
      raw,
    };
  }
  const text = ownFallback ? obj.fallback : obj.message !== undefined && obj.message !== null ? obj.message : obj;
  return result("", {}, text, debug, raw);
}

function parse_text(text: string, raw: unknown): ParsedMessage {
  if (!text.startsWith(UI_MESSAGE_PREFIX)) return result("", {}, text, "", raw);
  const rest = text.slice(UI_MESSAGE_PREFIX.length);
  let parsed: unknown;
  try {
    parsed = JSON.parse(rest);
  } catch {
    parsed = undefined;
  }
  if (!isPlainObject(parsed) || parsed.kind !== UI_MESSAGE_KIND || parsed.schemaVersion !== 1) {
    return result("", {}, rest || text, text, raw);
  }
  return { ...parse_object(parsed, raw), raw };
}

function parse_value(value: unknown): ParsedMessage {
  if (value instanceof Error) {
    const inner = parse_value(value.message);
    const cause = (value as { cause?: unknown }).cause;
    const debug = inner.debug || value.stack || (cause !== undefined ? cause : "") || value.message;
    return { ...inner, debug: clean_text(debug), raw: value };
  }
  if (typeof value === "string") return parse_text(value, value);
  if (value === null || value === undefined || typeof value === "number" || typeof value === "boolean") {
    return result("", {}, value === null || value === undefined ? "" : String(value), "", value);
  }
  if (typeof value === "object") {
    const obj = value as Record<string, unknown>;
    if (obj.payload !== undefined && obj.payload !== null) {
      const inner = parse_value(obj.payload);
      return { ...inner, raw: value };
    }
    return parse_object(obj, value);
  }
  return result("", {}, String(value), "", value);
}

/** What any failure value carries: a message code with its parameters and fallback, and the technical detail. */
export function parse_ui_message(value: unknown): ParsedMessage {
  return parse_value(value);
}

/** The translated text of a failure, or the caller's default text, or the failure's own text. */
export function message_text(value: unknown, defaultText: unknown = ""): string {
  const parsed = parse_ui_message(value);
  const dflt = clean_text(defaultText);
  if (parsed.code) return t(parsed.code, parsed.fallback || dflt || parsed.code, parsed.params);
  return dflt || parsed.fallback;
}

/** The translated text of a failure; a failure without a message code shows the caller's own message. */
export function error_text(
  value: unknown,
  key = "rust.error.operationFailed",
  fallback = "The operation could not be completed.",
  params?: MessageParams,
): string {
  const parsed = parse_ui_message(value);
  if (parsed.code) return t(parsed.code, parsed.fallback || fallback, parsed.params);
  return t(key, fallback, params);
}

export function technical_detail(value: unknown): string {
  const parsed = parse_ui_message(value);
  if (parsed.debug) return parsed.debug;
  if (value instanceof Error) return clean_text(value.stack || value.message);
  if (!parsed.code && parsed.fallback) return parsed.fallback;
  return "";
}

/** Writes a failure's technical detail to the console; the user sees only the translated text. */
export function log_command_error(command: string, value: unknown): void {
  const detail = technical_detail(value);
  if (detail) console.error("[rust:" + command + "]", detail);
}
