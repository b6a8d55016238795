// The recent-list changes a window makes as it plays: each entry is merged
// into the window's list, saved with the native upsert and reported to the
// other window.
import { reportQelPlaybackHistory } from "../cloud/cloud-commands";
import { sendToWindow } from "../events/events";
import { cachePosterData } from "../media/media-commands";
import { type MediaItem, type RecentHistoryEntry, mediaIdentity } from "../media/media-model";
import { cloudSourceOf, isFileSource, mediaSource } from "../media/media-source";
import { readHistoryPreferences } from "../media/storage";
import { upsertRecentHistory } from "./recent-commands";
import { favouriteEntries, findRecent, isWatchEnd, progressEntry } from "./recent-edits";
import type { RecentStore } from "./recent-store";

export interface RecentActionsHost {
  store: RecentStore;
  // The window the changes are reported to: "main" from a playback window,
  // the window in use from the main window.
  otherWindow(): string | null;
}

async function save(entry: RecentHistoryEntry): Promise<void> {
  try {
    await upsertRecentHistory(entry);
  } catch (error) {
    console.error("最近播放记录保存失败", error);
  }
}

function report(host: RecentActionsHost, entry: RecentHistoryEntry): Promise<void> {
  const target = host.otherWindow();
  return target ? sendToWindow(target, "zoziveded:recent-updated", entry).catch(() => {}) : Promise.resolve();
}

export async function recordProgress(host: RecentActionsHost, media: MediaItem, position: number, duration: number): Promise<void> {
  const { recordPosition } = readHistoryPreferences();
  const entry = progressEntry(media, position, duration, host.store.entries, recordPosition, Date.now());
  if (!entry) return;
  host.store.merge(entry);
  const cloud = cloudSourceOf(media);
  if (cloud && recordPosition) {
    void reportQelPlaybackHistory(
      cloud.pickCode,
      media.kind,
      Math.max(0, Math.floor(position)),
      isWatchEnd(media, position, duration),
    ).catch(() => {});
  }
  await Promise.all([save(entry), report(host, entry)]);
}

export async function setFavourites(host: RecentActionsHost, medias: MediaItem[], favorite: boolean): Promise<void> {
  const entries = favouriteEntries(medias, favorite, host.store.entries, Date.now());
  for (const entry of entries) host.store.merge(entry);
  for (const entry of entries) {
    await save(entry);
    void report(host, entry);
  }
}

// A poster the player found for a media: a data picture is stored in the
// poster cache first; the entry of the media takes it. Settles once the
// other window has been told.
export async function posterResolved(
  host: RecentActionsHost,
  media: MediaItem,
  poster: string,
  origin = "video-frame",
  sendToOther = true,
): Promise<{ poster: string; origin: string } | null> {
  if (!isFileSource(mediaSource(media))) return null;
  let stored = poster;
  if (poster.startsWith("data:image/")) {
    try {
      stored = (await cachePosterData(poster)) ?? poster;
    } catch {
      // The data address stays.
    }
  }
  const entry = findRecent(host.store.entries, media);
  if (entry) {
    const updated: RecentHistoryEntry = { ...entry, poster: stored, posterOrigin: origin };
    host.store.replace(host.store.entries.map((item) => (mediaIdentity(item) === mediaIdentity(entry) ? updated : item)));
    if (sendToOther && origin !== "local-native") await report(host, updated);
  }
  return { poster: stored, origin };
}
