// The trigger dialog of a function, working on a copy until Save.
import { useState } from "react";
import { ToggleSwitch } from "../../components/shared";
import { use_language } from "../../i18n/language";
import type { CreatorFunction, FunctionTrigger } from "../../model/functions";
import { Dialog } from "./Dialog";
import { at_least_one, type GiftOption } from "./functionsView";
import { GiftPicker } from "./GiftPicker";

const TABS: ReadonlyArray<[string, string, string]> = [
  ["follow", "trigger.follow", "Follow"],
  ["like", "trigger.likes", "Likes"],
  ["gift", "trigger.gift", "Gift"],
  ["share", "trigger.share", "Share"],
  ["chat", "trigger.chat", "Chat"],
  ["none", "trigger.noInteraction", "No interaction"],
];

function HelpTip({ lines }: { lines: string[] }) {
  const { t } = use_language();
  const [open, setOpen] = useState(false);
  return (
    <span className="help-tip">
      <button type="button" className="icon-button help-button" aria-label={t("common.howItWorks", "How it works")} aria-expanded={open} onClick={() => setOpen((o) => !o)} onBlur={() => setOpen(false)}>
        ?
      </button>
      {open && (
        <span className="help-bubble" role="tooltip">
          {lines.map((l) => (
            <span key={l}>{l}</span>
          ))}
        </span>
      )}
    </span>
  );
}

// Stores at least 1 on every change, but shows what is typed until the field is left, so that
// clearing it to type another number does not leave a 1 in front.
function MinOneField({ label, value, onChange }: { label: string; value: number; onChange: (n: number) => void }) {
  const [typed, setTyped] = useState<string | null>(null);
  return (
    <label className="fn-field">
      <span className="field-label">{label}</span>
      <input
        className="fn-input fn-number"
        type="number"
        min={1}
        value={typed ?? value}
        onChange={(e) => {
          setTyped(e.target.value.slice(0, 9));
          onChange(at_least_one(e.target.value));
        }}
        onBlur={() => setTyped(null)}
      />
    </label>
  );
}

export interface TriggerEditorProps {
  fn: CreatorFunction;
  gifts: readonly GiftOption[];
  giftsLoading: boolean;
  giftsError: string | null;
  onSave: (trigger: FunctionTrigger) => void;
  onClose: () => void;
}

export function TriggerEditor({ fn, gifts, giftsLoading, giftsError, onSave, onClose }: TriggerEditorProps) {
  const { t } = use_language();
  const [trigger, setTrigger] = useState<FunctionTrigger>(() => ({ ...fn.trigger }));
  const set = (patch: Partial<FunctionTrigger>) => setTrigger((tr) => ({ ...tr, ...patch }));

  const antiSpam = (offKey: string, offText: string) => (
    <div className="fn-block">
      <label className="fn-switch-line">
        <ToggleSwitch checked={trigger.antiSpam === true} onChange={(on) => set({ antiSpam: on })} label={t("trigger.antiSpam", "Anti-spam per viewer")} />
        <span>{t("trigger.antiSpam", "Anti-spam per viewer")}</span>
      </label>
      {trigger.antiSpam ? (
        <MinOneField label={t("trigger.antiSpamInterval", "Minimum interval per viewer (seconds)")} value={trigger.antiSpamSec || 10} onChange={(n) => set({ antiSpamSec: n })} />
      ) : (
        <p className="fn-muted">{t(offKey, offText)}</p>
      )}
    </div>
  );

  let body: React.ReactNode = null;
  switch (trigger.type) {
    case "follow":
      body = (
        <div className="fn-block">
          <div className="fn-switch-line">
            <ToggleSwitch checked={trigger.onceFollow !== false} onChange={(on) => set({ onceFollow: on })} label={t("trigger.followOnce", "Only once per person")} />
            <span>{t("trigger.followOnce", "Only once per person")}</span>
            <HelpTip lines={[t("trigger.followOnceHelpOn", ""), t("trigger.followOnceHelpOff", "")]} />
          </div>
          <p className="fn-muted">{trigger.onceFollow !== false ? t("trigger.followOnceMode", "") : t("trigger.followEveryMode", "")}</p>
        </div>
      );
      break;
    case "like":
      body = (
        <div className="fn-block">
          <MinOneField label={t("trigger.likeCount", "Number of likes")} value={trigger.likeCount || 10} onChange={(n) => set({ likeCount: n })} />
          <div className="fn-switch-line">
            <ToggleSwitch checked={trigger.perViewer === true} onChange={(on) => set({ perViewer: on })} label={t("trigger.perViewer", "Count per viewer")} />
            <span>{t("trigger.perViewer", "Count per viewer")}</span>
            <HelpTip lines={[t("trigger.perViewerHelpOff", ""), t("trigger.perViewerHelpOn", "")]} />
          </div>
          <p className="fn-muted">
            {trigger.perViewer ? t("trigger.perViewerMode", "", { count: trigger.likeCount || 10 }) : t("trigger.combinedLikesMode", "", { count: trigger.likeCount || 10 })}
          </p>
        </div>
      );
      break;
    case "chat": {
      const count = trigger.chatCount || 1;
      body = (
        <div className="fn-block">
          <label className="fn-field">
            <span className="field-label">{t("trigger.chatCommand", "Chat command")}</span>
            <input className="fn-input" value={trigger.chatCommand ?? ""} maxLength={200} placeholder={t("trigger.chatPlaceholder", "e.g. !giveaway")} onChange={(e) => set({ chatCommand: e.target.value })} />
          </label>
          <MinOneField label={t("trigger.chatCount", "Number of commands")} value={count} onChange={(n) => set({ chatCount: n })} />
          <p className="fn-muted">{count > 1 ? t("trigger.chatCountMode", "", { count }) : t("trigger.chatEveryMode", "")}</p>
          {antiSpam("trigger.antiSpamOff.chat", "")}
        </div>
      );
      break;
    }
    case "share":
      body = (
        <div className="fn-block">
          <MinOneField label={t("trigger.shareCount", "Number of shares")} value={trigger.shareCount || 1} onChange={(n) => set({ shareCount: n })} />
          <p className="fn-muted">{t("trigger.shareMode", "", { count: trigger.shareCount || 1 })}</p>
          {antiSpam("trigger.antiSpamOff.share", "")}
        </div>
      );
      break;
    case "gift":
      body = <GiftPicker gifts={gifts} loading={giftsLoading} error={giftsError} selectedId={trigger.giftId} onChange={(id) => set({ giftId: id })} />;
      break;
    case "none":
      body = <p className="fn-muted">{t("trigger.noInteractionHint", "")}</p>;
      break;
  }

  return (
    <Dialog
      title={t("trigger.title", "TikTok event")}
      onClose={onClose}
      className="trigger-dialog"
      footer={
        <>
          <button type="button" className="button button-ghost" onClick={onClose}>
            {t("common.cancel", "Cancel")}
          </button>
          <button type="button" className="button button-primary" onClick={() => (onSave(trigger), onClose())}>
            {t("common.save", "Save")}
          </button>
        </>
      }
    >
      <div className="fn-tabs" role="tablist">
        {TABS.map(([type, key, text]) => (
          <button key={type} type="button" role="tab" aria-selected={trigger.type === type} className={"fn-tab" + (trigger.type === type ? " active" : "")} onClick={() => set({ type })}>
            {t(key, text)}
          </button>
        ))}
      </div>
      {body}
    </Dialog>
  );
}
