// Pure mappings of the Storage page: sizes, the usage card, names and the filter counts.

export type StorageKind = "image" | "video";
export type StorageFilter = "all" | StorageKind;

export interface StorageItem {
  id: string;
  kind: string;
  filename: string;
  displayName: string;
  ext: string;
  sizeBytes: number;
  previewUrl: string;
  thumbnailUrl: string;
}

export interface StorageUsage {
  usedBytes: number;
  quotaBytes: number;
  maxUploadBytes: number;
}

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;
// Bounds on what the page keeps from the host's answer: the grid renders every item.
const MAX_ITEMS = 5000;
const MAX_TEXT = 2048;

/** A byte count as the page writes it; negative or non-numeric counts as 0. */
export function format_size(value: unknown): string {
  const n = Number(value);
  const bytes = Number.isFinite(n) && n > 0 ? n : 0;
  if (bytes < KB) return Math.floor(bytes) + " B";
  if (bytes < MB) return (bytes / KB).toFixed(1) + " KB";
  if (bytes < GB) return (bytes / MB).toFixed(1) + " MB";
  return (bytes / GB).toFixed(2) + " GB";
}

const text = (v: unknown) => (typeof v === "string" ? v.slice(0, MAX_TEXT) : "");
const bytes = (v: unknown) => {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) && n > 0 ? n : 0;
};

/** The listed items the page can show; a non-list answer is an empty list, entries without an id are dropped. */
export function normalize_items(answer: unknown): StorageItem[] {
  if (!Array.isArray(answer)) return [];
  const out: StorageItem[] = [];
  for (const raw of answer.slice(0, MAX_ITEMS)) {
    if (!raw || typeof raw !== "object") continue;
    const o = raw as Record<string, unknown>;
    const id = typeof o.id === "string" ? o.id : typeof o.id === "number" ? String(o.id) : "";
    if (!id) continue;
    out.push({
      id,
      kind: text(o.kind),
      filename: text(o.filename),
      displayName: text(o.displayName),
      ext: text(o.ext),
      sizeBytes: bytes(o.sizeBytes),
      previewUrl: text(o.previewUrl),
      thumbnailUrl: text(o.thumbnailUrl),
    });
  }
  return out;
}

export function normalize_usage(answer: unknown): StorageUsage | null {
  if (!answer || typeof answer !== "object" || Array.isArray(answer)) return null;
  const o = answer as Record<string, unknown>;
  return { usedBytes: bytes(o.usedBytes), quotaBytes: bytes(o.quotaBytes), maxUploadBytes: bytes(o.maxUploadBytes) };
}

/** The usage card: "used / quota" parts and the bar's filled percentage. */
export function usage_view(usage: StorageUsage): { used: string; quota: string; percent: number; maxUpload: string } {
  const percent = usage.quotaBytes > 0 ? Math.min(100, (usage.usedBytes * 100) / usage.quotaBytes) : 0;
  return {
    used: format_size(usage.usedBytes),
    quota: usage.quotaBytes > 0 ? format_size(usage.quotaBytes) : "—",
    percent,
    maxUpload: usage.maxUploadBytes > 0 ? format_size(usage.maxUploadBytes) : "—",
  };
}

export const item_name = (item: StorageItem) => item.displayName || item.filename;

/** The rename field starts with the display name, else the file name without its last extension. */
export function rename_start(item: StorageItem): string {
  if (item.displayName) return item.displayName;
  const dot = item.filename.lastIndexOf(".");
  return dot > 0 ? item.filename.slice(0, dot) : item.filename;
}

export const ext_label = (ext: string) => ext.replace(/^\./, "").toUpperCase();

export const matches = (item: StorageItem, filter: StorageFilter) => filter === "all" || item.kind === filter;

/** Each tab's count over all listed items, whatever tab is selected. */
export function filter_counts(items: readonly StorageItem[]): Record<StorageFilter, number> {
  const counts = { all: items.length, image: 0, video: 0 };
  for (const item of items) if (item.kind === "image" || item.kind === "video") counts[item.kind]++;
  return counts;
}

export const is_cancelled = (e: unknown) => e === "cancelled" || (e instanceof Error && e.message === "cancelled");
