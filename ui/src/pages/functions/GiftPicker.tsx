// The gift grid with its name search and coin bounds; other pages reuse it.
import { useState } from "react";
import { use_language } from "../../i18n/language";
import { initials } from "../../util/format";
import { coin_bound, filter_gifts, type GiftOption } from "./functionsView";

function GiftImage({ gift }: { gift: GiftOption }) {
  const [failed, setFailed] = useState(false);
  if (!gift.image) return <span className="gift-initials" aria-hidden="true">{initials(gift.name)}</span>;
  if (failed) return null;
  return <img className="gift-image" src={gift.image} alt="" loading="lazy" referrerPolicy="no-referrer" onError={() => setFailed(true)} />;
}

export interface GiftPickerProps {
  gifts: readonly GiftOption[];
  loading: boolean;
  error: string | null;
  selectedId: string | null;
  onChange: (id: string) => void;
}

export function GiftPicker({ gifts, loading, error, selectedId, onChange }: GiftPickerProps) {
  const { t } = use_language();
  const [search, setSearch] = useState("");
  const [min, setMin] = useState("");
  const [max, setMax] = useState("");
  const selected = selectedId ? gifts.find((g) => g.id === selectedId) : undefined;
  const shown = filter_gifts(gifts, search, min, max);
  const bound = (set: (v: string) => void) => (e: React.ChangeEvent<HTMLInputElement>) => {
    const next = coin_bound(e.target.value);
    if (next !== null) set(next);
  };
  const diamonds = (g: GiftOption) => t("gift.shortDiamonds", "{count} diam.", { count: g.diamonds });
  return (
    <div className="gift-picker">
      <div className="gift-bar">
        {selected && (
          <div className="gift-selected">
            <GiftImage gift={selected} />
            <span>{selected.name}</span>
            {selected.diamonds > 0 && <span className="gift-cost">{diamonds(selected)}</span>}
          </div>
        )}
        <input className="fn-input" type="search" value={search} maxLength={100} placeholder={t("gift.search", "Search gifts...")} aria-label={t("gift.search", "Search gifts...")} onChange={(e) => setSearch(e.target.value)} />
        <div className="gift-coins" role="group" aria-label={t("gift.coinFilter", "Filter by coins")}>
          <span aria-hidden="true">💎</span>
          <span aria-hidden="true">≥</span>
          <input className="fn-input fn-number" inputMode="numeric" value={min} placeholder="0" maxLength={12} aria-label={t("gift.minimumCoins", "Minimum")} onChange={bound(setMin)} />
          <span aria-hidden="true">≤</span>
          <input className="fn-input fn-number" inputMode="numeric" value={max} placeholder="∞" maxLength={12} aria-label={t("gift.maximumCoins", "Maximum")} onChange={bound(setMax)} />
          {(min !== "" || max !== "") && (
            <button type="button" className="icon-button" aria-label={t("gift.clearCoinFilter", "Clear coin filter")} onClick={() => (setMin(""), setMax(""))}>
              ×
            </button>
          )}
        </div>
      </div>
      <div className="gift-body">
        {loading ? (
          <p className="fn-muted">{t("gift.loading", "Loading gifts...")}</p>
        ) : error ? (
          <p className="form-error">{t("gift.loadError", "Could not load the gift list: {error}", { error })}</p>
        ) : shown.length === 0 ? (
          <p className="fn-muted">{t("gift.empty", "No gifts found.")}</p>
        ) : (
          <div className="gift-grid">
            {shown.map((g) => (
              <button
                key={g.id + g.name}
                type="button"
                className={"gift-tile" + (g.id === selectedId ? " selected" : "")}
                aria-pressed={g.id === selectedId}
                title={g.name + (g.diamonds > 0 ? " · " + diamonds(g) : "")}
                onClick={() => onChange(g.id)}
              >
                <GiftImage gift={g} />
                <span className="gift-name">{g.name}</span>
                {g.diamonds > 0 && <span className="gift-cost">{g.diamonds} 💎</span>}
              </button>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
