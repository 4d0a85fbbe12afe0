// The sound of a function: the global or profile library, import, rename, delete, preview, volume and
// overlap, and the search on the public sound site.
import { useCallback, useEffect, useRef, useState } from "react";
import { ToggleSwitch } from "../../components/shared";
import { invoke } from "../../host/api";
import { use_language } from "../../i18n/language";
import { log_command_error } from "../../i18n/uiMessage";
import { is_keypress, type CreatorFunction, type FunctionAudio } from "../../model/functions";
import { Dialog } from "./Dialog";

export const VOLUME_POSITIONS = 116;

/** The volume (0..400 %) a slider position stands for: 0..100 as is, a short rest at 100, then steps of 25. */
export function volume_at(position: number): number {
  const p = Math.min(VOLUME_POSITIONS - 1, Math.max(0, Math.round(position)));
  if (p <= 100) return p;
  if (p <= 103) return 100;
  return 100 + (p - 103) * 25;
}

export function position_of(volume: number): number {
  const v = Math.min(400, Math.max(0, Number.isFinite(volume) ? volume : 80));
  return v <= 100 ? Math.round(v) : Math.round(103 + (v - 100) / 25);
}

interface AudioEntry {
  filename: string;
  size_kb: number;
}
const entries_of = (answer: unknown): AudioEntry[] =>
  (Array.isArray(answer) ? answer : [])
    .filter((e): e is AudioEntry => !!e && typeof e === "object" && typeof (e as AudioEntry).filename === "string")
    .map((e) => ({ filename: e.filename.slice(0, 512), size_kb: Number(e.size_kb) || 0 }));

const without_extension = (name: string) => (name.lastIndexOf(".") > 0 ? name.slice(0, name.lastIndexOf(".")) : name);
const is_cancelled = (e: unknown) => e === "cancelled" || (e instanceof Error && e.message === "cancelled");

function ScopeTabs({ scope, onChange }: { scope: string; onChange: (scope: string) => void }) {
  const { t } = use_language();
  return (
    <div className="fn-tabs" role="tablist">
      {(
        [
          ["global", t("audio.scope.global", "Global")],
          ["profile", t("audio.scope.profile", "Current profile")],
        ] as const
      ).map(([id, text]) => (
        <button key={id} type="button" role="tab" aria-selected={scope === id} className={"fn-tab" + (scope === id ? " active" : "")} onClick={() => onChange(id)}>
          {text}
        </button>
      ))}
    </div>
  );
}

interface SoundResult {
  name: string;
  sound_url: string;
}
const PAGE = 10;

export function MyInstantsSearch({ scope: initialScope, profileId, onDownloaded, onClose }: { scope: string; profileId: string; onDownloaded: (scope: string) => void; onClose: () => void }) {
  const { t } = use_language();
  const [scope, setScope] = useState(initialScope);
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<SoundResult[]>([]);
  const [page, setPage] = useState(1);
  const [more, setMore] = useState(false);
  const [searching, setSearching] = useState(false);
  const [previewing, setPreviewing] = useState<string | null>(null);
  const [downloading, setDownloading] = useState<string | null>(null);

  const search = async (n: number) => {
    const text = query.trim();
    if (!text || searching) return;
    if (n === 1) setResults([]);
    setSearching(true);
    try {
      const answer = await invoke<unknown>("search_myinstants", { query: text, page: n });
      const list = (Array.isArray(answer) ? answer : [])
        .filter((r): r is SoundResult => !!r && typeof r === "object" && typeof (r as SoundResult).sound_url === "string")
        .slice(0, PAGE)
        .map((r) => ({ name: String(r.name ?? "").slice(0, 200), sound_url: r.sound_url.slice(0, 2048) }));
      setResults((old) => (n === 1 ? list : [...old, ...list]));
      setPage(n);
      setMore(list.length === PAGE);
    } catch (e) {
      log_command_error("search_myinstants", e);
    } finally {
      setSearching(false);
    }
  };

  return (
    <Dialog
      title="MyInstants"
      onClose={onClose}
      footer={
        <button type="button" className="button button-ghost" onClick={onClose}>
          {t("common.close", "Close")}
        </button>
      }
    >
      <div className="fn-row">
        <span>{t("audio.saveTo", "Save to:")}</span>
        <ScopeTabs scope={scope} onChange={setScope} />
      </div>
      <div className="fn-row">
        <input
          className="fn-input"
          type="search"
          maxLength={100}
          value={query}
          placeholder={t("audio.searchPlaceholder", "Search sounds...")}
          aria-label={t("audio.searchPlaceholder", "Search sounds...")}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && void search(1)}
        />
        <button type="button" className="button" disabled={searching || !query.trim()} onClick={() => void search(1)}>
          {searching ? "..." : t("common.searchAction", "Search")}
        </button>
      </div>
      {results.length === 0 && !searching ? (
        <p className="fn-muted">{t("audio.searchPrompt", "Type something and press Search.")}</p>
      ) : (
        <ul className="fn-list">
          {results.map((r, i) => (
            <li key={i + r.sound_url} className="fn-list-entry">
              <span className="fn-grow">{r.name}</span>
              <button
                type="button"
                className="icon-button"
                aria-label={t("common.listen", "Listen") + ": " + r.name}
                disabled={previewing === r.sound_url}
                onClick={() => {
                  setPreviewing(r.sound_url);
                  invoke("preview_audio_url", { soundUrl: r.sound_url })
                    .catch((e) => log_command_error("preview_audio_url", e))
                    .finally(() => setPreviewing((p) => (p === r.sound_url ? null : p)));
                }}
              >
                {previewing === r.sound_url ? "•••" : "▶"}
              </button>
              <button
                type="button"
                className="button fn-small"
                disabled={downloading !== null}
                onClick={() => {
                  setDownloading(r.sound_url);
                  invoke("download_myinstants", { soundUrl: r.sound_url, scope, profileId })
                    .then(() => onDownloaded(scope))
                    .catch((e) => log_command_error("download_myinstants", e))
                    .finally(() => setDownloading(null));
                }}
              >
                {downloading === r.sound_url ? "..." : t("common.download", "Download")}
              </button>
            </li>
          ))}
        </ul>
      )}
      {more && (
        <button type="button" className="button button-ghost" disabled={searching} onClick={() => void search(page + 1)}>
          {searching ? t("common.loading", "Loading...") : t("common.loadMore", "Load more")}
        </button>
      )}
    </Dialog>
  );
}

export function AudioPicker({ fn, profileId, onSave, onClose }: { fn: CreatorFunction; profileId: string; onSave: (audio: FunctionAudio) => void; onClose: () => void }) {
  const { t } = use_language();
  const [scope, setScope] = useState(fn.audio?.scope || "global");
  const [volume, setVolume] = useState(fn.audio?.volume ?? 80);
  const [overlap, setOverlap] = useState(fn.audio?.overlap ?? false);
  const [selected, setSelected] = useState(fn.audio?.file || "");
  const [list, setList] = useState<AudioEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [importing, setImporting] = useState(false);
  const [searchOpen, setSearchOpen] = useState(false);
  const [renaming, setRenaming] = useState<{ filename: string; text: string } | null>(null);
  const renameDone = useRef(false);
  const loadSeq = useRef(0);

  const reload = useCallback(() => {
    const seq = ++loadSeq.current;
    setLoading(true);
    invoke<unknown>("list_audios", { scope, profileId })
      .then((a) => seq === loadSeq.current && setList(entries_of(a)))
      .catch((e) => log_command_error("list_audios", e))
      .finally(() => seq === loadSeq.current && setLoading(false));
  }, [scope, profileId]);
  useEffect(reload, [reload]);

  const switchScope = (next: string) => {
    if (next === scope) return;
    setScope(next);
    setSelected("");
    setRenaming(null);
  };
  const commitRename = () => {
    if (!renaming || renameDone.current) return;
    renameDone.current = true;
    const text = renaming.text.trim();
    const old = renaming.filename;
    setRenaming(null);
    if (!text) return;
    invoke<unknown>("rename_audio", { oldFilename: old, newFilename: text, scope, profileId })
      .then((name) => {
        if (typeof name === "string") setSelected((s) => (s === old ? name : s));
      })
      .catch((e) => log_command_error("rename_audio", e))
      .finally(reload);
  };
  const eachPress = fn.actions.some((a) => is_keypress(a.value) && a.audioEachPress === true);
  const position = position_of(volume);

  if (searchOpen) {
    return (
      <MyInstantsSearch
        scope={scope}
        profileId={profileId}
        onClose={() => setSearchOpen(false)}
        onDownloaded={(saved) => {
          if (saved !== scope) switchScope(saved);
          else reload();
        }}
      />
    );
  }

  return (
    <Dialog
      title={t("audio.title", "Audio")}
      onClose={onClose}
      className="audio-dialog"
      footer={
        <>
          <button type="button" className="button button-ghost" onClick={onClose}>
            {t("common.cancel", "Cancel")}
          </button>
          <button type="button" className="button button-primary" onClick={() => (onSave({ file: selected, scope, volume, overlap, repeatMode: "once" }), onClose())}>
            {selected ? t("common.save", "Save") : t("audio.saveWithout", "Save without audio")}
          </button>
        </>
      }
    >
      <ScopeTabs scope={scope} onChange={switchScope} />
      <div className="fn-row">
        <button
          type="button"
          className="button"
          disabled={importing}
          onClick={() => {
            setImporting(true);
            invoke<{ filename?: unknown } | null>("import_audio", { scope, profileId, dialogTitle: t("audio.importDialogTitle", "Select an audio file"), filterName: t("audio.fileFilter", "Audio files") })
              .then((a) => {
                if (a && typeof a.filename === "string") setSelected(a.filename);
                reload();
              })
              .catch((e) => !is_cancelled(e) && log_command_error("import_audio", e))
              .finally(() => setImporting(false));
          }}
        >
          {importing ? t("common.importing", "Importing...") : t("audio.import", "Import file")}
        </button>
        <button type="button" className="button" onClick={() => setSearchOpen(true)}>
          {t("audio.searchMyInstants", "Search MyInstants")}
        </button>
      </div>
      {loading ? (
        <p className="fn-muted">{t("common.loading", "Loading...")}</p>
      ) : list.length === 0 ? (
        <p className="fn-muted">
          {t("audio.empty", "No audio here yet.")}
          <br />
          {t("audio.emptyHelp", "Import a file or search MyInstants.")}
        </p>
      ) : (
        <ul className="fn-list audio-list">
          {list.map((e) => (
            <li key={e.filename} className={"fn-list-entry" + (e.filename === selected ? " selected" : "")}>
              {renaming?.filename === e.filename ? (
                <input
                  className="fn-input fn-grow"
                  autoFocus
                  maxLength={200}
                  value={renaming.text}
                  aria-label={t("common.rename", "Rename")}
                  onChange={(ev) => setRenaming({ filename: e.filename, text: ev.target.value })}
                  onKeyDown={(ev) => {
                    if (ev.key === "Enter") commitRename();
                    else if (ev.key === "Escape") {
                      renameDone.current = true;
                      setRenaming(null);
                    }
                  }}
                  onBlur={commitRename}
                />
              ) : (
                <button type="button" className="fn-grow fn-entry-main" aria-pressed={e.filename === selected} onClick={() => setSelected((s) => (s === e.filename ? "" : e.filename))}>
                  <span aria-hidden="true">♪ </span>
                  {e.filename}
                  <span className="fn-muted"> {e.size_kb + " KB"}</span>
                </button>
              )}
              <button
                type="button"
                className="icon-button"
                title={t("common.rename", "Rename")}
                aria-label={t("common.rename", "Rename")}
                onClick={() => {
                  renameDone.current = false;
                  setRenaming({ filename: e.filename, text: without_extension(e.filename) });
                }}
              >
                ✎
              </button>
              <button
                type="button"
                className="icon-button"
                title={t("common.listen", "Listen")}
                aria-label={t("common.listen", "Listen")}
                onClick={() => invoke("play_audio", { filename: e.filename, scope, profileId, volume, fnId: "__preview__", overlap }).catch((err) => log_command_error("play_audio", err))}
              >
                ▶
              </button>
              <button
                type="button"
                className="icon-button"
                title={t("common.remove", "Remove")}
                aria-label={t("common.remove", "Remove")}
                onClick={() =>
                  invoke("delete_audio", { filename: e.filename, scope, profileId })
                    .then(() => setSelected((s) => (s === e.filename ? "" : s)))
                    .catch((err) => log_command_error("delete_audio", err))
                    .finally(reload)
                }
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <label className="fn-field">
        <span className="field-label">
          {t("audio.volume", "Volume") + " — " + volume + "%"} {volume > 100 && <span className="fn-boost">{t("audio.boost", "+boost")}</span>}
        </span>
        <input
          type="range"
          className={"volume-slider" + (volume > 100 ? " boosted" : "")}
          min={0}
          max={VOLUME_POSITIONS - 1}
          step={1}
          value={position}
          aria-valuetext={volume + "%"}
          style={{ ["--fill" as string]: (position / (VOLUME_POSITIONS - 1)) * 100 + "%" }}
          onChange={(e) => setVolume(volume_at(Number(e.target.value)))}
        />
      </label>
      <div className="fn-switch-line">
        <ToggleSwitch checked={overlap} onChange={setOverlap} label={t("audio.overlap", "Audio overlap")} />
        <span>{t("audio.overlap", "Audio overlap")}</span>
      </div>
      <p className="fn-muted">
        {eachPress
          ? overlap
            ? t("audio.overlapEachOn", "Each press may play over the previous sound")
            : t("audio.overlapEachOff", "Each press restarts the previous sound")
          : overlap
            ? t("audio.overlapOn", "Allow simultaneous playback")
            : t("audio.overlapOff", "New playback restarts the previous audio")}
      </p>
    </Dialog>
  );
}
