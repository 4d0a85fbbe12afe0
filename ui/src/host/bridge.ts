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

let nextId = 1;
const pending = new Map<number, Pending>();
const listeners = new Map<string, Set<(envelope: { event: string; payload: unknown }) => void>>();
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
      const set = listeners.get(item.event);
      if (!set) continue;
      for (const handler of [...set]) {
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

/** Listens to a host event; the handler gets the envelope {event, payload}. */
export async function listen<T = unknown>(
  event: string,
  handler: (envelope: { event: string; payload: T }) => void,
): Promise<UnlistenFn> {
  install();
  let set = listeners.get(event);
  const first = !set;
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const h = handler as (envelope: { event: string; payload: unknown }) => void;
  set.add(h);
  if (first) await invoke("plugin:event|listen", { event });
  return () => {
    const s = listeners.get(event);
    if (!s) return;
    s.delete(h);
    if (s.size === 0) {
      listeners.delete(event);
      invoke("plugin:event|unlisten", { event }).catch(() => {});
    }
  };
}

export const currentWindow = {
  setTitle: (title: string) => invoke<void>("plugin:window|set_title", { title }),
  show: () => invoke<void>("plugin:window|show", {}),
};
