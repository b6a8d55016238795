// Events by name: those the native side sends, those the pages send each
// other, and the shell's window events, each with its payload type. Views
// subscribe through `subscribe`, whose dispose function also works before
// the subscription is confirmed, so no handler outlives its view.
import { useEffect, useRef } from "preact/hooks";

import type { LibraryEntry } from "../media/library-records";
import type { MediaItem, MusicMediaUpdate, PlaybackWindowMedia, RecentHistoryEntry } from "../media/media-model";
import { emitTo, listen } from "../shell/transport";

// A scan of a local source on its way: sent while it runs and once at its end.
export interface LocalScanProgress {
  sourceId: string;
  state: "running" | "completed" | "error";
  scanned: number;
  currentPath: string | null;
  message: string | null;
}

// A subtitle download on its way: one event per piece of the file, then
// "saved" once it is stored.
export interface SubtitleDownloadProgress {
  requestId: string;
  downloadedBytes: number;
  // Unknown when the file's size was not announced.
  totalBytes: number | null;
  percent: number | null;
  state: "downloading" | "saved";
}

export type AiSubtitleProgressState =
  | "resolving"
  | "extracting"
  | "transcribing"
  | "translating"
  | "merging"
  | "completed"
  | "failed"
  | "cancelled";

// The payload of "ai-subtitle-progress".
export interface AiSubtitleProgress {
  requestId: string;
  state: AiSubtitleProgressState;
  message: string;
  windowStart: number;
  windowEnd: number;
}

// A scan of a video library source: sent while it runs and once at its end.
export interface LibraryScanProgress {
  sourceId: string;
  sourceName: string;
  state: "running" | "completed" | "error" | string;
  directoriesVisited: number;
  directoriesQueued: number;
  mediaFound: number;
  currentDirectory: string | null;
  message: string | null;
}

// The TMDB matching of a source: one event per file, with the entry as it
// now stands, and one at its end.
export interface LibraryScrapeProgress {
  sourceId: string;
  sourceName: string;
  state: "running" | "completed" | "cancelled" | "error" | string;
  total: number;
  completed: number;
  matched: number;
  failed: number;
  currentFile: string | null;
  entry: LibraryEntry | null;
  message: string | null;
}

// The steps of re-matching one library entry.
export interface LibraryRematchProgress {
  entryId: string;
  state: string;
  step: number;
  totalSteps: number;
  message: string | null;
}

// The music scan on its way: "collect" while it walks, then "done" or
// "cancelled".
export interface MusicScanProgress {
  phase: "collect" | "done" | "cancelled" | string;
  current: number;
  total?: number | null;
  label?: string;
}

export interface NativeEvents {
  "local:scan-progress": LocalScanProgress;
  "subtitle-download-progress": SubtitleDownloadProgress;
  "ai-subtitle-progress": AiSubtitleProgress;
  "library:scan-progress": LibraryScanProgress;
  "library:scrape-progress": LibraryScrapeProgress;
  "library:rematch-progress": LibraryRematchProgress;
  "music://scan-progress": MusicScanProgress;
  "zoziveded:open-arguments": string[];
  // Launch arguments or dropped files refused because their names are no text.
  "zoziveded:open-arguments-refused": { inputs: string[]; message: string };
  "zoziveded:playback-window-media-updated": PlaybackWindowMedia;
}

export type PlaybackControlAction = "play" | "toggle" | "seek" | "loop" | "restore";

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
