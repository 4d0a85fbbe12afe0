import { useState } from "react";
import { SignOutIcon } from "../components/icons";
import { SensitiveValue, StarfieldBackground } from "../components/shared";
import { use_language } from "../i18n/language";
import { LOGO_SRC } from "./logo";
import type { UserInfo } from "./session";
import { GROUP_ENTRIES, MAIN_ENTRIES, with_headings, type NavEntry, type TabId } from "./tabs";

interface SidebarProps {
  activeTab: TabId;
  onTabChange: (tab: TabId) => void;
  user: UserInfo | null;
  onLogout: () => void;
}

export function Sidebar({ activeTab, onTabChange, user, onLogout }: SidebarProps) {
  const { t } = use_language();
  const [groupOpen, setGroupOpen] = useState(true);
  const groupActive = GROUP_ENTRIES.some((e) => e.tab === activeTab);

  const item = (entry: NavEntry, nested = false) => (
    <button
      key={entry.tab}
      type="button"
      className={"nav-item" + (nested ? " is-nested" : "") + (entry.tab === activeTab ? " is-active" : "")}
      aria-current={entry.tab === activeTab ? "page" : undefined}
      data-tab={entry.tab}
      onClick={() => onTabChange(entry.tab)}
    >
      <span className="nav-icon" aria-hidden="true">
        {entry.icon}
      </span>
      <span className="nav-label">{t(entry.key, entry.label)}</span>
    </button>
  );

  return (
    <aside className="sidebar">
      <StarfieldBackground density={16} />
      <div className="sidebar-brand">
        <img className="sidebar-logo" src={LOGO_SRC} alt="Brimo" />
        <div>
          <strong className="sidebar-title">{t("app.name", "Brimo Live")}</strong>
          <span className="sidebar-subtitle">{t("app.commandCenter", "Command Center")}</span>
        </div>
      </div>
      <nav className="sidebar-nav">
        <button
          type="button"
          className={"nav-group" + (groupActive ? " is-active" : "")}
          aria-expanded={groupOpen}
          data-group="brimo"
          onClick={() => setGroupOpen((o) => !o)}
        >
          <span className="nav-label">Brimo Games</span>
          <span className={groupOpen ? "nav-chevron is-open" : "nav-chevron"} aria-hidden="true">
            ›
          </span>
        </button>
        {groupOpen && <div className="nav-group-items">{GROUP_ENTRIES.map((e) => item(e, true))}</div>}
        {with_headings(MAIN_ENTRIES).map(({ heading, entry }) => (
          <div key={entry.tab} className="nav-slot">
            {heading && <h3 className="nav-section">{t(heading.key, heading.label)}</h3>}
            {item(entry)}
          </div>
        ))}
      </nav>
      <footer className="sidebar-footer">
        {user && (
          <div className="sidebar-account">
            <SensitiveValue value={user.email} label={t("privacy.email", "account email")} compact />
            <button type="button" className="icon-button logout-button" title={t("auth.logout", "Sign out")} aria-label={t("auth.logout", "Sign out")} onClick={onLogout}>
              <SignOutIcon />
            </button>
          </div>
        )}
        <span className="sidebar-version">{"v" + __APP_VERSION__ + " · Brimo Games"}</span>
      </footer>
    </aside>
  );
}
