// The Live page: connection, live summary, the filtered event feed and the recent gifts. Every
// viewer text is rendered as text; viewer pictures load only as images.
import { memo, useMemo, useState } from "react";
import "./live.css";
import { EmptyState, LiveServerOfflineNotice, MetricCard, PanelHeader } from "../../components/shared";
import { use_language } from "../../i18n/language";
import type { LiveStatus } from "../../shell/liveStatus";
import { is_viewer_count } from "../../shell/liveStatus";
import { LOGO_SRC } from "../../shell/logo";
import { format_count, format_time_of_day, initials } from "../../util/format";
import {
  avatar_of,
  connection_failed_text,
  feed_filter,
  FILTER_TYPES,
  gift_count,
  gift_diamonds,
  gift_name,
  handle_of,
  headline_and_description,
  is_running_combo,
  kind_of,
  live_error_text,
  to_highlight,
  viewer_of,
  type FeedItem,
  type GiftHighlight,
} from "./liveFeed";
import type { LiveFeed } from "./useLiveFeed";

export interface LivePageProps {
  live: LiveFeed;
  status: LiveStatus;
  username: string;
  onUsernameChange: (name: string) => void;
  backendOnline: boolean;
  backendChecked: boolean;
  catalogNotice: string | null;
  onDismissCatalogNotice: () => void;
  relayDetail: string | null;
  /** The update banner, created anew each time the page is shown. */
  banner?: React.ReactNode;
}

// Viewer pictures come from the broadcast: only web addresses are loaded, and only as images.
const is_web_image = (src: string) => /^https?:\/\//i.test(src);

function Avatar({ src, fallback, className }: { src: string; fallback: React.ReactNode; className: string }) {
  const [failed, setFailed] = useState(false);
  if (!src || failed || !is_web_image(src)) return fallback === "" ? null : <span className={className}>{fallback}</span>;
  return <img className={className} src={src} alt="" loading="lazy" referrerPolicy="no-referrer" onError={() => setFailed(true)} />;
}

const GiftCard = memo(function GiftCard({ item, running }: { item: FeedItem; running: boolean }) {
  const { t } = use_language();
  const data = item.event.data;
  const name = gift_name(data);
  const handle = handle_of(data);
  const picture = typeof data.giftPictureUrl === "string" ? data.giftPictureUrl : "";
  return (
    <li className={"feed-item feed-gift" + (running ? " is-running" : "")} data-type="gift">
      <Avatar className="feed-gift-image" src={picture} fallback={initials(name)} />
      <div className="feed-body">
        <div className="feed-meta">
          <span className="feed-kind tone-gold">{running ? t("gift.liveCombo", "Live combo") : t("gift.received", "Gift received")}</span>
          <time>{format_time_of_day(item.receivedAt)}</time>
        </div>
        <strong className="feed-sender">{viewer_of(data)}</strong>
        <p className="feed-line">
          {t("gift.sent", "sent")} <b className="feed-gift-name">{name}</b> x{format_count(gift_count(data))}
        </p>
        <div className="feed-foot">
          <Avatar className="feed-avatar" src={avatar_of(data)} fallback="" />
          {handle && <span className="feed-handle">{handle}</span>}
          {running && <span className="badge">{t("gift.updating", "updating")}</span>}
          <span className="feed-diamonds">{t("gift.diamonds", "{count} diamonds", { count: format_count(gift_diamonds(data)) })}</span>
        </div>
      </div>
    </li>
  );
});

const EventCard = memo(function EventCard({ item }: { item: FeedItem }) {
  use_language();
  const type = item.event.type;
  const kind = kind_of(type);
  const data = item.event.data;
  const { headline, description } = headline_and_description(item);
  const handle = handle_of(data);
  return (
    <li className="feed-item" data-type={type}>
      <span className={"feed-badge tone-" + kind.tone}>
        <Avatar className="feed-badge-avatar" src={avatar_of(data)} fallback={kind.symbol} />
      </span>
      <div className="feed-body">
        <div className="feed-meta">
          <span className={"feed-kind tone-" + kind.tone}>{kind.text}</span>
          <time>{format_time_of_day(item.receivedAt)}</time>
        </div>
        <strong className="feed-headline">{headline}</strong>
        {handle && <span className="feed-handle">{handle}</span>}
        <p className="feed-line">{description}</p>
      </div>
    </li>
  );
});

function HighlightRow({ h }: { h: GiftHighlight }) {
  const { t } = use_language();
  const handle = handle_of({ uniqueId: h.uniqueId });
  return (
    <li className="highlight">
      <Avatar className="feed-gift-image" src={h.image} fallback={initials(h.name)} />
      <div className="feed-body">
        <strong className="feed-sender">{h.sender}</strong>
        {handle && <span className="feed-handle">{handle}</span>}
        <span className="highlight-gift">{h.name}</span>
        <span className="highlight-count">
          {format_count(h.count)}x | {t("gift.diamonds", "{count} diamonds", { count: format_count(h.diamonds) })}
        </span>
      </div>
    </li>
  );
}

function status_line(status: LiveStatus, typed: string, t: ReturnType<typeof use_language>["t"]): { text: string; title?: string } {
  if (status.lastError) {
    // An event's error arrived as display text already; a probed one is a raw error of the service.
    const text = status.lastErrorIsText ? status.lastError : live_error_text(status.lastError, connection_failed_text());
    return { text, title: status.lastError };
  }
  if (status.connected) return { text: t("live.connectedRoom", "@{username} connected · room {room}", { username: status.username || typed, room: status.roomId || "-" }) };
  if (status.connecting) return { text: t("live.openingConnection", "Opening a connection to @{username}", { username: typed }) };
  return { text: t("live.ready", "Ready to connect to a live stream") };
}

export function LivePage(props: LivePageProps) {
  const { t } = use_language();
  const { live, status } = props;
  const busy = status.connected || status.connecting;
  const light = status.connected ? "online" : status.connecting ? "connecting" : "offline";
  const line = status_line(status, props.username, t);
  const visible = useMemo(() => feed_filter(live.feed, live.search, live.shownTypes), [live.feed, live.search, live.shownTypes]);
  const counters = live.panel?.stats && typeof live.panel.stats === "object" ? live.panel.stats : live.counters;
  const highlights: GiftHighlight[] = Array.isArray(live.panel?.giftHighlights)
    ? live.panel.giftHighlights
    : live.highlights.map(to_highlight);
  const viewers = status.connected && is_viewer_count(status.viewerCount) ? format_count(status.viewerCount) : "—";

  return (
    <section className="page live-page">
      <header className="live-header">
        <img className="live-logo" src={LOGO_SRC} alt="Brimo Live" />
        <div>
          <span className="live-brand">Brimo Games</span>
          <h1 className="live-title">{t("app.liveCommandCenter", "Live Command Center")}</h1>
        </div>
      </header>

      <div className="live-connection card">
        <div className={"status-light is-" + light}>
          <span className="status-dot" aria-hidden="true" />
          <strong>{status.connected ? t("status.online", "Online") : status.connecting ? t("status.connecting", "Connecting") : t("status.offline", "Offline")}</strong>
        </div>
        <p className="status-line" title={line.title}>
          {line.text}
        </p>
      </div>

      <form
        className="live-controls card"
        aria-label={t("live.connection", "TikTok connection")}
        onSubmit={(e) => {
          e.preventDefault();
          if (busy) live.disconnect();
          else live.connect();
        }}
      >
        <label className="field">
          <span className="field-label">{t("live.username", "TikTok username")}</span>
          <input
            value={props.username}
            placeholder={t("live.usernamePlaceholder", "e.g. username")}
            onChange={(e) => props.onUsernameChange(e.target.value)}
            autoComplete="off"
            spellCheck={false}
          />
        </label>
        <button type="submit" className={busy ? "button button-ghost" : "button button-primary"}>
          {status.connecting && !status.connected ? t("common.cancel", "Cancel") : status.connected ? t("live.disconnect", "Disconnect") : t("live.connect", "Connect live")}
        </button>
      </form>

      {props.banner}

      {live.clientCount > 1 && (
        <p className="notice notice-warning multi-client" role="alert">
          {t("multiClient.warning", "Another Brimo program is open on this account ({count} total). Live actions may fire twice — keep only one open.", { count: live.clientCount })}
        </p>
      )}
      {live.notice && (props.backendOnline ? <p className="notice notice-warning live-notice" role="alert">{live.notice}</p> : <LiveServerOfflineNotice />)}
      {!live.notice && props.backendChecked && !props.backendOnline && <LiveServerOfflineNotice />}
      {props.catalogNotice && (
        <button type="button" className="notice notice-info catalog-notice" onClick={props.onDismissCatalogNotice}>
          {props.catalogNotice} {t("common.clickToClose", "(click to close)")}
        </button>
      )}
      {props.relayDetail && (
        <p className="notice notice-warning relay-notice" role="alert">
          {t("relay.unavailable", "The game relay is not running, so games cannot reach this app ({detail}). Another copy of Brimo Live may be using its port: close it and start this one again.", { detail: props.relayDetail })}
        </p>
      )}

      <section className="live-summary" aria-label={t("live.summary", "Live summary")}>
        <MetricCard label={t("live.viewersNow", "Viewers now")} value={viewers} />
        <MetricCard label={t("live.events", "Events")} value={String(counters.events)} />
        <MetricCard label={t("live.gifts", "Gifts")} value={String(counters.gifts)} tone="gold" />
        <MetricCard label={t("live.totalReceived", "Total received")} value={format_count(counters.diamonds)} tone="green" />
        <MetricCard label={t("live.engagement", "Engagement")} value={format_count(counters.engagement)} tone="cyan" />
      </section>

      <div className="live-columns">
        <section className="live-feed card">
          <PanelHeader title={t("live.activity", "Live activity")} meta={t("live.filteredCount", "{shown} of {total}", { shown: visible.length, total: live.feed.length })} />
          <div className="feed-filters">
            <input
              className="feed-search"
              type="search"
              value={live.search}
              placeholder={t("common.search", "Search...")}
              aria-label={t("common.search", "Search...")}
              onChange={(e) => live.setSearch(e.target.value)}
            />
            <div className="chips">
              {FILTER_TYPES.map((type) => {
                const kind = kind_of(type);
                return (
                  <button
                    key={type}
                    type="button"
                    className={"chip tone-" + kind.tone}
                    aria-pressed={live.shownTypes.has(type)}
                    title={kind.text}
                    onClick={() => live.toggleType(type)}
                  >
                    {kind.text}
                  </button>
                );
              })}
            </div>
          </div>
          {live.feed.length === 0 ? (
            <EmptyState title={t("live.noEvents", "No events yet")} body={t("live.noEventsHelp", "Connect a live stream or use a simulation to see activity here.")} />
          ) : visible.length === 0 ? (
            <EmptyState compact title={t("live.noEventsFound", "No events found")} body={t("live.noEventsFoundHelp", "Adjust the search or select other event types.")} />
          ) : (
            <ul className="feed-list">
              {visible.map((item) =>
                item.event.type === "gift" ? (
                  <GiftCard key={item.id} item={item} running={is_running_combo(item, live.clock)} />
                ) : (
                  <EventCard key={item.id} item={item} />
                ),
              )}
            </ul>
          )}
        </section>

        <aside className="live-side card">
          <PanelHeader title={t("live.highlightedGifts", "Highlighted gifts")} meta={t("live.recentCount", "{count} recent", { count: highlights.length })} />
          {highlights.length === 0 ? (
            <EmptyState compact title={t("live.noGifts", "No gifts")} body={t("live.noGiftsHelp", "Received gifts remain here for up to 5 minutes.")} />
          ) : (
            <ul className="highlight-list">
              {highlights.map((h, i) => (
                <HighlightRow key={String(h.key ?? i)} h={h} />
              ))}
            </ul>
          )}
        </aside>
      </div>
    </section>
  );
}
