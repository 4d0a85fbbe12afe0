// The Live page's state, held by the app shell so that a connection, the feed and the counters
// survive a visit to another page: connecting and its time-out, presence, the feed, highlights,
// counters, the live panel, the client count and the stored filters.
import { useCallback, useEffect, useMemo, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { invoke, subscribe } from "../../host/api";
import { log_command_error } from "../../i18n/uiMessage";
import { INITIAL_LIVE_STATUS, type LiveStatus } from "../../shell/liveStatus";
import { STORE_KEYS, store_get, store_set } from "../../store";
import {
  connection_failed_text,
  count_batch,
  count_live_event,
  count_new_gift_units,
  FILTER_TYPES,
  live_error_text,
  MAX_BATCH,
  merge_feed,
  merge_highlights,
  prune_feed,
  to_feed_item,
  ZERO_COUNTERS,
  type DedupMap,
  type FeedItem,
  type GiftHighlight,
  type LiveCounters,
} from "./liveFeed";
import { t } from "../../i18n/language";

export const CONNECT_TIMEOUT_MS = 60_000;
export const PRESENCE_EVERY_MS = 30_000;
export const REFRESH_EVERY_MS = 10_000;

export interface LivePanel {
  stats?: LiveCounters;
  giftHighlights?: GiftHighlight[];
  [field: string]: unknown;
}

export interface LiveFeedInputs {
  status: LiveStatus;
  setStatus: Dispatch<SetStateAction<LiveStatus>>;
  activeGame: string;
  username: string;
  setUsername: (name: string) => void;
}

export interface LiveFeed {
  feed: FeedItem[];
  highlights: FeedItem[];
  counters: LiveCounters;
  panel: LivePanel | null;
  clientCount: number;
  notice: string;
  search: string;
  setSearch: (text: string) => void;
  shownTypes: ReadonlySet<string>;
  toggleType: (type: string) => void;
  clock: number;
  connect: () => void;
  disconnect: () => void;
}

const is_object = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

export function useLiveFeed({ status, setStatus, activeGame, username, setUsername }: LiveFeedInputs): LiveFeed {
  const [feed, setFeed] = useState<FeedItem[]>([]);
  const [highlights, setHighlights] = useState<FeedItem[]>([]);
  const [counters, setCounters] = useState<LiveCounters>(ZERO_COUNTERS);
  const [panel, setPanel] = useState<LivePanel | null>(null);
  const [clientCount, setClientCount] = useState(1);
  const [notice, setNotice] = useState("");
  const [search, setSearch] = useState("");
  const [shownTypes, setShownTypes] = useState<ReadonlySet<string>>(() => new Set(FILTER_TYPES));
  const [filtersRead, setFiltersRead] = useState(false);
  const [clock, setClock] = useState(() => Date.now());
  const dedup = useRef<DedupMap>(new Map());
  const statusRef = useRef(status);
  statusRef.current = status;
  const usernameRef = useRef(username);
  usernameRef.current = username;
  const gameRef = useRef(activeGame);
  gameRef.current = activeGame;

  const resetFeed = useCallback(() => {
    dedup.current = new Map();
    setHighlights([]);
    setFeed([]);
    setCounters(ZERO_COUNTERS);
    setPanel(null);
    setNotice("");
  }, []);

  // Stored inputs: saved only once all three have been read, and only when they change, so a default
  // never overwrites what is stored.
  const saved = useRef<{ username: string; search: string; types: string }>({ username: "", search: "", types: "" });
  useEffect(() => {
    let alive = true;
    Promise.all([
      store_get<unknown>(STORE_KEYS.tiktokUsername, ""),
      store_get<unknown>(STORE_KEYS.eventFilterSearch, ""),
      store_get<unknown>(STORE_KEYS.eventFilterTypes, null),
    ]).then(([storedName, storedSearch, storedTypes]) => {
      if (!alive) return;
      const name = typeof storedName === "string" ? storedName : "";
      const text = typeof storedSearch === "string" ? storedSearch : "";
      const types = Array.isArray(storedTypes) ? new Set(storedTypes.filter((x): x is string => typeof x === "string")) : new Set(FILTER_TYPES);
      saved.current = { username: name, search: text, types: JSON.stringify([...types]) };
      if (name && !usernameRef.current) setUsername(name);
      setSearch(text);
      setShownTypes(types);
      setFiltersRead(true);
    });
    return () => {
      alive = false;
    };
  }, [setUsername]);
  useEffect(() => {
    if (!filtersRead || username === saved.current.username) return;
    saved.current.username = username;
    void store_set(STORE_KEYS.tiktokUsername, username);
  }, [filtersRead, username]);
  useEffect(() => {
    if (!filtersRead || search === saved.current.search) return;
    saved.current.search = search;
    void store_set(STORE_KEYS.eventFilterSearch, search);
  }, [filtersRead, search]);
  useEffect(() => {
    const types = JSON.stringify([...shownTypes]);
    if (!filtersRead || types === saved.current.types) return;
    saved.current.types = types;
    void store_set(STORE_KEYS.eventFilterTypes, [...shownTypes]);
  }, [filtersRead, shownTypes]);

  // Host events of the broadcast.
  useEffect(() => {
    const stops = [
      subscribe<unknown>("live-event", (payload) => {
        if (!is_object(payload)) return;
        const item = to_feed_item(payload);
        const now = Date.now();
        const units = count_new_gift_units(dedup.current, item);
        setFeed((list) => merge_feed(list, [item], now));
        setClock(now);
        setHighlights((list) => merge_highlights(list, [item], now));
        setCounters((c) => count_live_event(c, item, units));
      }),
      subscribe<unknown>("live-recent-events", (payload) => {
        const records = Array.isArray(payload) ? payload.slice(0, MAX_BATCH).filter(is_object) : [];
        const items = records.map(to_feed_item);
        const now = Date.now();
        dedup.current = new Map();
        for (const item of items) count_new_gift_units(dedup.current, item);
        setClock(now);
        setHighlights(merge_highlights([], items, now));
        setCounters(count_batch(items));
        setFeed((list) => merge_feed(list, items, now));
      }),
      subscribe<unknown>("live-panel", (payload) => {
        if (is_object(payload) && Object.keys(payload).length > 0) setPanel(payload as LivePanel);
      }),
      subscribe<unknown>("live-client-count", (payload) => {
        const count = is_object(payload) ? Number(payload.count) : NaN;
        setClientCount(Number.isFinite(count) ? Math.max(1, Math.floor(count)) : 1);
      }),
      subscribe<unknown>("capture-window-closed", () => {
        const now = statusRef.current;
        if (!now.connecting || now.connected) return;
        setNotice(t("live.browserCancelled", "The Browser connection was cancelled. Try connecting again."));
        setStatus((s) => ({ ...s, connecting: false }));
      }),
      subscribe<unknown>("live-server", (payload) => {
        if (is_object(payload) && payload.online === true) setNotice("");
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, [setStatus]);

  // The clock and the pruning, only while there is something to age.
  const hasItems = feed.length > 0 || highlights.length > 0;
  useEffect(() => {
    if (!hasItems) return;
    const timer = window.setInterval(() => {
      const now = Date.now();
      setClock(now);
      setHighlights((list) => {
        const kept = merge_highlights(list, [], now);
        return kept.length === list.length ? list : kept;
      });
      setFeed((list) => {
        const kept = prune_feed(list, now);
        return kept.length === list.length ? list : kept;
      });
    }, REFRESH_EVERY_MS);
    return () => window.clearInterval(timer);
  }, [hasItems]);

  // Connecting gives up after a minute without a connection.
  const waiting = status.connecting && !status.connected;
  useEffect(() => {
    if (!waiting) return;
    const timer = window.setTimeout(() => {
      invoke("disconnect_live").catch(() => {});
      setNotice(connection_failed_text());
      setStatus((s) => ({ ...s, connecting: false, connected: false }));
    }, CONNECT_TIMEOUT_MS);
    return () => window.clearTimeout(timer);
  }, [waiting, setStatus]);

  // Presence while connected: at once, then every 30 s; restarts when the game changes.
  useEffect(() => {
    if (!status.connected) return;
    let alive = true;
    const ask = () => {
      invoke<unknown>("live_presence", { gameId: activeGame })
        .then((active) => {
          if (alive && active === false) setStatus((s) => ({ ...s, connected: false, connecting: false }));
        })
        .catch(() => {});
    };
    ask();
    const timer = window.setInterval(ask, PRESENCE_EVERY_MS);
    return () => {
      alive = false;
      window.clearInterval(timer);
    };
  }, [status.connected, activeGame, setStatus]);

  const connect = useCallback(() => {
    resetFeed();
    const typed = usernameRef.current;
    setStatus((s) => ({ ...s, connecting: true, connected: false, username: typed.trim() || null, lastError: null }));
    (async () => {
      const stored = await store_get<unknown>(STORE_KEYS.provider, "eulerstream");
      const provider = typeof stored === "string" && stored ? stored : "eulerstream";
      try {
        await invoke("connect_live", { username: typed.trim(), provider, gameId: gameRef.current });
      } catch (err) {
        log_command_error("connect_live", err);
        setNotice(live_error_text(err, connection_failed_text()));
        setStatus((s) => ({ ...s, connecting: false }));
      }
    })();
  }, [resetFeed, setStatus]);

  const disconnect = useCallback(() => {
    invoke("disconnect_live")
      .then(() => {
        resetFeed();
        setStatus(INITIAL_LIVE_STATUS);
      })
      .catch((err) => log_command_error("disconnect_live", err));
  }, [resetFeed, setStatus]);

  const toggleType = useCallback((type: string) => {
    setShownTypes((set) => {
      const next = new Set(set);
      if (next.has(type)) next.delete(type);
      else next.add(type);
      return next;
    });
  }, []);

  return useMemo(
    () => ({ feed, highlights, counters, panel, clientCount, notice, search, setSearch, shownTypes, toggleType, clock, connect, disconnect }),
    [feed, highlights, counters, panel, clientCount, notice, search, shownTypes, toggleType, clock, connect, disconnect],
  );
}
