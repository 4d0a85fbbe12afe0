export type TabId =
  | "live"
  | "profile"
  | "creator"
  | "overlays"
  | "tabelas"
  | "storage"
  | "settings"
  | "brimo-integrations"
  | "brimo-games";

export interface NavEntry {
  tab: TabId;
  key: string;
  label: string;
  icon: string;
  section: string;
}

export interface NavSection {
  key: string;
  label: string;
}

export const SECTIONS: Record<string, NavSection> = {
  live: { key: "nav.section.live", label: "Live" },
  profile: { key: "nav.section.profile", label: "Profile" },
  tools: { key: "nav.section.tools", label: "Tools" },
  system: { key: "nav.section.system", label: "System" },
};

export const MAIN_ENTRIES: readonly NavEntry[] = [
  { tab: "live", key: "nav.live", label: "Live", icon: "◉", section: "live" },
  { tab: "profile", key: "nav.profile", label: "Profile", icon: "☺", section: "profile" },
  { tab: "creator", key: "nav.creator", label: "Functions", icon: "ƒ", section: "profile" },
  { tab: "overlays", key: "nav.overlays", label: "Overlays", icon: "▣", section: "tools" },
  { tab: "tabelas", key: "nav.tables", label: "Tables", icon: "▦", section: "tools" },
  { tab: "storage", key: "nav.storage", label: "Storage", icon: "☁", section: "system" },
  { tab: "settings", key: "nav.settings", label: "Settings", icon: "⚙", section: "system" },
];

export const GROUP_ENTRIES: readonly NavEntry[] = [
  { tab: "brimo-integrations", key: "nav.integrations", label: "Integrations", icon: "◈", section: "" },
  { tab: "brimo-games", key: "nav.games", label: "Games", icon: "▶", section: "" },
];

/** The main entries with a section heading before each entry that opens a new section. */
export function with_headings(entries: readonly NavEntry[]): Array<{ heading?: NavSection; entry: NavEntry }> {
  let last = "";
  return entries.map((entry) => {
    const opens = entry.section !== last;
    last = entry.section;
    return opens ? { heading: SECTIONS[entry.section], entry } : { entry };
  });
}
