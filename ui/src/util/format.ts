// Formatting shared by the pages; numbers and times follow the interface language.
import { current_language } from "../i18n/language";

export function format_count(n: unknown): string {
  const value = n === null || n === undefined || n === "" ? 0 : Number(n);
  try {
    return new Intl.NumberFormat(current_language()).format(Number.isFinite(value) ? value : 0);
  } catch {
    return String(Number.isFinite(value) ? value : 0);
  }
}

export function format_time_of_day(time?: Date | number | string | null): string {
  const date = time === null || time === undefined || time === "" ? new Date() : new Date(time);
  const options: Intl.DateTimeFormatOptions = { hour: "2-digit", minute: "2-digit", second: "2-digit" };
  try {
    return date.toLocaleTimeString(current_language(), options);
  } catch {
    return date.toLocaleTimeString(undefined, options);
  }
}

export function initials(text: unknown): string {
  const trimmed = typeof text === "string" ? text.trim() : "";
  if (!trimmed) return "?";
  return Array.from(trimmed).slice(0, 2).join("").toUpperCase();
}

export function parse_flag(value: unknown): boolean {
  if (typeof value === "boolean") return value;
  if (typeof value === "number") return value !== 0;
  if (typeof value === "string") return ["true", "1", "yes"].includes(value.toLowerCase());
  return Boolean(value);
}
