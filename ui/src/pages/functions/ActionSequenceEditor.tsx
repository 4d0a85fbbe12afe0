// The action dialogs: the sequence of a function, the choice of one action (catalogue or custom text)
// and the routing of a picked item to its key-press, GIF or options dialog.
import { useEffect, useState } from "react";
import { resolve_label, use_language } from "../../i18n/language";
import {
  action_label,
  build_catalog_value,
  find_catalog_action,
  KEYBOARD_CATEGORY_ID,
  KEYBOARD_GIF_CATEGORY_ID,
  KEYBOARD_IMAGE,
  normalize_text_style,
  takes_text_style,
  type EasyEngineCategory,
  type EasyEngineItem,
} from "../../model/actionCatalog";
import { is_keypress, MAX_ACTION_REPEAT, repeat_count, strip_repeat_suffix, with_repeat_count, type ActionSource, type CreatorFunction, type FunctionAction } from "../../model/functions";
import { game_image_url } from "../../model/gameCatalog";
import { ActionOptionsEditor } from "./ActionOptionsEditor";
import { Dialog } from "./Dialog";
import { EasyEngineBrowser, type PickedItem } from "./EasyEngineBrowser";
import { KeyGifEditor } from "./KeyGifEditor";
import { KeyPressEditor } from "./KeyPressEditor";

const is_builtin_id = (id: string) => id === KEYBOARD_CATEGORY_ID || id === KEYBOARD_GIF_CATEGORY_ID;

export interface ActionEditorResult {
  action: Partial<FunctionAction>;
  eventLabel?: string;
  eventLabelKey?: unknown;
  eventImg?: string;
  src?: ActionSource;
}

const needs_options = (item: EasyEngineItem, category: EasyEngineCategory) =>
  Boolean(item.needsInput ?? category.needsInput) || Boolean(category.needsPosition) || takes_text_style(item, category);

export function ActionEditor({
  action,
  categories,
  userId,
  onSave,
  onClose,
  initialCategoryId,
}: {
  action: FunctionAction | null;
  categories: readonly EasyEngineCategory[];
  userId: string;
  onSave: (result: ActionEditorResult) => void;
  onClose: () => void;
  initialCategoryId?: string;
}) {
  const { t } = use_language();
  const hasCatalog = categories.length > 0;
  const found = action ? find_catalog_action(action, categories) : { img: "" };
  const [mode, setMode] = useState<"catalog" | "custom" | null>(() => (action?.value && !found.img ? "custom" : null));
  const [picked, setPicked] = useState<PickedItem | null>(null);
  const [custom, setCustom] = useState(action?.value ?? "");
  const shown = mode ?? (hasCatalog ? "catalog" : "custom");

  const pick = (p: PickedItem) => {
    const { item, category } = p;
    if (is_builtin_id(category.id) || needs_options(item, category)) {
      setPicked(p);
      return;
    }
    onSave({
      action: { value: String(item.urlPattern ?? "").replace("{id}", String(item.id)), auth: item.auth as string | undefined },
      eventLabel: String(item.label ?? item.id),
      eventLabelKey: item.labelKey,
      eventImg: item.img,
      src: { cat: category.id, item: String(item.id) },
    });
  };

  if (picked) {
    const { item, category } = picked;
    const back = () => setPicked(null);
    if (category.id === KEYBOARD_GIF_CATEGORY_ID) {
      return (
        <KeyGifEditor
          initialValue={action && is_keypress(action.value) ? action.value : ""}
          initialEffect={action?.gifEffect}
          initialAudioEachPress={action?.audioEachPress === true}
          userId={userId}
          onConfirm={(r) => onSave({ action: { value: r.value, gifEffect: r.gifEffect, audioEachPress: r.audioEachPress }, eventLabel: r.label, eventImg: KEYBOARD_IMAGE, src: { cat: KEYBOARD_GIF_CATEGORY_ID, item: "" } })}
          onBack={back}
          onClose={onClose}
        />
      );
    }
    if (category.id === KEYBOARD_CATEGORY_ID) {
      return (
        <KeyPressEditor
          initialValue={action && is_keypress(action.value) ? action.value : ""}
          initialAudioEachPress={action?.audioEachPress === true}
          onConfirm={(r) => onSave({ action: { value: r.value, audioEachPress: r.audioEachPress }, eventLabel: r.label, eventImg: KEYBOARD_IMAGE, src: { cat: KEYBOARD_CATEGORY_ID, item: "" } })}
          onBack={back}
          onClose={onClose}
        />
      );
    }
    return (
      <ActionOptionsEditor
        item={item}
        category={category}
        initialParams={undefined}
        initialTextStyle={undefined}
        onConfirm={({ params, gameTextStyle }) =>
          onSave({
            action: { value: build_catalog_value(item, category, params), auth: item.auth as string | undefined, ...(gameTextStyle ? { gameTextStyle: normalize_text_style(gameTextStyle) } : {}) },
            eventLabel: String(item.label ?? item.id),
            eventLabelKey: item.labelKey,
            eventImg: item.img,
            src: { cat: category.id, item: String(item.id), params },
          })
        }
        onBack={back}
        onClose={onClose}
      />
    );
  }

  return (
    <Dialog
      title={t("action.title", "Event / Action")}
      onClose={onClose}
      className="action-dialog"
      footer={
        shown === "custom" ? (
          <>
            <button type="button" className="button button-ghost" onClick={onClose}>
              {t("common.cancel", "Cancel")}
            </button>
            <button type="button" className="button button-primary" onClick={() => onSave({ action: { value: custom } })}>
              {t("common.save", "Save")}
            </button>
          </>
        ) : undefined
      }
    >
      {hasCatalog && (
        <div className="fn-tabs" role="tablist">
          <button type="button" role="tab" aria-selected={shown === "catalog"} className={"fn-tab" + (shown === "catalog" ? " active" : "")} onClick={() => setMode("catalog")}>
            {t("creator.easyMode", "EasyEngine")}
          </button>
          <button type="button" role="tab" aria-selected={shown === "custom"} className={"fn-tab" + (shown === "custom" ? " active" : "")} onClick={() => setMode("custom")}>
            {t("common.custom", "Custom")}
          </button>
        </div>
      )}
      {shown === "catalog" ? (
        <EasyEngineBrowser categories={categories} onSelect={pick} initialCategoryId={initialCategoryId} />
      ) : (
        <label className="fn-field">
          <span className="field-label">{t("action.url", "URL / Webhook / Action")}</span>
          <input className="fn-input" autoFocus value={custom} maxLength={4096} placeholder={t("action.urlPlaceholder", "https://... or rcon://...")} onChange={(e) => setCustom(e.target.value)} />
        </label>
      )}
    </Dialog>
  );
}

/** The action a result of the action dialog becomes; a replacement keeps only the old card's wait. */
export function action_from_result(r: ActionEditorResult, replaced?: FunctionAction): FunctionAction {
  return {
    ...r.action,
    value: r.action.value ?? "",
    label: r.eventLabel ?? "",
    labelKey: r.eventLabelKey as string | undefined,
    img: r.eventImg ?? "",
    delayAfter: replaced?.delayAfter ?? 0,
    src: r.src,
  };
}

/** The wait after a card as stored: never below 0, unreadable is 0. */
export function wait_seconds(text: string): number {
  const n = Number(text);
  return Number.isFinite(n) ? Math.max(0, n) : 0;
}

/** A number field that shows what is typed ("1." on the way to "1.5") until it is left. */
function TypedNumber({ value, onValue, ...rest }: { value: string | number; onValue: (text: string) => void } & Omit<React.InputHTMLAttributes<HTMLInputElement>, "value" | "onChange">) {
  const [typed, setTyped] = useState<string | null>(null);
  return (
    <input
      {...rest}
      type="number"
      value={typed ?? value}
      onChange={(e) => {
        setTyped(e.target.value.slice(0, 12));
        onValue(e.target.value);
      }}
      onBlur={() => setTyped(null)}
    />
  );
}

type Editing = { kind: "replace"; index: number } | { kind: "add" } | { kind: "edit"; index: number } | null;

export function ActionSequenceEditor({
  fn,
  categories,
  userId,
  onSave,
  onClose,
}: {
  fn: CreatorFunction;
  categories: readonly EasyEngineCategory[];
  userId: string;
  onSave: (actions: FunctionAction[]) => void;
  onClose: () => void;
}) {
  const { t } = use_language();
  const [list, setList] = useState<FunctionAction[]>(() => {
    if (Array.isArray(fn.actions) && fn.actions.length) return fn.actions.map((a) => ({ ...a }));
    const old = (fn as { action?: unknown }).action;
    return old && typeof old === "object" ? [{ ...(old as FunctionAction) }] : [];
  });
  const [editing, setEditing] = useState<Editing>(null);
  useEffect(() => {
    if (editing && editing.kind !== "add" && !list[editing.index]) setEditing(null);
  }, [editing, list]);

  const patch = (i: number, next: Partial<FunctionAction>) => setList((l) => l.map((a, k) => (k === i ? { ...a, ...next } : a)));
  const swap = (i: number, j: number) =>
    setList((l) => {
      const copy = [...l];
      [copy[i], copy[j]] = [copy[j], copy[i]];
      return copy;
    });

  if (editing) {
    const current = editing.kind === "add" ? null : list[editing.index];
    const close = () => setEditing(null);
    if (editing.kind === "edit" && current) {
      if (is_keypress(current.value)) {
        const done = (r: { value: string; label: string; audioEachPress: boolean; gifEffect?: FunctionAction["gifEffect"] }) => {
          const hasGif = !!r.gifEffect;
          setList((l) =>
            l.map((a, k) => {
              if (k !== editing.index) return a;
              const next: FunctionAction = { ...a, value: r.value, label: r.label, audioEachPress: r.audioEachPress, img: KEYBOARD_IMAGE, src: { cat: hasGif ? KEYBOARD_GIF_CATEGORY_ID : KEYBOARD_CATEGORY_ID, item: "" } };
              if (hasGif) next.gifEffect = r.gifEffect;
              else delete next.gifEffect;
              return next;
            }),
          );
          close();
        };
        return current.gifEffect ? (
          <KeyGifEditor initialValue={current.value} initialEffect={current.gifEffect} initialAudioEachPress={current.audioEachPress === true} userId={userId} onConfirm={done} onBack={close} onClose={close} />
        ) : (
          <KeyPressEditor initialValue={current.value} initialAudioEachPress={current.audioEachPress === true} onConfirm={done} onBack={close} onClose={close} />
        );
      }
      const found = find_catalog_action(current, categories);
      if (found.item && found.category) {
        const { item, category } = found;
        return (
          <ActionOptionsEditor
            item={item}
            category={category}
            initialParams={current.src?.params}
            initialTextStyle={current.gameTextStyle}
            onConfirm={({ params, gameTextStyle }) => {
              const suffix = repeat_count(current.value);
              const value = with_repeat_count(build_catalog_value(item, category, params), suffix);
              const styled = takes_text_style(item, category);
              patch(editing.index, {
                value,
                img: current.img || (item.img as string | undefined) || "",
                ...(styled ? { gameTextStyle: normalize_text_style(gameTextStyle ?? current.gameTextStyle) } : {}),
                src: { cat: category.id, item: String(item.id), params },
              });
              close();
            }}
            onBack={close}
            onClose={close}
          />
        );
      }
    }
    const found = current ? find_catalog_action(current, categories) : null;
    const initialCategoryId = current
      ? is_keypress(current.value)
        ? current.gifEffect
          ? KEYBOARD_GIF_CATEGORY_ID
          : KEYBOARD_CATEGORY_ID
        : found?.category?.id ?? current.src?.cat
      : undefined;
    return (
      <ActionEditor
        action={current ? { ...current, img: found?.img ?? current.img } : null}
        categories={categories}
        userId={userId}
        initialCategoryId={initialCategoryId}
        onClose={close}
        onSave={(r) => {
          if (editing.kind === "add") setList((l) => [...l, action_from_result(r)]);
          else setList((l) => l.map((a, k) => (k === editing.index ? action_from_result(r, a) : a)));
          close();
        }}
      />
    );
  }

  const editable = (a: FunctionAction) => {
    if (is_keypress(a.value)) return true;
    const f = find_catalog_action(a, categories);
    return !!(f.item && f.category && needs_options(f.item, f.category));
  };

  return (
    <Dialog
      title={t("sequence.title", "Action sequence")}
      onClose={onClose}
      className="sequence-dialog"
      footer={
        <>
          <button type="button" className="button button-ghost" onClick={onClose}>
            {t("common.cancel", "Cancel")}
          </button>
          <button type="button" className="button button-primary" onClick={() => (onSave(list), onClose())}>
            {t("common.save", "Save")}
          </button>
        </>
      }
    >
      {list.length === 0 && <p className="fn-muted">{t("sequence.empty", "No actions. Click Add action below.")}</p>}
      <ol className="sequence-list">
        {list.map((a, i) => {
          const img = find_catalog_action(a, categories).img;
          const label = action_label(a, categories);
          return (
            <li key={i} className="sequence-entry">
              <div className="sequence-card" data-testid="sequence-card">
                <span className="sequence-number">{i + 1}</span>
                <button type="button" className="sequence-main" title={t("sequence.replaceHelp", "Click to replace this action")} onClick={() => setEditing({ kind: "replace", index: i })}>
                  {img ? <img className="sequence-image" src={game_image_url(img)} alt="" onError={(e) => (e.currentTarget.style.visibility = "hidden")} /> : <span className="sequence-image">?</span>}
                  <span className="sequence-label">{label}</span>
                </button>
                {!is_keypress(a.value) && (
                  <label className="sequence-qty" title={t("sequence.qtyHelp", "Quantity: sends this action this many times")}>
                    ×
                    <TypedNumber
                      className="fn-input fn-number"
                      min={1}
                      max={MAX_ACTION_REPEAT}
                      aria-label={t("sequence.qtyHelp", "Quantity: sends this action this many times")}
                      value={repeat_count(a.value)}
                      onValue={(text) => patch(i, { value: with_repeat_count(strip_repeat_suffix(a.value), text) })}
                    />
                  </label>
                )}
                <button type="button" className="icon-button" aria-label="↑" disabled={i === 0} onClick={() => swap(i, i - 1)}>
                  ↑
                </button>
                <button type="button" className="icon-button" aria-label="↓" disabled={i === list.length - 1} onClick={() => swap(i, i + 1)}>
                  ↓
                </button>
                <button type="button" className="icon-button" aria-label={t("sequence.editHelp", "Edit this action's settings")} title={t("sequence.editHelp", "Edit this action's settings")} onClick={() => setEditing(editable(a) ? { kind: "edit", index: i } : { kind: "replace", index: i })}>
                  ✎
                </button>
                <button type="button" className="icon-button" aria-label={t("common.remove", "Remove")} onClick={() => setList((l) => l.filter((_, k) => k !== i))}>
                  ×
                </button>
              </div>
              {i < list.length - 1 && (
                <label className="sequence-wait">
                  ↓ {t("sequence.wait", "wait")}
                  <TypedNumber
                    className="fn-input fn-number"
                    min={0}
                    step={0.5}
                    placeholder="0"
                    aria-label={t("sequence.wait", "wait")}
                    value={a.delayAfter ? a.delayAfter : ""}
                    onValue={(text) => patch(i, { delayAfter: wait_seconds(text) })}
                  />
                  s
                </label>
              )}
            </li>
          );
        })}
      </ol>
      <button type="button" className="button" onClick={() => setEditing({ kind: "add" })}>
        {"+ " + t("sequence.add", "Add action")}
      </button>
    </Dialog>
  );
}

export const category_label = (c: EasyEngineCategory) => resolve_label(c, "label", "") || c.id;
