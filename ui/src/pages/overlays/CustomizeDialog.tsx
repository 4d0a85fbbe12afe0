// One widget's Customize dialog: its own fields, its control buttons and the common appearance.
import { useState, type ReactNode } from "react";
import { ToggleSwitch } from "../../components/shared";
import { use_language } from "../../i18n/language";
import type { WidgetRecord } from "../../model/widgetPrefs";
import { OPACITY_KINDS, THEMES, theme_of, type CloudImage, type GiftOption } from "./overlaysModel";
import { CloudImagePicker, Field, GiftPicker, HotkeyField } from "./widgetFields";

const WIDE = new Set(["top-combo", "gift-battle", "team-elimination"]);
const POINTER_SECONDS = [2, 3, 4, 5, 6, 8, 10, 12, 15, 20];
const TEAM_SLOTS = 13;

interface Props {
  kind: string;
  title: string;
  record: WidgetRecord;
  gifts: readonly GiftOption[];
  giftsLoading: boolean;
  giftsError: string;
  images: readonly CloudImage[];
  onChange: (changes: WidgetRecord) => void;
  onNotice: (text: string, ms: number) => void;
  onControl: (action: string) => Promise<boolean>;
  onClose: () => void;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");

export function CustomizeDialog({ kind, title, record, gifts, giftsLoading, giftsError, images, onChange, onNotice, onControl, onClose }: Props) {
  const { t } = use_language();
  const [slot, setSlot] = useState(0);
  const r = record ?? {};

  const giftFields = (id: string, prefix = "gift") => {
    const g = gifts.find((x) => x.id === id);
    const cap = prefix === "gift" ? "gift" : prefix + "Gift";
    return { [cap + "Id"]: g?.id ?? "", [cap + "Name"]: g?.name ?? "", [cap + "Image"]: g?.image ?? "" };
  };
  const picker = (label: string, value: string, onPick: (id: string) => void) => (
    <GiftPicker label={label} gifts={gifts} loading={giftsLoading} error={giftsError} value={value} onChange={onPick} />
  );
  const hotkey = (label: string, field: string) => <HotkeyField label={label} value={str(r[field])} onChange={(v) => onChange({ [field]: v })} />;
  const control = (label: string, action: string) => (
    <button type="button" className="button" onClick={() => void onControl(action)}>
      {label}
    </button>
  );
  const toggle = (label: string, field: string) => (
    <label className="ov-switch">
      <ToggleSwitch checked={r[field] === true} onChange={(v) => onChange({ [field]: v })} label={label} />
      <span>{label}</span>
    </label>
  );
  const number = (label: string, field: string, min: number, max: number) => (
    <Field label={label}>
      <input className="ov-input" type="number" aria-label={label} min={min} max={max} value={String(r[field] ?? "")} onChange={(e) => onChange({ [field]: e.target.value })} />
    </Field>
  );
  const select = (label: string, field: string, options: Array<[string | number, string]>, disabled = false) => (
    <Field label={label}>
      <select
        className="ov-input"
        aria-label={label}
        disabled={disabled}
        value={String(r[field] ?? "")}
        onChange={(e) => onChange({ [field]: typeof options[0][0] === "number" ? Number(e.target.value) : e.target.value })}
      >
        {options.map(([v, text]) => (
          <option key={v} value={v}>
            {text}
          </option>
        ))}
      </select>
    </Field>
  );

  const pickBattleGift = (sideName: "left" | "right", id: string) => {
    const other = sideName === "left" ? str(r.rightGiftId) : str(r.leftGiftId);
    if (id && id === other) {
      onNotice(t("overlays.duplicateBattleGift", "Choose a different gift for each side."), 5000);
      return;
    }
    onChange(giftFields(id, sideName));
  };

  const resetRanking = async () => {
    if (!window.confirm(t("overlays.persistentRankingResetConfirm", "Reset this persistent ranking? The current totals will no longer appear in this widget."))) return;
    const ok = await onControl("persistent-top-gifter-reset");
    onNotice(
      ok
        ? t("overlays.persistentRankingResetDone", "The persistent ranking was reset.")
        : t("overlays.persistentRankingResetFailed", "The persistent ranking could not be reset. Please try again."),
      6000,
    );
  };

  let own: ReactNode = null;
  switch (kind) {
    case "live-bar":
      own = (
        <Section title={t("overlays.liveBarSettings", "Live Bar settings")}>
          {number(t("overlays.winGoal", "Win goal"), "winGoal", 1, 999_999)}
          {toggle(t("overlays.hideCoins", "Hide live coins"), "hideCoins")}
          {toggle(t("overlays.hideWinGoal", "Hide win goal"), "hideWinGoal")}
          {toggle(t("overlays.hideViewers", "Hide live viewers"), "hideViewers")}
          {hotkey(t("overlays.incrementWinHotkey", "Increment win hotkey"), "winIncrementHotkey")}
          {hotkey(t("overlays.decrementWinHotkey", "Decrement win hotkey"), "winDecrementHotkey")}
          <div className="ov-buttons">
            {control(t("overlays.decrementWin", "− Win"), "win-decrement")}
            {control(t("overlays.incrementWin", "+ Win"), "win-increment")}
          </div>
        </Section>
      );
      break;
    case "top-combo":
      own = (
        <Section>
          {picker(t("overlays.comboGift", "Combo gift"), str(r.giftId), (id) => onChange(giftFields(id)))}
          {hotkey(t("overlays.resetComboHotkey", "Reset combo hotkey"), "resetHotkey")}
          <div className="ov-buttons">{control(t("overlays.resetCombo", "Reset Top Combo"), "top-combo-reset")}</div>
        </Section>
      );
      break;
    case "coin-podium":
      own = (
        <Section>
          {hotkey(t("overlays.podiumResetHotkey", "Reset Coin Podium hotkey"), "resetHotkey")}
          <div className="ov-buttons">{control(t("overlays.resetPodium", "Reset Coin Podium"), "coin-podium-reset")}</div>
        </Section>
      );
      break;
    case "persistent-top-gifter":
      own = (
        <Section title={t("overlays.persistentRankingSettings", "Persistent ranking settings")}>
          {select(t("overlays.rankingPeriod", "Ranking period"), "mode", [
            ["weekly", t("overlays.rankingPeriodWeekly", "Weekly")],
            ["monthly", t("overlays.rankingPeriodMonthly", "Monthly")],
            ["campaign", t("overlays.rankingPeriodCampaign", "Until manually reset")],
          ])}
          {select(t("overlays.rankingEntries", "People shown"), "topLimit", [3, 5, 10, 15].map((n) => [n, String(n)]))}
          <p className="ov-help">{t("overlays.rankingTimeZone", "Calendar periods use your time zone: {timeZone}", { timeZone: str(r.timeZone) })}</p>
          {r.mode === "campaign" && (
            <>
              <p className="ov-help">{t("overlays.persistentRankingResetHelp", "Reset starts a new ranking without affecting live events or the current-live Top Gifter.")}</p>
              <div className="ov-buttons">
                <button type="button" className="button button-danger" onClick={() => void resetRanking()}>
                  {t("overlays.resetPersistentRanking", "Reset ranking")}
                </button>
              </div>
            </>
          )}
        </Section>
      );
      break;
    case "gift-battle":
      own = (
        <Section>
          {(["left", "right"] as const).map((s) => (
            <div key={s} className="ov-side">
              {picker(
                s === "left" ? t("overlays.battleLeftGift", "Left-side gift") : t("overlays.battleRightGift", "Right-side gift"),
                str(r[s + "GiftId"]),
                (id) => pickBattleGift(s, id),
              )}
              <Field label={s === "left" ? t("overlays.battleLeftImage", "Left-side image") : t("overlays.battleRightImage", "Right-side image")}>
                <CloudImagePicker
                  images={images}
                  selectedId={str(r[s + "MediaId"])}
                  onChange={(img) => onChange({ [s + "MediaId"]: img?.id ?? "", [s + "MediaUrl"]: img?.previewUrl ?? "" })}
                />
              </Field>
            </div>
          ))}
          {hotkey(t("overlays.battleResetHotkey", "Reset battle hotkey"), "resetHotkey")}
          <div className="ov-buttons">{control(t("overlays.resetBattle", "Reset battle"), "gift-battle-reset")}</div>
        </Section>
      );
      break;
    case "team-elimination": {
      const teams = Array.isArray(r.teams) ? (r.teams as Array<{ mediaId: string; mediaUrl: string }>) : [];
      own = (
        <Section>
          {select(t("overlays.teamGiftMode", "Scoring gifts"), "giftMode", [
            ["selected", t("overlays.teamGiftModeSelected", "Selected gift")],
            ["all", t("overlays.teamGiftModeAll", "All gifts")],
          ])}
          {toggle(t("overlays.teamSenderAvatars", "Animate sender photos"), "showSenderAvatars")}
          {toggle(t("overlays.teamAutoEliminate", "Automatically eliminate the lowest team"), "autoEliminate")}
          {select(
            t("overlays.teamRoundLaps", "Full pointer laps per round"),
            "roundLaps",
            [1, 2, 3, 4, 5, 6].map((n) => [n, n === 1 ? t("overlays.oneLap", "1 lap") : t("overlays.laps", "{count} laps", { count: n })]),
            r.autoEliminate !== true,
          )}
          {toggle(t("overlays.teamPreserveScores", "Keep accumulated scores after each elimination"), "preserveScores")}
          {toggle(t("overlays.teamAutoResetChampion", "Restart automatically after showing the champion"), "autoResetChampion")}
          {toggle(t("overlays.teamScoreFollows", "Each new follower adds 1 point once per live"), "scoreFollows")}
          {r.giftMode !== "all" && picker(t("overlays.teamScoringGift", "Scoring gift"), str(r.giftId), (id) => onChange(giftFields(id)))}
          <Field label={t("overlays.teamImages", "Team images")} help={t("overlays.teamImagesHelp", "Add between 2 and 13 images. Empty positions do not enter the tournament.")}>
            {select(
              t("overlays.teamPointerInterval", "Pointer interval"),
              "pointerIntervalSeconds",
              POINTER_SECONDS.map((n) => [n, t("overlays.secondsShort", "{count}s", { count: n })]),
            )}
            <div className="ov-slots">
              {Array.from({ length: TEAM_SLOTS }, (_, i) => {
                const entry = teams[i];
                const cls = ["ov-slot", i === slot ? "is-selected" : "", entry?.mediaUrl ? "has-image" : ""].filter(Boolean).join(" ");
                return (
                  <button key={i} type="button" className={cls} aria-pressed={i === slot} aria-label={t("overlays.teamSlot", "Team {number}", { number: i + 1 })} onClick={() => setSlot(i)}>
                    {entry?.mediaUrl ? <img src={entry.mediaUrl} alt="" /> : i + 1}
                  </button>
                );
              })}
            </div>
          </Field>
          <Field label={t("overlays.teamSelectedSlot", "Image for team {number}", { number: slot + 1 })}>
            <CloudImagePicker
              images={images}
              selectedId={teams[slot]?.mediaId ?? ""}
              emptyLabel={t("overlays.removeTeamImage", "Remove image")}
              emptyHelp={t("overlays.noTeamImages", "No cloud images yet. Upload team images in Storage first.")}
              onChange={(img) =>
                onChange({ teams: teams.map((e, i) => (i === slot ? { mediaId: img?.id ?? "", mediaUrl: img?.previewUrl ?? "" } : e)) })
              }
            />
          </Field>
          <p className="ov-help">
            {t(
              "overlays.teamRoundHelp",
              "Each gift adds its coin value to the team under the pointer. Combos count only their new units. Optional follows add one point only the first time that account follows during the live. With automatic elimination enabled, the first score starts the round. A team is eliminated after the selected number of full pointer laps, recalculated for the teams still in play. Ties remove the team that has gone longest without scoring.",
            )}
          </p>
          {hotkey(t("overlays.teamNextHotkey", "Advance pointer hotkey"), "nextHotkey")}
          {hotkey(t("overlays.teamEliminateHotkey", "End round hotkey"), "eliminateHotkey")}
          {hotkey(t("overlays.teamResetHotkey", "Reset tournament hotkey"), "resetHotkey")}
          <div className="ov-buttons">
            {control(t("overlays.advancePointer", "Advance pointer"), "team-elimination-next")}
            {control(t("overlays.endRound", "End round"), "team-elimination-eliminate")}
            {control(t("overlays.resetTournament", "Reset tournament"), "team-elimination-reset")}
          </div>
        </Section>
      );
      break;
    }
    case "gift-challenge":
      own = (
        <Section>
          {picker(t("overlays.challengeGift", "Challenge gift"), str(r.giftId), (id) => onChange(giftFields(id)))}
          <Field label={t("overlays.challengeTitle", "Challenge title")}>
            <input
              className="ov-input"
              aria-label={t("overlays.challengeTitle", "Challenge title")}
              maxLength={80}
              placeholder={t("overlays.challengeTitlePlaceholder", "My Challenge")}
              value={str(r.title)}
              onChange={(e) => onChange({ title: e.target.value })}
            />
          </Field>
          {number(t("overlays.challengeGoal", "Gift goal"), "goal", 1, 9_999_999)}
          {hotkey(t("overlays.challengeResetHotkey", "Reset challenge hotkey"), "resetHotkey")}
          <div className="ov-buttons">{control(t("overlays.resetChallenge", "Reset challenge"), "gift-challenge-reset")}</div>
        </Section>
      );
      break;
    case "top-gift":
      own = (
        <Section>
          <p className="ov-help">{t("overlays.topGiftHelp", "The winner is the most valuable individual gift. Combo quantity does not multiply its value.")}</p>
          {hotkey(t("overlays.topGiftResetHotkey", "Reset Top Gift hotkey"), "resetHotkey")}
          <div className="ov-buttons">{control(t("overlays.resetTopGift", "Reset Top Gift"), "top-gift-reset")}</div>
        </Section>
      );
      break;
  }

  const theme = theme_of(r.theme);
  const opacity = Number(r.backgroundOpacity ?? 0);
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()} onKeyDown={(e) => e.key === "Escape" && !e.defaultPrevented && onClose()}>
      <div className={WIDE.has(kind) ? "modal ov-modal is-wide" : "modal ov-modal"} role="dialog" aria-modal="true" aria-labelledby="ov-customize-title">
        <h2 id="ov-customize-title" className="ov-modal-title">
          {t("overlays.customizeTitle", "Customize — {name}", { name: title })}
        </h2>
        <button type="button" className="modal-close" autoFocus aria-label={t("common.close", "Close")} onClick={onClose}>
          ×
        </button>
        <p className="ov-help">{t("overlays.customizeHelp", "Customize only this widget. The preview updates immediately.")}</p>
        {own}
        <Section>
          <Field label={t("common.theme", "Theme")}>
            <div className="ov-themes">
              {THEMES.map((th) => (
                <button
                  key={th.id}
                  type="button"
                  className={th.id === r.theme ? "ov-theme is-active" : "ov-theme"}
                  aria-pressed={th.id === r.theme}
                  onClick={() => onChange({ theme: th.id })}
                >
                  <span className={"ov-swatch theme-" + th.id} aria-hidden="true" />
                  {t(th.key, th.name)}
                  {th.id === r.theme && <span aria-hidden="true"> ✓</span>}
                </button>
              ))}
            </div>
          </Field>
          <Field label={t("overlays.accent", "Accent color (optional)")}>
            <span className="ov-color">
              <input type="color" aria-label={t("overlays.accent", "Accent color (optional)")} value={str(r.accent) || theme.accent} onChange={(e) => onChange({ accent: e.target.value })} />
              <button type="button" className="button" disabled={!str(r.accent)} onClick={() => onChange({ accent: "" })}>
                {t("overlays.useThemeColor", "Use theme color")}
              </button>
            </span>
          </Field>
          {OPACITY_KINDS.has(kind) && (
            <Field label={t("overlays.backgroundOpacity", "Background opacity")} help={t("overlays.backgroundOpacityHelp", "Adjusts only the widget background. Text and icons remain fully visible.")}>
              <span className="ov-range">
                <input type="range" min={0} max={100} step={5} aria-label={t("overlays.backgroundOpacity", "Background opacity")} value={opacity} onChange={(e) => onChange({ backgroundOpacity: e.target.value })} />
                <span>{opacity}%</span>
              </span>
            </Field>
          )}
          {kind === "coin-podium" && (
            <>
              <Field label={t("overlays.podiumGlowIntensity", "Glow intensity")} help={t("overlays.podiumGlowIntensityHelp", "Controls the halo around each position without changing the text or images.")}>
                <span className="ov-range">
                  <input type="range" min={0} max={100} step={1} aria-label={t("overlays.podiumGlowIntensity", "Glow intensity")} value={Number(r.glowIntensity ?? 0)} onChange={(e) => onChange({ glowIntensity: e.target.value })} />
                  <span>{Number(r.glowIntensity ?? 0)}%</span>
                </span>
              </Field>
              <Field label={t("overlays.podiumTextColor", "Text color (optional)")}>
                <span className="ov-color">
                  <input type="color" aria-label={t("overlays.podiumTextColor", "Text color (optional)")} value={str(r.textColor) || theme.text} onChange={(e) => onChange({ textColor: e.target.value })} />
                  <button type="button" className="button" disabled={!str(r.textColor)} onClick={() => onChange({ textColor: "" })}>
                    {t("overlays.useThemeTextColor", "Use theme text color")}
                  </button>
                </span>
              </Field>
            </>
          )}
        </Section>
        <div className="modal-actions">
          <button type="button" className="button button-primary" onClick={onClose}>
            {t("common.done", "Done")}
          </button>
        </div>
      </div>
    </div>
  );
}

function Section({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <section className="ov-section">
      {title && <h3 className="ov-section-title">{title}</h3>}
      {children}
    </section>
  );
}
