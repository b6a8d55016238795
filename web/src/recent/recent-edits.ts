// The recent-list entries that playing makes: recorded progress,
// favourites of media records, and the favourite and watched marks of
// local catalogue entries.
import type { MediaKind } from "../media/file-kinds";
import {
  MUSIC_UPDATE_FIELDS,
  type MediaItem,
  type MusicMediaUpdate,
  type RecentHistoryEntry,
  isPlaceholderPoster,
  mediaIdentity,
  placeholderPoster,
} from "../media/media-model";
import { isFileSource, mediaSource } from "../media/media-source";
import { RECENT_LIMIT } from "./recent-history";

const CARRIED = [
  "path",
  "cloudPickCode",
  "cloudFileName",
  "cloudParentId",
  "musicFileId",
  "musicArtist",
  "musicAlbum",
  "musicLyric",
  "musicLyricSource",
  "seriesKey",
  "seriesTitle",
] as const;

function carriedFields(media: MediaItem, withCollection: boolean): Partial<RecentHistoryEntry> {
  const fields: Partial<RecentHistoryEntry> = {};
  for (const key of CARRIED) if (typeof media[key] === "string") fields[key] = media[key];
  if (withCollection) {
    if (media.musicCollectionType) fields.musicCollectionType = media.musicCollectionType;
    if (typeof media.musicCollectionId === "number") fields.musicCollectionId = media.musicCollectionId;
    if (media.musicCollectionTitle) fields.musicCollectionTitle = media.musicCollectionTitle;
  }
  return fields;
}

export function findRecent(recent: RecentHistoryEntry[], media: Partial<MediaItem>): RecentHistoryEntry | undefined {
  const key = mediaIdentity(media as MediaItem);
  return recent.find((entry) => mediaIdentity(entry) === key);
}

// The entry recorded for a position, or none for media in privacy mode or
// without a path and a pick code.
export function progressEntry(
  media: MediaItem,
  position: number,
  duration: number,
  recent: RecentHistoryEntry[],
  recordPosition: boolean,
  now: number,
): RecentHistoryEntry | null {
  if (media.privacyMode || !isFileSource(mediaSource(media))) return null;
  const stored = findRecent(recent, media);
  const ownPoster = media.poster ?? "";
  const usePrevious = isPlaceholderPoster(ownPoster) && stored;
  const entry: RecentHistoryEntry = {
    title: media.title,
    kind: media.kind,
    source: media.source ?? "",
    ...carriedFields(media, true),
    poster: usePrevious ? stored.poster : ownPoster || placeholderPoster(media.kind),
    posterOrigin: usePrevious ? (stored.posterOrigin ?? "fallback") : (media.posterOrigin ?? "video-frame"),
    position: recordPosition && Number.isFinite(position) && position > 0 ? position : 0,
    duration: Number.isFinite(duration) && duration > 0 ? duration : 0,
    updatedAt: now,
    played: true,
  };
  if (stored?.favorite !== undefined) entry.favorite = stored.favorite;
  if (stored?.favoriteUpdatedAt !== undefined) entry.favoriteUpdatedAt = stored.favoriteUpdatedAt;
  return entry;
}

// Whether a cloud report marks the end: a video with a known duration at
// most 5 s before its end.
export function isWatchEnd(media: MediaItem, position: number, duration: number): boolean {
  return media.kind === "视频" && duration > 0 && position >= duration - 5;
}

// The entries that set the favourite flag of media records. A record
// without an entry gets one only when it is music with a file id.
export function favouriteEntries(
  medias: MediaItem[],
  favorite: boolean,
  recent: RecentHistoryEntry[],
  now: number,
): RecentHistoryEntry[] {
  const entries: RecentHistoryEntry[] = [];
  for (const media of medias) {
    const stored = findRecent(recent, media);
    if (!stored && !(media.kind === "音乐" && media.musicFileId)) continue;
    const placeholder = isPlaceholderPoster(media.poster);
    const entry: RecentHistoryEntry = {
      title: media.title,
      kind: media.kind,
      source: media.source ?? "",
      ...carriedFields(media, false),
      poster: placeholder && stored ? stored.poster : media.poster || placeholderPoster(media.kind),
      posterOrigin: placeholder
        ? (stored?.posterOrigin ?? media.posterOrigin ?? "fallback")
        : (media.posterOrigin ?? "remote"),
      position: stored ? (stored.position ?? 0) : (media.position ?? 0),
      duration: stored ? (stored.duration ?? 0) : (media.duration ?? 0),
      updatedAt: stored?.updatedAt ?? 0,
      played: stored?.played ?? false,
      favorite,
    };
    const time = favorite ? now : stored?.favoriteUpdatedAt;
    if (time !== undefined) entry.favoriteUpdatedAt = time;
    entries.push(entry);
  }
  return entries;
}

export interface LocalMarkTarget {
  path: string;
  fileName: string;
  kind: MediaKind;
  sourceName: string;
}

export interface LocalMark {
  favorite?: boolean;
  watched?: boolean;
}

// The recent list after a mark on a local catalogue entry, or none when
// the mark changes nothing.
export function applyLocalMark(
  recent: RecentHistoryEntry[],
  target: LocalMarkTarget,
  mark: LocalMark,
  now: number,
): RecentHistoryEntry[] | null {
  const stored = recent.find((entry) => entry.path === target.path);
  if (!stored && mark.favorite !== undefined) return null;
  if (!stored && mark.watched === false) return null;
  let position = stored?.position ?? 0;
  let duration = stored?.duration ?? 0;
  if (mark.watched === true) {
    const length = Math.max(duration, 1);
    position = length;
    duration = length;
  } else if (mark.watched === false) {
    position = 0;
  }
  const entry: RecentHistoryEntry = {
    title: target.fileName,
    kind: target.kind,
    source: `本地文件 / ${target.sourceName}`,
    poster: stored?.poster ?? placeholderPoster(target.kind),
    posterOrigin: stored?.posterOrigin ?? "fallback",
    path: target.path,
    position,
    duration,
    updatedAt: stored?.updatedAt ?? 0,
    played: stored?.played ?? false,
  };
  const favorite = mark.favorite ?? stored?.favorite;
  if (favorite !== undefined) entry.favorite = favorite;
  const favoriteTime = mark.favorite === true ? now : stored?.favoriteUpdatedAt;
  if (favoriteTime !== undefined) entry.favoriteUpdatedAt = favoriteTime;
  return [entry, ...recent.filter((item) => item.path !== target.path)].slice(0, RECENT_LIMIT);
}

// A track's changed metadata on a media record: every field of the update
// for the record with that file id.
export function updateMusicMedia<T extends Partial<MediaItem>>(item: T, fileId: string, update: MusicMediaUpdate): T {
  return item.musicFileId === fileId ? { ...item, ...update } : item;
}

// The same change on the recent entries of that file id, limited to the
// fields an entry keeps.
export function updateMusicEntries(
  recent: RecentHistoryEntry[],
  fileId: string,
  update: MusicMediaUpdate,
): RecentHistoryEntry[] | null {
  if (!recent.some((entry) => entry.musicFileId === fileId)) return null;
  return recent.map((entry) => {
    if (entry.musicFileId !== fileId) return entry;
    const next = { ...entry };
    for (const key of MUSIC_UPDATE_FIELDS) {
      const value = update[key];
      if (typeof value === "string") next[key] = value;
    }
    return next;
  });
}
