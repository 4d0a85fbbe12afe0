// The update component as the page drives it: `check` finds a newer version (or null), and
// `downloadAndInstall` fetches, verifies and installs it, reporting progress as "Started"
// {contentLength}, "Progress" {chunkLength} and "Finished". The host sends progress as the event
// "updater-progress" {rid, event, data} to the calling window; the call settles once the install
// has been handed over (the app then restarts into the new version).
import { invoke, listen } from "./api";

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: Record<string, never> };

export interface Update {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void>;
}

type UpdateRecord = Omit<Update, "downloadAndInstall">;
type ProgressPayload = { rid: number; event: DownloadEvent["event"]; data: unknown };

export async function check(): Promise<Update | null> {
  const found = await invoke<UpdateRecord | null>("plugin:updater|check");
  if (!found) return null;
  return {
    ...found,
    async downloadAndInstall(onEvent) {
      const stop = await listen<ProgressPayload>("updater-progress", ({ payload }) => {
        if (payload && payload.rid === found.rid) onEvent?.({ event: payload.event, data: payload.data } as DownloadEvent);
      });
      try {
        await invoke("plugin:updater|download_and_install", { rid: found.rid });
      } finally {
        stop();
      }
    },
  };
}
