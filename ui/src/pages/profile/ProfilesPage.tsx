// The streamer's profiles: switch, rename, bind to a game or a ready-made preset, create (empty or
// from a preset, copying its functions) and remove. The list is stored only through save_profiles.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { PanelHeader } from "../../components/shared";
import { invoke } from "../../host/api";
import { use_language } from "../../i18n/language";
import { error_text } from "../../i18n/uiMessage";
import {
  game_kind,
  game_label,
  game_options,
  preset_cover_url,
  preset_profiles,
  profile_cover_url,
  use_game_catalog,
  type PresetProfile,
} from "../../model/gameCatalog";
import { creator_functions_key, gta_text_style_key, player_id_key, STORE_KEYS, store_delete, store_get, store_set, table_prefs_key } from "../../store";
import { initials } from "../../util/format";
import {
  copy_preset_function,
  DEFAULT_PROFILE_LIST,
  matches,
  new_profile_id,
  picker_games,
  preset_sections,
  read_profile_list,
  type PickerTab,
  type ProfileEntry,
  type ProfileList,
} from "./profileModel";
import "./profile.css";

export interface ProfilesPageProps {
  onSwitch: (profileId: string) => void;
  onGameChange: (game: string) => void;
}

type Feedback = { phase: "creating" | "created"; key: string; nickname: string } | null;
type CreateOptions = { nickname?: string; game?: string; presetId?: string; functions?: unknown };

const FEEDBACK_MS = 1800;
const LIBRARY_CLOSE_MS = 700;

function Cover({ src, text, className }: { src: string; text: string; className: string }) {
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [src]);
  return (
    <span className={className} aria-hidden="true">
      {src && !failed ? <img src={src} alt="" onError={() => setFailed(true)} /> : null}
      <span className="profile-initials">{initials(text)}</span>
    </span>
  );
}

export function ProfilesPage({ onSwitch, onGameChange }: ProfilesPageProps) {
  const { t } = use_language();
  const catalogVersion = use_game_catalog();
  const [list, setList] = useState<ProfileEntry[]>(DEFAULT_PROFILE_LIST.list);
  const [activeId, setActiveId] = useState("default");
  const [nickname, setNickname] = useState("Streamer 1");
  const [edited, setEdited] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [profileSearch, setProfileSearch] = useState("");
  const [presetSearch, setPresetSearch] = useState("");
  const [pickerOpen, setPickerOpen] = useState(false);
  const [library, setLibrary] = useState<{ game: string; search: string; selected: string; name: string } | null>(null);
  const [feedback, setFeedback] = useState<Feedback>(null);
  const [deleteTarget, setDeleteTarget] = useState<ProfileEntry | null>(null);
  const [error, setError] = useState("");
  const lastSaved = useRef<ProfileList>(DEFAULT_PROFILE_LIST);
  const skipSave = useRef(false);
  const feedbackTimer = useRef<number | undefined>(undefined);
  const libraryTimer = useRef<number | undefined>(undefined);
  const listRef = useRef(list);
  listRef.current = list;
  const callbacks = useRef({ onSwitch, onGameChange });
  callbacks.current = { onSwitch, onGameChange };

  useEffect(() => {
    let alive = true;
    store_get<unknown>(STORE_KEYS.profiles, null).then((stored) => {
      if (!alive) return;
      const read = read_profile_list(stored);
      if (read) {
        const active = read.list.find((e) => e.id === read.activeId)!;
        setList(read.list);
        setActiveId(read.activeId);
        setNickname(active.nickname);
        callbacks.current.onSwitch(read.activeId);
        callbacks.current.onGameChange(active.game || "custom");
        lastSaved.current = read;
      } else {
        lastSaved.current = DEFAULT_PROFILE_LIST;
      }
      setLoaded(true);
    });
    return () => {
      alive = false;
      window.clearTimeout(feedbackTimer.current);
      window.clearTimeout(libraryTimer.current);
    };
  }, []);

  // Every change of the list or of the active profile is saved; a refused save restores the last
  // saved list without saving it again.
  useEffect(() => {
    if (!loaded) return;
    if (skipSave.current) {
      skipSave.current = false;
      return;
    }
    const profiles: ProfileList = { list, activeId };
    invoke("save_profiles", { profiles })
      .then(() => {
        lastSaved.current = profiles;
        setError("");
      })
      .catch((err) => {
        console.error("[profiles] save failed:", err);
        setError(error_text(err, "profile.saveRejected", "The profile list could not be saved."));
        skipSave.current = true;
        setList(lastSaved.current.list);
        setActiveId(lastSaved.current.activeId);
      });
  }, [loaded, list, activeId]);

  const active = list.find((e) => e.id === activeId) ?? list[0];

  const switchTo = (id: string) => {
    const entry = list.find((e) => e.id === id);
    if (!entry) return;
    setActiveId(id);
    setNickname(entry.nickname);
    setEdited(false);
    onSwitch(id);
    onGameChange(entry.game || "custom");
  };

  const rename = () => {
    const name = nickname.trim();
    if (!name) return;
    setList((l) => l.map((e) => (e.id === activeId ? { ...e, nickname: name } : e)));
    setNickname(name);
    setEdited(false);
  };

  const chooseGame = (game: string, presetId?: string) => {
    setList((l) =>
      l.map((e) => {
        if (e.id !== activeId) return e;
        const next: ProfileEntry = { id: e.id, nickname: e.nickname, game };
        if (presetId) next.presetId = presetId;
        return next;
      }),
    );
    onGameChange(game);
    window.dispatchEvent(new CustomEvent("brimo-profile-preset-change", { detail: { profileId: activeId, presetId: presetId ?? "" } }));
    setPickerOpen(false);
  };

  const create = useCallback(
    async (opts: CreateOptions = {}): Promise<boolean> => {
      const current = listRef.current;
      const now = Date.now();
      const id = new_profile_id(current, now);
      const name = opts.nickname || t("profile.defaultName", "Profile {number}", { number: current.length + 1 });
      const game = opts.game || "custom";
      const key = opts.presetId || id;
      window.clearTimeout(feedbackTimer.current);
      setFeedback({ phase: "creating", key, nickname: name });
      try {
        const functions = Array.isArray(opts.functions) ? opts.functions : [];
        if (functions.length) await store_set(creator_functions_key(id), functions.map((fn, i) => copy_preset_function(fn, i, now)));
        const entry: ProfileEntry = { id, nickname: name, game };
        if (opts.presetId) entry.presetId = opts.presetId;
        setList((l) => [...l, entry]);
        setActiveId(id);
        setNickname(name);
        setEdited(false);
        callbacks.current.onSwitch(id);
        callbacks.current.onGameChange(game);
        setFeedback({ phase: "created", key, nickname: name });
        feedbackTimer.current = window.setTimeout(() => setFeedback((f) => (f && f.key === key ? null : f)), FEEDBACK_MS);
        return true;
      } catch (err) {
        console.error("[profiles] create failed:", err);
        setFeedback(null);
        setError(error_text(err, "profile.createFailed", "Could not create the profile."));
        return false;
      }
    },
    [t],
  );

  const confirmDelete = async () => {
    const target = deleteTarget;
    setDeleteTarget(null);
    if (!target || target.id === activeId || list.length < 2) return;
    setList((l) => l.filter((e) => e.id !== target.id));
    // The host removes the profile's whole store file; a key deleted after it would make the file
    // again, so the keys are only deleted one by one when the file could not be removed.
    try {
      await invoke("delete_profile_data", { profileId: target.id });
    } catch (err) {
      console.error("[profiles] delete_profile_data failed:", err);
      for (const key of [creator_functions_key, table_prefs_key, player_id_key, gta_text_style_key]) void store_delete(key(target.id));
    }
  };

  // The catalogue's version changes whenever its games or presets do.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const presets = useMemo(() => preset_profiles(), [catalogVersion]);
  const q = profileSearch.trim().toLowerCase();
  const shownProfiles = q ? list.filter((e) => e.nickname.toLowerCase().includes(q)) : list;
  const sections = preset_sections(presets, game_kind, game_label, presetSearch);
  const activePreset = active?.presetId ? presets.find((p) => p.id === active.presetId) : undefined;
  const fieldTitle = activePreset?.label || (active && active.game !== "custom" ? game_label(active.game) : "") || t("common.custom", "Custom");

  const openCollection = (game: string) => {
    const mine = presets.filter((p) => p.game === game);
    const pq = presetSearch.trim().toLowerCase();
    const carried = pq && mine.some((p) => matches(p.label, pq)) ? presetSearch : "";
    const first = mine.find((p) => !carried || matches(p.label, pq)) ?? mine[0];
    setLibrary({ game, search: carried, selected: first?.id ?? "", name: first?.label ?? "" });
  };

  return (
    <section className="page profile-page">
      <div className="profile-toolbar">
        <PanelHeader title={t("profile.title", "Profile")} meta={t("profile.desc", "Manage and switch between live profiles.")} />
        <button type="button" className="button button-primary" onClick={() => void create()}>
          {t("profile.newProfile", "+ New Profile")}
        </button>
      </div>
      {feedback?.phase === "created" ? (
        <p className="profile-notice ok" role="status">
          {t("profile.created", "Profile created")}: <strong>{feedback.nickname}</strong>
        </p>
      ) : null}
      {error ? (
        <button type="button" className="profile-notice err" role="alert" onClick={() => setError("")}>
          {error}
        </button>
      ) : null}

      <div className="profile-search">
        <input
          className="text-input"
          type="search"
          maxLength={120}
          aria-label={t("profile.search", "Search profile...")}
          placeholder={t("profile.search", "Search profile...")}
          value={profileSearch}
          onChange={(e) => setProfileSearch(e.target.value)}
        />
        {q ? <span className="profile-count">{shownProfiles.length}</span> : null}
      </div>
      <div className="profile-grid">
        {shownProfiles.map((p) => {
          const isActive = p.id === activeId;
          const badge = p.presetId ? presets.find((x) => x.id === p.presetId)?.label || game_label(p.game) : p.game !== "custom" ? game_label(p.game) : "";
          return (
            <div key={p.id} className={isActive ? "profile-card active" : "profile-card"} data-profile={p.id}>
              {!isActive && list.length >= 2 ? (
                <button type="button" className="profile-remove" title={t("profile.remove", "Remove")} aria-label={t("profile.remove", "Remove")} onClick={() => setDeleteTarget(p)}>
                  ×
                </button>
              ) : null}
              {isActive ? <span className="profile-active-badge">{t("profile.active", "Active")}</span> : null}
              <button type="button" className="profile-select" aria-pressed={isActive} onClick={() => switchTo(p.id)}>
                <Cover src={profile_cover_url(p)} text={p.nickname} className="profile-cover" />
                <span className="profile-name">{p.nickname}</span>
                {badge ? <span className="profile-game-badge">{badge}</span> : null}
              </button>
            </div>
          );
        })}
      </div>

      {active ? (
        <div className="profile-edit">
          <label className="field">
            <span className="field-label">{t("profile.nickname", "Active profile nickname")}</span>
            <span className="field-row">
              <input
                className="text-input"
                maxLength={80}
                placeholder={t("profile.namePlaceholder", "Profile name...")}
                value={nickname}
                onChange={(e) => {
                  setNickname(e.target.value);
                  setEdited(true);
                }}
              />
              {edited ? (
                <button type="button" className="button button-primary" onClick={rename}>
                  {t("profile.save", "Save")}
                </button>
              ) : null}
            </span>
          </label>
          <div className="field">
            <span className="field-label">{t("profile.game", "Game")}</span>
            <button type="button" className="profile-game-field" onClick={() => setPickerOpen(true)}>
              <strong>{fieldTitle}</strong>
              {active.game !== "custom" ? (
                <span className="profile-game-sub">
                  {game_label(active.game)} ·{" "}
                  {active.presetId ? t("profile.presetMode", "Ready mode") : game_kind(active.game) === "playable" ? t("profile.games", "Games") : t("profile.integrations", "Integrations")}
                </span>
              ) : null}
            </button>
          </div>
        </div>
      ) : null}

      <section className="profile-presets">
        <div className="profile-presets-head">
          <div>
            <h2 className="profile-presets-title">{t("profile.presets", "Pre-configured Profiles")}</h2>
            <p className="profile-help">{t("profile.presetsDesc", "Select a base profile to get started quickly.")}</p>
          </div>
          <div className="profile-search">
            <input
              className="text-input"
              type="search"
              maxLength={120}
              aria-label={t("profile.searchPresets", "Search minigames...")}
              placeholder={t("profile.searchPresets", "Search minigames...")}
              value={presetSearch}
              onChange={(e) => setPresetSearch(e.target.value)}
            />
            {presetSearch.trim() ? <span className="profile-count">{sections.count}</span> : null}
          </div>
        </div>
        {sections.playable.length ? (
          <div className="profile-preset-group">
            <h3>{t("profile.gameProfile", "Game profile")}</h3>
            <div className="profile-preset-grid">
              {sections.playable.map((p) => (
                <PresetCard key={p.id} preset={p} feedback={feedback} onCreate={() => void create({ nickname: p.label, game: p.game, presetId: p.id, functions: p.functions })} />
              ))}
            </div>
          </div>
        ) : null}
        {sections.groups.length ? (
          <div className="profile-preset-group">
            <h3>{t("profile.integration", "Integration")}</h3>
            <div className="profile-preset-grid">
              {sections.groups.map((g) =>
                g.presets.length > 1 ? (
                  <button
                    key={g.game}
                    type="button"
                    className="preset-card collection"
                    title={t("profile.openPresetCollection", "Explore {game} presets", { game: game_label(g.game) })}
                    onClick={() => openCollection(g.game)}
                  >
                    <Cover src={preset_cover_url(g.presets[0].id) || profile_cover_url({ game: g.game })} text={game_label(g.game)} className="preset-cover" />
                    <span className="preset-label">{game_label(g.game)}</span>
                    <span className="preset-game">{t("profile.presetCount", "{count} ready presets", { count: g.presets.length })}</span>
                    <span className="preset-explore">{t("profile.explore", "Explore")}</span>
                  </button>
                ) : (
                  <PresetCard
                    key={g.game}
                    preset={g.presets[0]}
                    feedback={feedback}
                    onCreate={() => void create({ nickname: g.presets[0].label, game: g.presets[0].game, presetId: g.presets[0].id, functions: g.presets[0].functions })}
                  />
                ),
              )}
            </div>
          </div>
        ) : null}
        {!sections.playable.length && !sections.groups.length ? <p className="profile-empty">{t("common.noResults", "No results found.")}</p> : null}
      </section>

      {pickerOpen && active ? (
        <GamePicker presets={presets} active={active} onChoose={chooseGame} onClose={() => setPickerOpen(false)} />
      ) : null}
      {library ? (
        <PresetLibrary
          state={library}
          presets={presets.filter((p) => p.game === library.game)}
          feedback={feedback}
          onChange={setLibrary}
          onClose={() => setLibrary(null)}
          onCreate={async (preset, name) => {
            const ok = await create({ nickname: name.trim() || preset.label, game: preset.game, presetId: preset.id, functions: preset.functions });
            if (ok) libraryTimer.current = window.setTimeout(() => setLibrary(null), LIBRARY_CLOSE_MS);
          }}
        />
      ) : null}
      {deleteTarget ? (
        <div className="modal-backdrop" onClick={(e) => e.target === e.currentTarget && setDeleteTarget(null)}>
          <div className="modal" role="dialog" aria-modal="true" aria-labelledby="profile-delete-title">
            <h2 id="profile-delete-title">{t("profile.deleteTitle", "Remove profile?")}</h2>
            <p>
              {t("profile.deleteBody", "Are you sure you want to remove the profile")} <strong>{deleteTarget.nickname}</strong>?{" "}
              {t("profile.deleteWarning", "This action cannot be undone.")}
            </p>
            <div className="modal-actions">
              <button type="button" className="button" onClick={() => setDeleteTarget(null)}>
                {t("profile.cancel", "Cancel")}
              </button>
              <button type="button" className="button button-danger" onClick={() => void confirmDelete()}>
                {t("profile.remove", "Remove")}
              </button>
            </div>
          </div>
        </div>
      ) : null}
    </section>
  );
}

function PresetCard({ preset, feedback, onCreate }: { preset: PresetProfile; feedback: Feedback; onCreate: () => void }) {
  const { t } = use_language();
  const mine = feedback && feedback.key === preset.id ? feedback.phase : null;
  return (
    <button
      type="button"
      className="preset-card"
      title={t("profile.createPreset", "Create profile: {name}", { name: preset.label })}
      disabled={mine === "creating"}
      onClick={onCreate}
    >
      <Cover src={preset_cover_url(preset.id)} text={preset.label} className="preset-cover" />
      <span className="preset-label">{preset.label}</span>
      {preset.game !== "custom" ? <span className="preset-game">{game_label(preset.game)}</span> : null}
      {mine === "creating" ? <span className="preset-state">{t("profile.creating", "Creating profile...")}</span> : null}
      {mine === "created" ? <span className="preset-state ok">✓ {t("profile.created", "Profile created")}</span> : null}
    </button>
  );
}

function useEscape(onClose: () => void) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
}

function GamePicker({
  presets,
  active,
  onChoose,
  onClose,
}: {
  presets: PresetProfile[];
  active: ProfileEntry;
  onChoose: (game: string, presetId?: string) => void;
  onClose: () => void;
}) {
  const { t } = use_language();
  const [search, setSearch] = useState("");
  const [tab, setTab] = useState<PickerTab>("all");
  const [unfolded, setUnfolded] = useState<string | null>(null);
  useEscape(onClose);
  const customLabel = t("common.custom", "Custom");
  const { custom, games } = picker_games(game_options(), presets, tab, search, customLabel);
  const q = search.trim().toLowerCase();
  const tabs: Array<[PickerTab, string]> = [
    ["all", t("profile.allGames", "All")],
    ["integration", t("profile.integrations", "Integrations")],
    ["playable", t("profile.games", "Games")],
  ];
  return (
    <div className="modal-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal profile-picker" role="dialog" aria-modal="true" aria-labelledby="profile-picker-title">
        <button type="button" className="modal-close" aria-label={t("common.close", "Close")} onClick={onClose}>
          ×
        </button>
        <h2 id="profile-picker-title">{t("profile.chooseGame", "Choose a game")}</h2>
        <p className="profile-help">{t("profile.chooseGameHelp", "Select the game or integration for this profile.")}</p>
        <div className="profile-search">
          <input
            className="text-input"
            type="search"
            autoFocus
            maxLength={120}
            aria-label={t("profile.searchGames", "Search games and integrations...")}
            placeholder={t("profile.searchGames", "Search games and integrations...")}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          <span className="profile-count">{games.length + (custom ? 1 : 0)}</span>
        </div>
        <div className="profile-tabs" role="tablist" aria-label={t("profile.gameCategories", "Game categories")}>
          {tabs.map(([id, label]) => (
            <button key={id} type="button" role="tab" aria-selected={tab === id} className={tab === id ? "profile-tab on" : "profile-tab"} onClick={() => setTab(id)}>
              {label}
            </button>
          ))}
        </div>
        <ul className="profile-picker-list">
          {custom ? (
            <li>
              <button type="button" className="picker-row" onClick={() => onChoose("custom")}>
                <span className="profile-initials">{initials(customLabel)}</span>
                <span className="picker-text">
                  <strong>{customLabel}</strong>
                  <span>{t("profile.customGameHelp", "Build your own functions")}</span>
                </span>
                {active.game === "custom" ? <span className="picker-check">✓</span> : null}
              </button>
            </li>
          ) : null}
          {games.map((g) => {
            const mine = presets.filter((p) => p.game === g.id);
            const modesByQuery = q !== "" && mine.some((p) => matches(p.label, q));
            const showModes = mine.length > 1 && (unfolded === g.id || modesByQuery);
            const modes = mine.filter((p) => !q || matches(p.label, q));
            const kind = g.kind === "playable" ? t("profile.games", "Games") : t("profile.integrations", "Integrations");
            return (
              <li key={g.id}>
                <div className="picker-game">
                  <button type="button" className="picker-row" onClick={() => onChoose(g.id)}>
                    <Cover src={profile_cover_url({ game: g.id })} text={g.label} className="picker-cover" />
                    <span className="picker-text">
                      <strong>{g.label}</strong>
                      <span>
                        {kind}
                        {mine.length ? " · " + t("profile.presetCount", "{count} ready presets", { count: mine.length }) : ""}
                      </span>
                    </span>
                    {active.game === g.id ? <span className="picker-check">✓</span> : null}
                  </button>
                  {mine.length > 1 ? (
                    <button
                      type="button"
                      className="picker-toggle"
                      aria-expanded={showModes}
                      aria-label={t("profile.presetMode", "Ready mode") + ": " + g.label}
                      onClick={() => setUnfolded(unfolded === g.id ? null : g.id)}
                    >
                      {showModes ? "▾" : "▸"}
                    </button>
                  ) : null}
                </div>
                {showModes ? (
                  <ul className="picker-modes">
                    {modes.map((p) => (
                      <li key={p.id}>
                        <button type="button" className="picker-row mode" onClick={() => onChoose(p.game, p.id)}>
                          <Cover src={preset_cover_url(p.id)} text={p.label} className="picker-cover" />
                          <span className="picker-text">
                            <strong>{p.label}</strong>
                            <span>{t("profile.presetMode", "Ready mode")}</span>
                          </span>
                          {active.presetId === p.id ? <span className="picker-check">✓</span> : null}
                        </button>
                      </li>
                    ))}
                  </ul>
                ) : null}
              </li>
            );
          })}
        </ul>
        {!custom && !games.length ? <p className="profile-empty">{t("common.noResults", "No results found.")}</p> : null}
      </div>
    </div>
  );
}

function PresetLibrary({
  state,
  presets,
  feedback,
  onChange,
  onClose,
  onCreate,
}: {
  state: { game: string; search: string; selected: string; name: string };
  presets: PresetProfile[];
  feedback: Feedback;
  onChange: (s: { game: string; search: string; selected: string; name: string }) => void;
  onClose: () => void;
  onCreate: (preset: PresetProfile, name: string) => Promise<void>;
}) {
  const { t } = use_language();
  useEscape(onClose);
  const q = state.search.trim().toLowerCase();
  const shown = presets.filter((p) => !q || matches(p.label, q) || matches(p.description, q));
  const selected = shown.find((p) => p.id === state.selected);
  const mine = feedback && selected && feedback.key === selected.id ? feedback.phase : null;
  const disabled = !selected || mine !== null || (!state.name.trim() && !selected.label);
  return (
    <div className="modal-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal profile-library" role="dialog" aria-modal="true" aria-labelledby="profile-library-title">
        <button type="button" className="modal-close" aria-label={t("common.close", "Close")} onClick={onClose}>
          ×
        </button>
        <h2 id="profile-library-title">
          {t("profile.presetLibrary", "Preset library")} · {game_label(state.game)}
        </h2>
        <p className="profile-help">{t("profile.choosePresetHelp", "Choose a ready minigame and create a new profile.")}</p>
        <div className="profile-search">
          <input
            className="text-input"
            type="search"
            autoFocus
            maxLength={120}
            aria-label={t("profile.searchPresets", "Search minigames...")}
            placeholder={t("profile.searchPresets", "Search minigames...")}
            value={state.search}
            onChange={(e) => onChange({ ...state, search: e.target.value })}
          />
          <span className="profile-count">{shown.length}</span>
        </div>
        <ul className="profile-library-list">
          {shown.map((p) => (
            <li key={p.id}>
              <button type="button" className={p.id === state.selected ? "library-item on" : "library-item"} aria-pressed={p.id === state.selected} onClick={() => onChange({ ...state, selected: p.id, name: p.label })}>
                <Cover src={preset_cover_url(p.id)} text={p.label} className="picker-cover" />
                <span className="picker-text">
                  <strong>
                    {p.id === state.selected ? "✓ " : ""}
                    {p.label}
                  </strong>
                  <span>{typeof p.description === "string" && p.description ? p.description : t("profile.readyPresetDescription", "Ready profile with configured live interactions.")}</span>
                  <span>{t("profile.interactionCount", "{count} interactions", { count: Array.isArray(p.functions) ? p.functions.length : 0 })}</span>
                </span>
              </button>
            </li>
          ))}
        </ul>
        <div className="modal-actions">
          {selected ? (
            <label className="field profile-library-name">
              <span className="field-label">{t("profile.newProfileName", "New profile name")}</span>
              <input className="text-input" maxLength={80} placeholder={selected.label} value={state.name} onChange={(e) => onChange({ ...state, name: e.target.value })} />
            </label>
          ) : null}
          <button type="button" className="button" onClick={onClose}>
            {t("common.cancel", "Cancel")}
          </button>
          <button type="button" className="button button-primary" disabled={disabled} onClick={() => selected && void onCreate(selected, state.name)}>
            {mine === "creating" ? t("profile.creating", "Creating profile...") : mine === "created" ? "✓ " + t("profile.created", "Profile created") : t("profile.createFromPreset", "Create profile")}
          </button>
        </div>
      </div>
    </div>
  );
}
