// Events by name: those the native side sends, those the pages send each
// other, and the shell's window events, each with its payload type. Views
// subscribe through `subscribe`, whose dispose function also works before
// the subscription is confirmed, so no handler outlives its view.
import { useEffect, useRef } from "preact/hooks";

import type { MediaItem } from "../media/media-model";
import type { RecentHistoryEntry } from "../media/recent-history";
import { emitTo, listen } from "../shell/transport";
import type { LocalScanProgress } from "./local-bridge";
import type { PlaybackWindowMedia } from "./shell-bridge";

export interface NativeEvents {
  "local:scan-progress": LocalScanProgress;
  "zoziveded:open-arguments": string[];
  "zoziveded:playback-window-media-updated": PlaybackWindowMedia;
}

export type PlaybackControlAction = "play" | "toggle" | "seek" | "loop" | "restore";

export interface MusicMediaUpdate {
  title?: string;
  poster?: string;
  posterOrigin?: string;
  path?: string;
  cloudFileName?: string;
  musicFileId?: string;
  musicArtist?: string;
  musicAlbum?: string;
}

// Events between the main window and its playback windows.
export interface PageEvents {
  "zoziveded:recent-updated": RecentHistoryEntry;
  "zoziveded:playback-state": { media: MediaItem; playing: boolean; currentTime: number; duration: number };
  "zoziveded:playback-control": { action: PlaybackControlAction; value?: number };
  "zoziveded:playback-progress-flush-request": { requestId: string };
  "zoziveded:playback-progress-flushed": { requestId: string };
  "zoziveded:music-playback-window": { mode: "mini" | "closed" };
  "zoziveded:music-media-updated": { fileId: string; update: MusicMediaUpdate };
  "zoziveded:music-cover-updated": { fileId: string; url: string };
  "zoziveded:music-library-updated": { reason: "featured" | "rename" };
}

// Files dropped on a window, sent by the shell to the window's own page.
// (Close requests and size changes are shell/window-events.ts's.)
export interface WindowEvents {
  "zoz://drag-drop": { type: "drop"; paths: string[] };
}

export type EventMap = NativeEvents & PageEvents & WindowEvents;
export type EventName = keyof EventMap;

export function subscribe<K extends EventName>(name: K, handler: (payload: EventMap[K]) => void): () => void {
  let disposed = false;
  let unlisten: (() => void) | undefined;
  listen<EventMap[K]>(name, (event) => {
    if (!disposed) handler(event.payload);
  }).then(
    (stop) => {
      if (disposed) stop();
      else unlisten = stop;
    },
    () => {},
  );
  return () => {
    disposed = true;
    unlisten?.();
  };
}

// Resolves once the handler receives events.
export async function subscribeConfirmed<K extends EventName>(
  name: K,
  handler: (payload: EventMap[K]) => void,
): Promise<() => void> {
  const stop = await listen<EventMap[K]>(name, (event) => handler(event.payload));
  return stop;
}

// Sends a page-to-page event to the page of one window.
export function sendToWindow<K extends keyof PageEvents>(label: string, name: K, payload: PageEvents[K]): Promise<void> {
  return emitTo(label, name, payload);
}

// Subscribes while the component is shown; the latest handler is used.
export function useEvent<K extends EventName>(
  name: K,
  handler: (payload: EventMap[K]) => void,
  enabled = true,
): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled) return undefined;
    return subscribe(name, (payload) => latest.current(payload));
  }, [name, enabled]);
}
