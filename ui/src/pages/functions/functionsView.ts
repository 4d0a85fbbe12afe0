// Pure readings of the Functions page: gift records, trigger labels and the gift filter.
import { t } from "../../i18n/language";
import type { CreatorFunction, FunctionTrigger } from "../../model/functions";

export interface GiftOption {
  id: string;
  name: string;
  image: string;
  diamonds: number;
}

type Obj = Record<string, unknown>;
const is_object = (v: unknown): v is Obj => v !== null && typeof v === "object" && !Array.isArray(v);
const MAX_GIFT_TEXT = 2048;

function first_present(o: Obj, keys: string[]): unknown {
  for (const k of keys) if (o[k] !== undefined && o[k] !== null) return o[k];
  return undefined;
}

function first_text(candidates: unknown[]): string {
  for (const c of candidates) if (typeof c === "string" && c !== "") return c.slice(0, MAX_GIFT_TEXT);
  return "";
}

const url_list_head = (v: unknown): unknown => (is_object(v) && Array.isArray(v.url_list) ? v.url_list[0] : undefined);

export function gift_option(raw: unknown): GiftOption {
  const o = is_object(raw) ? raw : {};
  const id = first_present(o, ["id", "giftId", "gift_id"]);
  const diamonds = Number(first_present(o, ["diamond_count", "diamondCount", "diamonds"]));
  return {
    id: id === undefined || is_object(id) ? "" : String(id).slice(0, 256),
    name: first_text([o.name, o.giftName, o.gift_name]) || t("event.gift", "Gift"),
    image: first_text([url_list_head(o.image), url_list_head(o.icon), o.image, o.imageUrl, o.giftPictureUrl, o.picture]),
    diamonds: Number.isFinite(diamonds) ? diamonds : 0,
  };
}

export function trigger_label(trigger: Partial<FunctionTrigger> | null | undefined, gifts: readonly GiftOption[]): string {
  if (!trigger) return t("trigger.none", "No trigger");
  switch (trigger.type) {
    case "follow":
      return t("trigger.follow", "Follow");
    case "like":
      return (trigger.likeCount || 10) + "× " + t("trigger.likes", "Likes");
    case "gift": {
      const gift = trigger.giftId ? gifts.find((g) => g.id === trigger.giftId) : undefined;
      if (gift) return gift.name;
      return trigger.giftId ? "Gift #" + trigger.giftId : t("trigger.gift", "Gift");
    }
    case "share":
      return t("trigger.share", "Share");
    case "chat":
      return trigger.chatCommand ? String(trigger.chatCommand) : t("trigger.chat", "Chat");
    case "none":
      return t("trigger.noInteraction", "No interaction");
    default:
      return typeof trigger.type === "string" && trigger.type ? trigger.type : "—";
  }
}

/** A gift trigger whose gift left a loaded, non-empty catalogue. */
export function gift_missing(trigger: Partial<FunctionTrigger> | undefined, gifts: readonly GiftOption[]): boolean {
  return trigger?.type === "gift" && !!trigger.giftId && gifts.length > 0 && !gifts.some((g) => g.id === trigger.giftId);
}

/** A coin bound as typed: null leaves the bound unchanged (ignored input), "" removes it. */
export function coin_bound(text: string): string | null {
  if (text.trim() === "") return "";
  const n = Number(text);
  if (!Number.isFinite(n)) return null;
  return String(Math.trunc(Math.max(0, n)));
}

export function filter_gifts(gifts: readonly GiftOption[], search: string, min: string, max: string): GiftOption[] {
  const needle = search.trim().toLowerCase();
  const lo = min === "" ? -Infinity : Number(min);
  const hi = max === "" ? Infinity : Number(max);
  return gifts.filter((g) => g.name.toLowerCase().includes(needle) && g.diamonds >= lo && g.diamonds <= hi);
}

/** The number a "minimum 1" field of the trigger editor stores. */
export function at_least_one(text: string): number {
  const n = Number.parseInt(text, 10);
  return Math.max(1, Number.isFinite(n) ? n : 1);
}

export function can_test(fn: CreatorFunction): boolean {
  return fn.actions.length > 0 || !!fn.audio?.file || !!fn.video?.fileId;
}

/** The masked form of a secret player identity. */
export const masked_identity = (text: string) => text.slice(0, 3) + "•".repeat(12);
