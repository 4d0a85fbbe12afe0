export interface InstalledEntry {
  id: string;
  version: string;
}

const VERSION_RE = /^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)$/;

/** One entry per non-blank id in order of first appearance; a later entry of an id updates it. */
export function normalize_installed(answer: unknown): InstalledEntry[] {
  if (!Array.isArray(answer)) return [];
  const byId = new Map<string, InstalledEntry>();
  for (const item of answer) {
    let id: unknown;
    let version: unknown;
    if (typeof item === "string") id = item;
    else if (item && typeof item === "object") ({ id, version } = item as { id?: unknown; version?: unknown });
    if (typeof id !== "string" || !id.trim()) continue;
    const entry = { id, version: typeof version === "string" && VERSION_RE.test(version) ? version : "0.0.0" };
    if (byId.has(id)) Object.assign(byId.get(id)!, entry);
    else byId.set(id, entry);
  }
  return [...byId.values()];
}
