// The options of a catalogue action that needs input, and the GTA V text style of the viewer name.
import { useState } from "react";
import { ToggleSwitch } from "../../components/shared";
import { resolve_label, use_language } from "../../i18n/language";
import {
  DEFAULT_TEXT_STYLE,
  normalize_text_style,
  takes_text_style,
  TEXT_STYLE_FONTS,
  type EasyEngineCategory,
  type EasyEngineItem,
  type GameTextStyle,
  type InputSpec,
} from "../../model/actionCatalog";
import { game_image_url } from "../../model/gameCatalog";
import { Dialog } from "./Dialog";

type Obj = Record<string, unknown>;
const is_object = (v: unknown): v is Obj => v !== null && typeof v === "object" && !Array.isArray(v);
const num = (v: unknown): number | undefined => (v === undefined || v === null || v === "" || !Number.isFinite(Number(v)) ? undefined : Number(v));

/** Rounded; unreadable gives the fallback; a missing bound is no bound. */
export function clamp_option(value: unknown, min: number | undefined, max: number | undefined, fallback: number): number {
  const n = Number(value);
  if (value === "" || value === null || value === undefined || !Number.isFinite(n)) return fallback;
  let r = Math.round(n);
  if (min !== undefined && r < min) r = min;
  if (max !== undefined && r > max) r = max;
  return r;
}

const entries = (list: unknown): Array<{ id: string; label: string }> =>
  (Array.isArray(list) ? list : []).map((e) => (is_object(e) ? { id: String(e.id ?? ""), label: resolve_label(e, "label", "") || String(e.label ?? e.id ?? "") } : { id: String(e), label: String(e) }));

export function GameTextStyleCard({ value, onChange }: { value: GameTextStyle; onChange: (style: GameTextStyle) => void }) {
  const { t } = use_language();
  const style = normalize_text_style(value);
  const set = (patch: Partial<GameTextStyle>) => onChange(normalize_text_style({ ...style, ...patch }));
  const isDefault = style.font === DEFAULT_TEXT_STYLE.font && style.color.toUpperCase() === DEFAULT_TEXT_STYLE.color && style.size === DEFAULT_TEXT_STYLE.size;
  return (
    <div className="fn-block text-style-card">
      <div className="fn-row">
        <strong>{t("creator.gtaTextStyle.title", "Text appearance in GTA V")}</strong>
        <button type="button" className="button button-ghost" disabled={isDefault} onClick={() => onChange(normalize_text_style(DEFAULT_TEXT_STYLE))}>
          {t("creator.gtaTextStyle.reset", "Restore default")}
        </button>
      </div>
      <p className="fn-muted">{t("creator.gtaTextStyle.actionDescription", "Customize the viewer name shown by this action.")}</p>
      <div role="radiogroup" aria-label={t("creator.gtaTextStyle.font", "GTA font")} className="fn-row">
        {TEXT_STYLE_FONTS.map((f) => (
          <label key={f.id} className="fn-check">
            <input type="radio" name="gta-font" checked={style.font === f.id} onChange={() => set({ font: f.id })} />
            <span className={"gta-font-" + f.id}>Ag</span> {t(f.key, f.label)}
          </label>
        ))}
      </div>
      <label className="fn-row">
        {t("creator.gtaTextStyle.color", "Text color")}
        <input type="color" value={style.color} onChange={(e) => set({ color: e.target.value })} />
        <code>{style.color}</code>
      </label>
      <label className="fn-row">
        {t("creator.gtaTextStyle.size", "Text size")}
        <input type="range" min={0.7} max={1.5} step={0.05} value={style.size} onChange={(e) => set({ size: Number(e.target.value) })} />
        {Math.round(style.size * 100)}%
      </label>
      <p aria-label={t("creator.gtaTextStyle.preview", "Preview")} style={{ color: style.color, fontSize: 16 * style.size + "px" }}>
        BrimoTest
      </p>
      <p className="fn-muted">{t("creator.gtaTextStyle.nativeHint", "")}</p>
    </div>
  );
}

export interface ActionOptionsResult {
  params: unknown;
  gameTextStyle?: GameTextStyle;
}

export function ActionOptionsEditor({
  item,
  category,
  initialParams,
  initialTextStyle,
  onConfirm,
  onBack,
  onClose,
}: {
  item: EasyEngineItem;
  category: EasyEngineCategory;
  initialParams: unknown;
  initialTextStyle: unknown;
  onConfirm: (result: ActionOptionsResult) => void;
  onBack: () => void;
  onClose: () => void;
}) {
  const { t } = use_language();
  const input = (item.needsInput ?? category.needsInput) as InputSpec | undefined;
  const init = is_object(initialParams) ? initialParams : {};
  const pattern = String(item.urlPattern ?? category.urlPattern ?? "");
  const kind =
    input?.type === "choice" || input?.type === "re4-spawn" || input?.type === "ark-spawn" ? input.type : input ? "other" : category.needsPosition ? "position" : "none";
  const choices = entries(input?.choices);
  const positions = entries(input?.positions);
  const withValue = pattern.includes("{value}");
  const pos = (is_object(category.needsPosition) ? category.needsPosition : {}) as Obj;
  const start = num(pos.startIndex) ?? 0;
  const styled = takes_text_style(item, category);

  const [choice, setChoice] = useState(String(init.choice ?? choices[0]?.id ?? ""));
  const [position, setPosition] = useState(String(init.position ?? input?.positionDefault ?? positions[0]?.id ?? ""));
  const [value, setValue] = useState(String(init.value ?? input?.defaultValue ?? input?.placeholder ?? (typeof initialParams === "string" || typeof initialParams === "number" ? initialParams : "")));
  const [row, setRow] = useState(String(init.row ?? start));
  const [col, setCol] = useState(String(init.col ?? start));
  const [style, setStyle] = useState(() => normalize_text_style(initialTextStyle));
  const pick = (key: string, dflt: unknown, fallback: unknown) => String(init[key] ?? dflt ?? fallback);
  const [amount, setAmount] = useState(pick("amount", input?.amountDefault, 1));
  const [distance, setDistance] = useState(pick("distance", input?.distanceDefault, kind === "ark-spawn" ? 600 : 3));
  const [weapon, setWeapon] = useState(String(init.weapon ?? ""));
  const [nameplate, setNameplate] = useState(init.nameplate === undefined ? true : init.nameplate === true);
  const [size, setSize] = useState(pick("size", input?.sizeDefault, 10));
  const colors = entries(input?.colors);
  const [color, setColor] = useState(pick("color", input?.colorDefault, "white"));
  const [offset, setOffset] = useState(pick("y", undefined, 0));
  const [level, setLevel] = useState(pick("level", input?.levelDefault, 150));
  const [tamed, setTamed] = useState(init.tamed === true);

  const confirm = () => {
    let params: unknown;
    if (kind === "choice") {
      const fallback = num(input?.defaultValue) ?? num(input?.placeholder) ?? 1;
      params = {
        choice,
        ...(positions.length > 0 ? { position } : {}),
        value: withValue ? clamp_option(value, num(input?.min) ?? 1, num(input?.max), fallback) : null,
      };
    } else if (kind === "re4-spawn") {
      params = {
        amount: pattern.includes("{quantity}") ? clamp_option(amount, num(input?.amountMin) ?? 1, num(input?.amountMax) ?? 20, 1) : 1,
        distance: clamp_option(distance, num(input?.distanceMin) ?? 0, num(input?.distanceMax) ?? 10, 3),
        weapon,
        nameplate,
        size: clamp_option(size, 1, 30, 10),
        color,
        y: clamp_option(offset, -300, 300, 0),
      };
    } else if (kind === "ark-spawn") {
      params = {
        level: num(level) ?? num(input?.levelDefault) ?? 150,
        tamed,
        ...(input?.server ? { distance: num(distance) ?? num(input?.distanceDefault) ?? 600 } : {}),
      };
    } else if (kind === "position") params = { row: Number(row), col: Number(col) };
    else if (kind === "other") params = value;
    onConfirm(styled ? { params, gameTextStyle: style } : { params });
  };
  const onEnter = (e: React.KeyboardEvent) => e.key === "Enter" && confirm();
  const numberInput = (text: string, value: string, set: (v: string) => void, min?: number, max?: number, placeholder?: string) => (
    <label className="fn-field" key={text}>
      <span className="field-label">{text}</span>
      <input className="fn-input fn-number" type="number" value={value} min={min} max={max} placeholder={placeholder} onChange={(e) => set(e.target.value.slice(0, 12))} onKeyDown={onEnter} />
    </label>
  );
  const numbers = (n: unknown) => Array.from({ length: Math.max(0, Number(n) || 0) }, (_, i) => String(start + i));
  const label = resolve_label(item, "label", "") || String(item.label ?? item.id);

  return (
    <Dialog
      title={label}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="button button-ghost" onClick={onBack}>
            {"← " + t("common.back", "Back")}
          </button>
          <button type="button" className="button button-primary" onClick={confirm}>
            {t("common.confirm", "Confirm")}
          </button>
        </>
      }
    >
      <div className="fn-row">
        {item.img && <img className="option-image" src={game_image_url(item.img)} alt="" />}
        <strong>{label}</strong>
      </div>
      {kind === "choice" && (
        <>
          <label className="fn-field">
            <span className="field-label">{String(input?.choiceLabel ?? t("action.option", "Option"))}</span>
            <select className="fn-input" value={choice} onChange={(e) => setChoice(e.target.value)}>
              {choices.map((c) => (
                <option key={c.id} value={c.id}>
                  {c.label}
                </option>
              ))}
            </select>
          </label>
          {positions.length > 0 && (
            <label className="fn-field">
              <span className="field-label">{String(input?.positionLabel ?? t("action.position", "Position"))}</span>
              <select className="fn-input" value={position} onChange={(e) => setPosition(e.target.value)}>
                {positions.map((c) => (
                  <option key={c.id} value={c.id}>
                    {c.label}
                  </option>
                ))}
              </select>
            </label>
          )}
        </>
      )}
      {kind === "re4-spawn" && (
        <div className="fn-block">
          <div className="fn-row">
            {pattern.includes("{quantity}") && numberInput(t("action.quantity", "Quantity"), amount, setAmount, num(input?.amountMin) ?? 1, num(input?.amountMax) ?? 20)}
            {numberInput(t("action.spawnDistance", "Spawn distance"), distance, setDistance, num(input?.distanceMin) ?? 0, num(input?.distanceMax) ?? 10)}
          </div>
          {Array.isArray(item.weapons) && (
            <label className="fn-field">
              <span className="field-label">{t("re4.enemyWeapon", "Enemy weapon")}</span>
              <select className="fn-input" value={weapon} onChange={(e) => setWeapon(e.target.value)}>
                <option value="">{t("re4.weaponRandom", "Random — let the mod choose")}</option>
                {entries(item.weapons).map((w) => (
                  <option key={w.id} value={w.id}>
                    {w.label}
                  </option>
                ))}
              </select>
            </label>
          )}
          <label className="fn-switch-line">
            <ToggleSwitch checked={nameplate} onChange={setNameplate} label={t("re4.nameplate", "Show the sender's name above the enemy")} />
            <span>{t("re4.nameplate", "Show the sender's name above the enemy")}</span>
          </label>
          {nameplate && (
            <>
              <div className="fn-row">
                {numberInput(t("re4.nameSize", "Name size"), size, setSize, 1, 30)}
                <label className="fn-field">
                  <span className="field-label">{t("re4.nameColor", "Name color")}</span>
                  <select className="fn-input" value={color} onChange={(e) => setColor(e.target.value)}>
                    {colors.map((c) => (
                      <option key={c.id} value={c.id}>
                        {c.label}
                      </option>
                    ))}
                  </select>
                </label>
                {numberInput(t("re4.nameOffset", "Vertical offset"), offset, setOffset, -300, 300)}
              </div>
              <p className="fn-muted">{t("re4.nameplateRange", "The name only appears within 25 m of the player.")}</p>
            </>
          )}
        </div>
      )}
      {kind === "ark-spawn" && (
        <div className="fn-block">
          <div className="fn-row">
            {numberInput(String(input?.levelLabel ?? t("action.level", "Level")), level, setLevel, num(input?.levelMin) ?? 1, num(input?.levelMax) ?? 450, String(input?.levelDefault ?? 150))}
            {Boolean(input?.server) &&
              numberInput(String(input?.distanceLabel ?? t("action.spawnDistance", "Spawn distance")), distance, setDistance, num(input?.distanceMin) ?? 0, num(input?.distanceMax) ?? 5000, String(input?.distanceDefault ?? 600))}
          </div>
          <label className="fn-switch-line">
            <ToggleSwitch checked={tamed} onChange={setTamed} label={tamed ? t("action.tamed", "Tamed (on your team)") : t("action.wild", "Wild")} />
            <span>{tamed ? t("action.tamed", "Tamed (on your team)") : t("action.wild", "Wild")}</span>
          </label>
          <p className="fn-muted">{input?.server ? t("action.spawnDistanceHelp", "", { distance }) : t("action.spawnModeHelp", "")}</p>
        </div>
      )}
      {kind === "position" && (
        <div className="fn-row">
          {(
            [
              [String(pos.rowLabel ?? t("action.row", "Row")), row, setRow, pos.rows],
              [String(pos.colLabel ?? t("action.column", "Column")), col, setCol, pos.cols],
            ] as const
          ).map(([text, v, set, count]) => (
            <label key={text} className="fn-field">
              <span className="field-label">{text}</span>
              <select className="fn-input" value={v} onChange={(e) => set(e.target.value)}>
                {numbers(count).map((n) => (
                  <option key={n}>{n}</option>
                ))}
              </select>
            </label>
          ))}
        </div>
      )}
      {((kind === "choice" && withValue) || kind === "other") && (
        <label className="fn-field">
          <span className="field-label">{String(input?.label ?? t("action.value", "Value"))}</span>
          <input
            className="fn-input"
            type={kind === "choice" ? "number" : String(input?.type ?? "text")}
            value={value}
            maxLength={500}
            placeholder={input?.placeholder === undefined ? undefined : String(input.placeholder)}
            min={input?.min as number | undefined}
            max={input?.max as number | undefined}
            onChange={(e) => setValue(e.target.value)}
            onKeyDown={onEnter}
          />
        </label>
      )}
      {typeof input?.hintKey === "string" && kind !== "ark-spawn" && <p className="fn-muted">{t(input.hintKey, "")}</p>}
      {styled && <GameTextStyleCard value={style} onChange={setStyle} />}
    </Dialog>
  );
}
