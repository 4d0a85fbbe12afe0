// The page's side of the host bridge. The host injects its bridge script into the top frame of the
// app's own origin, in an isolated script world; page and bridge talk through DOM CustomEvents on
// `document`, which a cross-origin frame cannot reach. Details are JSON texts so nothing crosses the
// worlds but strings.
//
//   page -> bridge  "brimo:invoke"  {"id": n, "cmd": name, "args": {...}}
//   bridge -> page  "brimo:reply"   {"id": n, "ok": true, "value": any} | {"id": n, "ok": false, "error": text}
//   bridge -> page  "brimo:events"  [{"event": name, "payload": any}, ...]   (batched, in emit order)
//
// Event subscriptions go through the gated commands "plugin:event|listen" / "plugin:event|unlisten";
// the window calls through "plugin:window|set_title" and "plugin:window|show".

type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void };
type Handler = (envelope: { event: string; payload: unknown }) => void;

// One host subscription per event, shared by the event's handlers. A refused subscription is tried
// again after a pause that doubles up to a limit, until the host accepts it or its last handler is
// dropped; the record stays while a request is on its way, so its answer is never lost.
interface Subscription {
  readonly handlers: Set<Handler>;
  readonly waiters: Set<() => void>;
  subscribed: boolean;
  requesting: boolean;
  failures: number;
  timer: ReturnType<typeof setTimeout> | null;
}

export const LISTEN_RETRY_FIRST_MS = 500;
export const LISTEN_RETRY_MAX_MS = 30_000;

/** The pause before the next subscription request after `failures` refused ones (1 or more). */
export function listen_retry_delay_ms(failures: number): number {
  return Math.min(LISTEN_RETRY_MAX_MS, LISTEN_RETRY_FIRST_MS * 2 ** Math.min(failures - 1, 16));
}

let nextId = 1;
const pending = new Map<number, Pending>();
const subscriptions = new Map<string, Subscription>();
let installed = false;

function install(): void {
  if (installed) return;
  installed = true;
  document.addEventListener("brimo:reply", (e) => {
    const detail = (e as CustomEvent<string>).detail;
    let msg: { id: number; ok: boolean; value?: unknown; error?: unknown };
    try {
      msg = JSON.parse(detail);
    } catch {
      return;
    }
    const p = pending.get(msg.id);
    if (!p) return;
    pending.delete(msg.id);
    if (msg.ok) p.resolve(msg.value ?? null);
    else p.reject(msg.error);
  });
  document.addEventListener("brimo:events", (e) => {
    const detail = (e as CustomEvent<string>).detail;
    let batch: Array<{ event: string; payload: unknown }>;
    try {
      batch = JSON.parse(detail);
    } catch {
      return;
    }
    for (const item of batch) {
      const sub = subscriptions.get(item.event);
      if (!sub) continue;
      for (const handler of [...sub.handlers]) {
        try {
          handler({ event: item.event, payload: item.payload });
        } catch (err) {
          console.error(err);
        }
      }
    }
  });
}

/** Invokes a host command; settles once with its JSON answer or its error text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  install();
  const id = nextId++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
    document.dispatchEvent(new CustomEvent("brimo:invoke", { detail: JSON.stringify({ id, cmd, args }) }));
  });
}

export type UnlistenFn = () => void;

export interface ListenOptions {
  /** Aborting drops the handler; a listen still waiting for the host then settles with a no-op. */
  signal?: AbortSignal;
}

function request_subscription(event: string, sub: Subscription): void {
  sub.timer = null;
  sub.requesting = true;
  invoke("plugin:event|listen", { event }).then(
    () => {
      sub.requesting = false;
      sub.failures = 0;
      if (sub.handlers.size === 0) {
        // Every handler left while the request was on its way.
        subscriptions.delete(event);
        invoke("plugin:event|unlisten", { event }).catch(() => {});
        return;
      }
      sub.subscribed = true;
      const waiters = [...sub.waiters];
      sub.waiters.clear();
      for (const settle of waiters) settle();
    },
    (err) => {
      sub.requesting = false;
      if (sub.handlers.size === 0) {
        subscriptions.delete(event);
        return;
      }
      sub.failures += 1;
      const delay = listen_retry_delay_ms(sub.failures);
      console.warn("listen " + event + ": refused, trying again in " + delay + " ms:", err);
      sub.timer = setTimeout(() => request_subscription(event, sub), delay);
    },
  );
}

function drop_handler(event: string, sub: Subscription, handler: Handler): void {
  if (!sub.handlers.delete(handler) || sub.handlers.size > 0) return;
  if (sub.timer !== null) {
    clearTimeout(sub.timer);
    sub.timer = null;
  }
  if (sub.requesting) return;  // the answer ends the record
  subscriptions.delete(event);
  if (sub.subscribed) invoke("plugin:event|unlisten", { event }).catch(() => {});
}

/**
 * Listens to a host event; the handler gets the envelope {event, payload}. Settles with the function
 * that ends the subscription once the host has accepted it, trying again while the host refuses.
 */
export function listen<T = unknown>(
  event: string,
  handler: (envelope: { event: string; payload: T }) => void,
  options: ListenOptions = {},
): Promise<UnlistenFn> {
  install();
  const { signal } = options;
  if (signal?.aborted) return Promise.resolve(() => {});
  let sub = subscriptions.get(event);
  if (!sub) {
    sub = { handlers: new Set(), waiters: new Set(), subscribed: false, requesting: false, failures: 0, timer: null };
    subscriptions.set(event, sub);
  }
  const record = sub;
  const h = handler as Handler;
  const unlisten: UnlistenFn = () => drop_handler(event, record, h);
  record.handlers.add(h);
  if (record.subscribed) return Promise.resolve(unlisten);
  return new Promise<UnlistenFn>((resolve) => {
    const settle = () => {
      signal?.removeEventListener("abort", abort);
      resolve(unlisten);
    };
    const abort = () => {
      record.waiters.delete(settle);
      unlisten();
      resolve(() => {});
    };
    record.waiters.add(settle);
    signal?.addEventListener("abort", abort, { once: true });
    if (!record.requesting && record.timer === null) request_subscription(event, record);
  });
}

export const currentWindow = {
  setTitle: (title: string) => invoke<void>("plugin:window|set_title", { title }),
  show: () => invoke<void>("plugin:window|show", {}),
};
