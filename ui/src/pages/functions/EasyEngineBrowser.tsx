// The action catalogue of the active game as tabs, a search and pages of 30 items; picks one item.
import { useEffect, useMemo, useRef, useState } from "react";
import { EmptyState } from "../../components/shared";
import { resolve_label, use_language } from "../../i18n/language";
import { KEYBOARD_CATEGORY_ID, KEYBOARD_GIF_CATEGORY_ID, type EasyEngineCategory, type EasyEngineItem } from "../../model/actionCatalog";
import { game_image_url } from "../../model/gameCatalog";

const PAGE_SIZE = 30;
const ALL = "__all__";
const is_builtin = (c: EasyEngineCategory) => c.id === KEYBOARD_CATEGORY_ID || c.id === KEYBOARD_GIF_CATEGORY_ID;
const item_label = (item: EasyEngineItem) => resolve_label(item, "label", "") || String(item.label ?? item.id);

export interface PickedItem {
  item: EasyEngineItem;
  category: EasyEngineCategory;
}

export function EasyEngineBrowser({ categories, onSelect, initialCategoryId }: { categories: readonly EasyEngineCategory[]; onSelect: (picked: PickedItem) => void; initialCategoryId?: string }) {
  const { t } = use_language();
  const content = categories.filter((c) => !is_builtin(c));
  const hasAll = content.length > 1;
  const initialTab =
    initialCategoryId && categories.some((c) => c.id === initialCategoryId) ? initialCategoryId : hasAll ? ALL : (content[0] ?? categories[0])?.id ?? "";
  const [tab, setTab] = useState(initialTab);
  const [search, setSearch] = useState("");
  const [page, setPage] = useState(0);
  const [zoom, setZoomState] = useState<string | null>(null);
  const [closing, setClosing] = useState(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(closeTimer.current), []);
  const setZoom = (src: string | null) => {
    clearTimeout(closeTimer.current);
    if (src) {
      setClosing(false);
      setZoomState(src);
      return;
    }
    // The enlarged image fades out before it goes.
    setClosing(true);
    closeTimer.current = setTimeout(() => {
      setZoomState(null);
      setClosing(false);
    }, 160);
  };
  useEffect(() => {
    if (tab === ALL ? !hasAll : !categories.some((c) => c.id === tab)) setTab(initialTab);
  }, [tab, hasAll, categories, initialTab]);

  const entries = useMemo(() => {
    const pool: PickedItem[] =
      tab === ALL ? content.flatMap((category) => category.items.map((item) => ({ item, category }))) : (categories.find((c) => c.id === tab)?.items ?? []).map((item) => ({ item, category: categories.find((c) => c.id === tab)! }));
    const needle = search.trim().toLowerCase();
    if (!needle) return pool;
    return pool.filter(({ item, category }) => {
      const texts = [String(item.id), String(item.label ?? ""), item_label(item)];
      if (tab === ALL) texts.push(String(category.label ?? ""), resolve_label(category, "label", ""));
      return texts.some((s) => s.toLowerCase().includes(needle));
    });
  }, [tab, search, categories, content]);
  const pages = Math.max(1, Math.ceil(entries.length / PAGE_SIZE));
  const at = Math.min(page, pages - 1);
  const shown = entries.slice(at * PAGE_SIZE, (at + 1) * PAGE_SIZE);

  const pick = ({ item, category }: PickedItem) => {
    const { category: _marker, ...copy } = item as EasyEngineItem & { category?: unknown };
    onSelect({ item: { ...copy, urlPattern: item.urlPattern ?? category.urlPattern, auth: item.auth ?? category.auth }, category });
  };
  const contentCount = content.reduce((n, c) => n + c.items.length, 0);

  return (
    <div className="ee-browser">
      <div className="fn-tabs ee-tabs" role="tablist">
        {hasAll && (
          <button type="button" role="tab" aria-selected={tab === ALL} className={"fn-tab" + (tab === ALL ? " active" : "")} onClick={() => (setTab(ALL), setPage(0))}>
            {t("ee.all", "All")} <span className="fn-count">{contentCount}</span>
          </button>
        )}
        {categories.map((c) => (
          <button key={c.id} type="button" role="tab" aria-selected={tab === c.id} className={"fn-tab" + (tab === c.id ? " active" : "")} onClick={() => (setTab(c.id), setPage(0))}>
            {resolve_label(c, "label", "") || c.id} <span className="fn-count">{c.items.length}</span>
          </button>
        ))}
      </div>
      <div className="fn-row">
        <input
          className="fn-input"
          type="search"
          maxLength={100}
          value={search}
          placeholder={tab === ALL ? t("ee.searchAll", "Search everything...") : t("ee.search", "Search...")}
          aria-label={tab === ALL ? t("ee.searchAll", "Search everything...") : t("ee.search", "Search...")}
          onChange={(e) => (setSearch(e.target.value), setPage(0))}
        />
        <span className="fn-muted">{t("ee.itemsCount", "{count} items", { count: entries.length })}</span>
      </div>
      {shown.length === 0 ? (
        <EmptyState compact title={t("ee.noItems", "No items found.")} />
      ) : (
        <div className="ee-grid">
          {shown.map((entry) => (
            <div key={entry.category.id + "/" + String(entry.item.id)} className="ee-item">
              <button
                type="button"
                className="ee-pick"
                onClick={() => pick(entry)}
                onContextMenu={(e) => {
                  e.preventDefault();
                  if (entry.item.img) setZoom(game_image_url(entry.item.img));
                }}
              >
                {entry.item.img ? <img src={game_image_url(entry.item.img)} alt="" loading="lazy" onError={(e) => (e.currentTarget.style.visibility = "hidden")} /> : <span className="ee-noimg">?</span>}
                <span className="ee-label">{item_label(entry.item)}</span>
                {tab === ALL && <span className="fn-muted">{resolve_label(entry.category, "label", "") || entry.category.id}</span>}
              </button>
              {entry.item.img && (
                <button type="button" className="icon-button ee-zoom" aria-label={t("ee.zoom", "View image (or right-click)")} title={t("ee.zoom", "View image (or right-click)")} onClick={() => setZoom(game_image_url(entry.item.img))}>
                  🔍
                </button>
              )}
            </div>
          ))}
        </div>
      )}
      {pages > 1 && (
        <div className="fn-row ee-pages">
          <button type="button" className="button button-ghost" disabled={at === 0} onClick={() => setPage(at - 1)}>
            {"‹ " + t("common.previous", "Previous")}
          </button>
          <span>
            {at + 1} / {pages}
          </span>
          <button type="button" className="button button-ghost" disabled={at >= pages - 1} onClick={() => setPage(at + 1)}>
            {t("common.next", "Next") + " ›"}
          </button>
        </div>
      )}
      {zoom && (
        <div className={"ee-zoom-view" + (closing ? " closing" : "")} role="dialog" aria-modal="true" onClick={() => setZoom(null)} onKeyDown={(e) => e.key === "Escape" && setZoom(null)}>
          <img src={zoom} alt="" />
          <button type="button" className="icon-button" autoFocus aria-label={t("common.close", "Close")} onClick={() => setZoom(null)}>
            ×
          </button>
        </div>
      )}
    </div>
  );
}
