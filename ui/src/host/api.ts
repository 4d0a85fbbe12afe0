// The pages' way to the host: named commands, named events and the current window. Everything goes
// through the low-level bridge; nothing here talks to a service directly.
import { currentWindow, invoke as bridgeInvoke, listen as bridgeListen, type UnlistenFn } from "./bridge";

export type { UnlistenFn };
export type HostEnvelope<T> = { event: string; payload: T };

/** Sends one named command with one JSON object of arguments; settles once with its answer or error. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridgeInvoke<T>(cmd, args);
}

/** Subscribes to a host event; settles with the function that ends the subscription. */
export function listen<T = unknown>(event: string, handler: (envelope: HostEnvelope<T>) => void): Promise<UnlistenFn> {
  return bridgeListen<T>(event, (envelope) => {
    handler({ event: envelope.event, payload: (envelope.payload ?? null) as T });
  });
}

/**
 * Subscribes for the life of a component: the returned cleanup waits for the subscription and then
 * ends it, so a component removed before the host answered still unsubscribes.
 */
export function subscribe<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  let ended = false;
  const pending = listen<T>(event, (envelope) => {
    if (!ended) handler(envelope.payload);
  });
  pending.catch((err) => console.error("listen " + event + ":", err));
  return () => {
    ended = true;
    pending.then((unlisten) => unlisten()).catch(() => {});
  };
}

export function set_window_title(title: string): Promise<void> {
  return currentWindow.setTitle(title);
}

export function show_window(): Promise<void> {
  return currentWindow.show();
}
