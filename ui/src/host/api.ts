// The pages' way to the host: named commands, named events and the current window. Everything goes
// through the low-level bridge; nothing here talks to a service directly.
import { currentWindow, invoke as bridgeInvoke, listen as bridgeListen, type ListenOptions, type UnlistenFn } from "./bridge";

export type { ListenOptions, UnlistenFn };
export type HostEnvelope<T> = { event: string; payload: T };

/** Sends one named command with one JSON object of arguments; settles once with its answer or error. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridgeInvoke<T>(cmd, args);
}

/**
 * Subscribes to a host event; settles with the function that ends the subscription once the host has
 * accepted it (a refused subscription is tried again until then, or until `options.signal` aborts).
 */
export function listen<T = unknown>(
  event: string,
  handler: (envelope: HostEnvelope<T>) => void,
  options?: ListenOptions,
): Promise<UnlistenFn> {
  return bridgeListen<T>(
    event,
    (envelope) => {
      handler({ event: envelope.event, payload: (envelope.payload ?? null) as T });
    },
    options,
  );
}

/**
 * Subscribes for the life of a component: the returned cleanup stops a subscription still being
 * tried, or waits for it and then ends it, so a component removed before the host answered still
 * unsubscribes.
 */
export function subscribe<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  let ended = false;
  const stop = new AbortController();
  const pending = listen<T>(
    event,
    (envelope) => {
      if (!ended) handler(envelope.payload);
    },
    { signal: stop.signal },
  );
  return () => {
    ended = true;
    stop.abort();
    pending.then((unlisten) => unlisten()).catch(() => {});
  };
}

export function set_window_title(title: string): Promise<void> {
  return currentWindow.setTitle(title);
}

export function show_window(): Promise<void> {
  return currentWindow.show();
}
