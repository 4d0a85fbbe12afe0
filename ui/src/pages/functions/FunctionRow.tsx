// One function of the table: name and trigger, its actions, its sound and video, its shortcut and test.
import { memo, useEffect, useRef, useState } from "react";
import { ToggleSwitch, TriggerIcon } from "../../components/shared";
import { invoke } from "../../host/api";
import { use_language } from "../../i18n/language";
import { log_command_error } from "../../i18n/uiMessage";
import { action_label, action_title, find_catalog_action, type EasyEngineCategory } from "../../model/actionCatalog";
import { is_keypress, TEST_VIEWER_NAME, type CreatorFunction, type FunctionAction } from "../../model/functions";
import { game_image_url } from "../../model/gameCatalog";
import { run_actions, type RunContext } from "../../model/runner";
import { ActionSequenceEditor } from "./ActionSequenceEditor";
import { AudioPicker } from "./AudioPicker";
import { can_test, gift_missing, trigger_label, type GiftOption } from "./functionsView";
import { HotkeyField } from "./HotkeyField";
import { TriggerEditor } from "./TriggerEditor";
import { VideoPicker, type VideoEntry } from "./VideoPicker";

export type Placement = "before" | "after";

export interface FunctionRowProps {
  fn: CreatorFunction;
  index: number;
  gifts: readonly GiftOption[];
  giftsLoading: boolean;
  giftsError: string | null;
  onChange: (id: string, patch: Partial<CreatorFunction>) => void;
  onDuplicate: (id: string) => void;
  onDelete: (id: string) => void;
  categories: readonly EasyEngineCategory[];
  runContext: () => RunContext;
  activeProfileId: string;
  videos: readonly VideoEntry[];
  onVideosChanged: () => void;
  userId: string;
  dragging: boolean;
  dropPlacement: Placement | null;
  onDragStart: (id: string, e: React.PointerEvent) => void;
  onKeyboardMove: (id: string, direction: -1 | 1) => void;
}

type TestState = "idle" | "loading" | "ok" | "err";

// Drawn, so they show without an emoji font.
const CopyIcon = () => (
  <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.5">
    <rect x="5" y="5" width="9" height="9" rx="1.5" />
    <path d="M11 5V3.5A1.5 1.5 0 0 0 9.5 2h-6A1.5 1.5 0 0 0 2 3.5v6A1.5 1.5 0 0 0 3.5 11H5" />
  </svg>
);
const TrashIcon = () => (
  <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.5">
    <path d="M2.5 4h11M6 4V2.5h4V4M4 4l.7 9.5h6.6L12 4M6.5 6.5v5M9.5 6.5v5" />
  </svg>
);
const CameraIcon = () => (
  <svg width="12" height="12" viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.5">
    <rect x="1.5" y="4" width="9" height="8" rx="1.5" />
    <path d="M10.5 7l4-2.5v7l-4-2.5" />
  </svg>
);


function ActionImage({ path }: { path: string }) {
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [path]);
  if (!path || failed) return null;
  return <img className="fn-action-image" src={game_image_url(path)} alt="" onError={() => setFailed(true)} />;
}

function RenameField({ action, onCommit, onDone }: { action: FunctionAction; onCommit: (text: string) => void; onDone: () => void }) {
  const { t } = use_language();
  const [text, setText] = useState(action.label ?? "");
  const skipBlur = useRef(false);
  return (
    <input
      className="fn-input"
      autoFocus
      maxLength={120}
      value={text}
      placeholder={t("sequence.renamePlaceholder", "Event name")}
      aria-label={t("sequence.rename", "Rename event")}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          skipBlur.current = true;
          onCommit(text);
          onDone();
        } else if (e.key === "Escape") {
          skipBlur.current = true;
          onDone();
        }
      }}
      onBlur={() => {
        if (skipBlur.current) return;
        onCommit(text);
        onDone();
      }}
    />
  );
}

export const FunctionRow = memo(function FunctionRow(props: FunctionRowProps) {
  const { fn, index, gifts, categories, onChange } = props;
  const { t } = use_language();
  const [dialog, setDialog] = useState<"trigger" | "actions" | "audio" | "video" | null>(null);
  const [renaming, setRenaming] = useState(false);
  const [test, setTest] = useState<TestState>("idle");
  const [countdown, setCountdown] = useState(0);
  const timers = useRef<Array<ReturnType<typeof setTimeout>>>([]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  const later = (ms: number, f: () => void) => timers.current.push(setTimeout(f, ms));

  const hasKeyPress = fn.actions.some((a) => is_keypress(a.value));
  const first = fn.actions[0];
  const gift = fn.trigger?.type === "gift" && fn.trigger.giftId ? gifts.find((g) => g.id === fn.trigger.giftId) : undefined;
  const video = fn.video?.fileId ? props.videos.find((v) => v.id === fn.video.fileId) : undefined;

  const runTest = () => {
    setTest("loading");
    const ctx = props.runContext();
    const sound =
      fn.audio?.file && !fn.actions.some((a) => is_keypress(a.value) && a.audioEachPress === true)
        ? invoke("play_audio", {
            filename: fn.audio.file,
            scope: fn.audio.scope || "global",
            profileId: props.activeProfileId,
            volume: fn.audio.volume ?? 80,
            fnId: fn.id,
            overlap: fn.audio.overlap ?? false,
          }).catch((e) => log_command_error("play_audio", e))
        : Promise.resolve();
    const vid = fn.video?.fileId
      ? invoke("video_test", { videoId: fn.video.fileId, fnId: fn.id, separate: Boolean(fn.video.separate) }).catch((e) => log_command_error("video_test", e))
      : Promise.resolve();
    const actions = run_actions(fn.actions, TEST_VIEWER_NAME, ctx.rconConfig, ctx.onPlayerIdDetected, null, {
      actionPayload: ctx.actionPayload,
      testProfileImage: true,
      functionId: fn.id,
      gameId: ctx.gameId,
      categories: ctx.categories,
    });
    Promise.all([sound, vid, actions]).then(
      () => {
        setTest("ok");
        later(2000, () => setTest("idle"));
      },
      (e) => {
        console.error("test of", fn.id, e);
        setTest("err");
        later(3000, () => setTest("idle"));
      },
    );
  };
  const startTest = () => {
    if (!hasKeyPress) return runTest();
    setCountdown(3);
    later(1000, () => setCountdown(2));
    later(2000, () => setCountdown(1));
    later(3000, () => {
      setCountdown(0);
      runTest();
    });
  };
  const testText = countdown > 0 ? countdown + "…" : test === "loading" ? "..." : test === "ok" ? "✓ OK" : test === "err" ? t("common.error", "✗ Error") : t("common.test", "Test");

  const title = first ? action_title(first, categories) : null;
  const commitRename = (text: string) => {
    if (!first) return;
    const trimmed = text.trim();
    const next = trimmed ? { ...first, label: trimmed, nameCustom: true } : { ...first, nameCustom: false };
    onChange(fn.id, { actions: [next, ...fn.actions.slice(1)] });
  };

  return (
    <div
      className={"fn-row-grid" + (props.dragging ? " dragging" : "") + (props.dropPlacement ? " drop-" + props.dropPlacement : "") + (fn.enabled ? "" : " disabled")}
      data-fn-id={fn.id}
      role="row"
    >
      <div className="fn-cell fn-cell-function" role="cell">
        <div className="fn-row">
          <button
            type="button"
            className="drag-handle"
            aria-label={t("creator.reorderFunction", "Drag to reorder")}
            title={t("creator.reorderFunction", "Drag to reorder")}
            onPointerDown={(e) => {
              if (e.button !== 0) return;
              e.preventDefault();
              props.onDragStart(fn.id, e);
            }}
            onKeyDown={(e) => {
              if (e.key === "ArrowUp" || e.key === "ArrowDown") {
                e.preventDefault();
                props.onKeyboardMove(fn.id, e.key === "ArrowUp" ? -1 : 1);
              }
            }}
          >
            ⋮⋮
          </button>
          <ToggleSwitch checked={fn.enabled} onChange={(on) => onChange(fn.id, { enabled: on })} label={fn.name || t("creator.functionPlaceholder", "Function {number}", { number: index + 1 })} />
          <input
            className="fn-input fn-name"
            value={fn.name}
            maxLength={120}
            placeholder={t("creator.functionPlaceholder", "Function {number}", { number: index + 1 })}
            aria-label={t("creator.column.function", "Function")}
            onChange={(e) => onChange(fn.id, { name: e.target.value, nameMode: e.target.value.trim() ? "custom" : "generated" })}
          />
        </div>
        <div className="fn-row fn-trigger-line">
          <TriggerIcon type={fn.trigger?.type ?? ""} />
          {gift?.image && <img className="fn-gift-image" src={gift.image} alt="" referrerPolicy="no-referrer" onError={(e) => (e.currentTarget.style.display = "none")} />}
          <span className="fn-trigger-label">{trigger_label(fn.trigger, gifts)}</span>
          {gift_missing(fn.trigger, gifts) && (
            <span className="fn-warning" title={t("gift.missingHint", "")}>
              {"⚠ " + t("gift.missing", "Gift removed")}
            </span>
          )}
          <button type="button" className="button button-ghost fn-small" onClick={() => setDialog("trigger")}>
            {t("common.edit", "Edit")}
          </button>
          <button type="button" className="icon-button" title={t("creator.duplicateFunction", "Duplicate complete function")} aria-label={t("creator.duplicateFunction", "Duplicate complete function")} onClick={() => props.onDuplicate(fn.id)}>
            <CopyIcon />
          </button>
        </div>
      </div>
      <div className="fn-cell fn-cell-event" role="cell">
        {first && title ? (
          <div className="fn-row fn-event">
            <ActionImage path={find_catalog_action(first, categories).img} />
            <div className="fn-event-text">
              {renaming ? (
                <RenameField action={{ ...first, label: action_label(first, categories) }} onCommit={commitRename} onDone={() => setRenaming(false)} />
              ) : (
                <span className="fn-event-title">
                  {title.title || action_label(first, categories)}
                  <button type="button" className="icon-button fn-small" title={t("sequence.rename", "Rename event")} aria-label={t("sequence.rename", "Rename event")} onClick={() => setRenaming(true)}>
                    ✎
                  </button>
                  {fn.actions.length > 1 && <span className="fn-more">+{fn.actions.length - 1}</span>}
                </span>
              )}
              {title.details.length > 0 && (
                <span className="fn-muted fn-details" title={title.details.join(" · ")}>
                  {title.details.join("  •  ")}
                </span>
              )}
            </div>
          </div>
        ) : (
          <span className="fn-muted">—</span>
        )}
        <button type="button" className="button button-ghost fn-small" onClick={() => setDialog("actions")}>
          {t("common.edit", "Edit")}
        </button>
      </div>
      <div className="fn-cell fn-cell-media" role="cell">
        <span className="fn-media-line">
          <span aria-hidden="true">♪ </span>
          {fn.audio?.file
            ? fn.audio.file + (fn.audio.scope === "profile" ? t("audio.profileSuffix", " (Profile)") : t("audio.globalSuffix", " (Global)"))
            : t("audio.none", "No audio")}
        </span>
        <span className="fn-media-line">
          <CameraIcon />{" "}
          {video ? video.displayName || video.filename : t("video.noVideo", "No video")}
        </span>
        <div className="fn-row">
          <button type="button" className="button button-ghost fn-small" onClick={() => setDialog("audio")}>
            {t("audio.title", "Audio")}
          </button>
          <button type="button" className="button button-ghost fn-small" onClick={() => setDialog("video")}>
            {t("video.title", "Video")}
          </button>
        </div>
      </div>
      <div className="fn-cell fn-cell-controls" role="cell">
        <HotkeyField value={fn.hotkey} onChange={(hotkey) => onChange(fn.id, { hotkey })} />
        <button
          type="button"
          className={"button fn-test test-" + test}
          disabled={!can_test(fn) || test !== "idle" || countdown > 0}
          title={hasKeyPress ? t("creator.testKeyHelp", "") : t("creator.testFunction", "Test function")}
          onClick={startTest}
        >
          {testText}
        </button>
        <button type="button" className="icon-button" title={t("common.delete", "Delete")} aria-label={t("common.delete", "Delete")} onClick={() => props.onDelete(fn.id)}>
          <TrashIcon />
        </button>
      </div>
      {dialog === "trigger" && (
        <TriggerEditor fn={fn} gifts={gifts} giftsLoading={props.giftsLoading} giftsError={props.giftsError} onSave={(trigger) => onChange(fn.id, { trigger })} onClose={() => setDialog(null)} />
      )}
      {dialog === "actions" && <ActionSequenceEditor fn={fn} categories={categories} userId={props.userId} onSave={(actions) => onChange(fn.id, { actions })} onClose={() => setDialog(null)} />}
      {dialog === "audio" && <AudioPicker fn={fn} profileId={props.activeProfileId} onSave={(audio) => onChange(fn.id, { audio })} onClose={() => setDialog(null)} />}
      {dialog === "video" && (
        <VideoPicker
          fn={fn}
          videos={props.videos}
          userId={props.userId}
          onVideosChanged={props.onVideosChanged}
          onSelect={(fileId) => onChange(fn.id, { video: { ...fn.video, fileId } })}
          onToggleSeparate={(separate) => onChange(fn.id, { video: { ...fn.video, separate } })}
          onClose={() => setDialog(null)}
        />
      )}
    </div>
  );
});
