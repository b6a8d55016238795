// Library entries as media records: local ones by path, cloud ones by pick
// code, with the play list of the entries of the same source and folder
// (or the queue the caller gives).
import { mediaKindOfName } from "../media/file-kinds";
import { type MediaItem, type RecentHistoryEntry, cloudSrc, folderOf, placeholderPoster, sortPlaylist } from "../media/media-model";
import { mediaSource, sameSource } from "../media/media-source";
import { recordedPosition } from "../media/storage";
import { convertFileSrc } from "../shell/transport";
import type { LibraryEntry } from "./library-commands";

const text = (value: unknown) => (typeof value === "string" ? value : "");

// The folder key that joins an entry to its play list.
export function libraryPlayGroupKey(entry: LibraryEntry): string {
  const directory = text(entry.directory).trim().toLowerCase();
  if (entry.sourceType === "cloudqel") {
    return text(entry.cloudParentId)
      ? `cloud:${entry.sourceId}:${entry.cloudParentId}`
      : `cloud:${entry.sourceId}:path:${directory}`;
  }
  const folder = text(entry.sourcePath) ? folderOf(entry.sourcePath!) : null;
  return `local:${entry.sourceId}:${folder !== null ? `local:${folder}` : directory}`;
}

export function libraryEntryRecord(entry: LibraryEntry, recent: RecentHistoryEntry[]): MediaItem | null {
  const kind = mediaKindOfName(entry.fileName);
  const artwork = text(entry.backdropUrl) || text(entry.posterUrl) || text(entry.thumbnail);
  const directory = text(entry.directory);
  if (entry.sourceType === "cloudqel") {
    const pickCode = text(entry.pickCode);
    if (!pickCode) return null;
    const own = recent.find((item) => item.cloudPickCode === pickCode);
    const item: MediaItem = {
      title: entry.fileName,
      kind,
      src: cloudSrc(pickCode),
      poster: artwork || placeholderPoster(kind),
      posterOrigin: artwork ? "remote" : "fallback",
      source: `QelLumo / ${directory}`,
      cloudPickCode: pickCode,
      cloudFileName: entry.fileName,
      seriesTitle: directory,
      position: recordedPosition(own?.position),
      duration: own?.duration ?? 0,
    };
    if (text(entry.cloudParentId)) {
      item.cloudParentId = entry.cloudParentId!;
      item.seriesKey = `cloud:${entry.cloudParentId}`;
    }
    if (kind === "音乐") item.musicFileId = pickCode;
    return item;
  }
  const path = text(entry.sourcePath);
  if (!path) return null;
  const own = recent.find((item) => item.path === path);
  const folder = folderOf(path);
  const item: MediaItem = {
    title: entry.fileName,
    kind,
    src: convertFileSrc(path),
    poster: artwork || placeholderPoster(kind),
    posterOrigin: artwork ? "metadata" : "fallback",
    source: `本地文件 / ${directory}`,
    path,
    seriesTitle: directory,
    position: recordedPosition(own?.position),
    duration: own?.duration ?? 0,
  };
  if (folder !== null) item.seriesKey = `local:${folder}`;
  if (kind === "音乐") item.musicFileId = `local:${path}`;
  return item;
}

export interface LibraryPlay {
  media: MediaItem | null;
  playlist: MediaItem[];
  missing: string;
}

// What playing `entry` opens, from the freshest entries the window holds.
export function planLibraryPlay(
  chosen: LibraryEntry,
  queue: LibraryEntry[],
  entries: LibraryEntry[],
  recent: RecentHistoryEntry[],
): LibraryPlay {
  const fresh = (item: LibraryEntry) => entries.find((other) => other.id === item.id) ?? item;
  const entry = fresh(chosen);
  const key = libraryPlayGroupKey(entry);
  const candidates =
    queue.length > 0
      ? queue.map(fresh)
      : entries.filter(
          (item) => item.sourceType === entry.sourceType && item.sourceId === entry.sourceId && libraryPlayGroupKey(item) === key,
        );
  const records = candidates.map((item) => libraryEntryRecord(item, recent)).filter((item): item is MediaItem => item !== null);
  const playlist = sortPlaylist(records);
  const own = libraryEntryRecord(entry, recent);
  const media = own
    ? (playlist.find((item) => sameSource(mediaSource(item), mediaSource(own))) ?? own)
    : null;
  return {
    media,
    playlist: media && !playlist.includes(media) ? [...playlist, media] : playlist,
    missing: entry.sourceType === "cloudqel" ? "该云端影片没有可用的播放标识" : "该本地影片已经不可用",
  };
}
