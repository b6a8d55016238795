// What the local media page shows of the catalogue: filtering, searching,
// sorting, watched marks and progress from the recent list, the playlist of
// an entry, and its texts.
import { formatDay } from "../media/format";
import {
  type MediaItem,
  type RecentHistoryEntry,
  compareTitles,
  folderNameOf,
  folderOf,
  placeholderPoster,
  sortPlaylist,
} from "../media/media-model";
import { convertFileSrc } from "../shell/transport";
import type { LocalCatalog, LocalMediaEntry, LocalSource } from "./local-commands";

export type TypeFilter = "all" | "video" | "audio" | "unplayed";
export type LocalSort = "recent" | "modified" | "name" | "size";

export const PLAYLIST_LIMIT = 120;

export const TYPE_FILTERS: { value: TypeFilter; label: string }[] = [
  { value: "all", label: "全部" },
  { value: "video", label: "视频" },
  { value: "audio", label: "音乐" },
  { value: "unplayed", label: "未播放" },
];

export const SECTION_TITLES: Record<TypeFilter, string> = {
  all: "全部媒体",
  video: "视频",
  audio: "音乐",
  unplayed: "未播放",
};

export const SORTS: { value: LocalSort; label: string }[] = [
  { value: "recent", label: "最近播放" },
  { value: "modified", label: "最近修改" },
  { value: "name", label: "文件名" },
  { value: "size", label: "文件大小" },
];

export function missingSource(id: string): LocalSource {
  return { id, name: "本地目录", root: "", addedAt: 0, scanState: "ready", scanError: null, lastScanAt: null, itemCount: 0 };
}

export function sourceOf(catalog: LocalCatalog, entry: LocalMediaEntry): LocalSource {
  return catalog.sources.find((source) => source.id === entry.sourceId) ?? missingSource(entry.sourceId);
}

export function recentByPath(recent: RecentHistoryEntry[]): Map<string, RecentHistoryEntry> {
  const map = new Map<string, RecentHistoryEntry>();
  for (const entry of recent) if (entry.path && !map.has(entry.path)) map.set(entry.path, entry);
  return map;
}

export function isWatched(recent: RecentHistoryEntry | undefined): boolean {
  return !!recent && (recent.duration ?? 0) > 0 && (recent.position ?? 0) >= 0.95 * (recent.duration ?? 0);
}

export function progressOf(recent: RecentHistoryEntry | undefined): number {
  const duration = recent?.duration ?? 0;
  return duration > 0 ? Math.min(1, (recent?.position ?? 0) / duration) : 0;
}

export interface LocalView {
  sourceFilter: string;
  typeFilter: TypeFilter;
  sort: LocalSort;
  search: string;
}

export function shownEntries(catalog: LocalCatalog, recent: Map<string, RecentHistoryEntry>, view: LocalView): LocalMediaEntry[] {
  const query = view.search.trim().toLowerCase();
  const shown = catalog.entries.filter((entry) => {
    if (!entry.isAvailable) return false;
    if (view.sourceFilter !== "all" && entry.sourceId !== view.sourceFilter) return false;
    if (view.typeFilter === "video" && entry.mediaType !== "video") return false;
    if (view.typeFilter === "audio" && entry.mediaType !== "audio") return false;
    if (view.typeFilter === "unplayed") {
      const played = recent.get(entry.path);
      if (played && (played.position ?? 0) !== 0) return false;
    }
    if (query && !`${entry.fileName} ${entry.relativePath}`.toLowerCase().includes(query)) return false;
    return true;
  });
  const indexed = shown.map((entry, index) => ({ entry, index }));
  const byIndex = (a: { index: number }, b: { index: number }) => a.index - b.index;
  const compare: Record<LocalSort, (a: { entry: LocalMediaEntry; index: number }, b: { entry: LocalMediaEntry; index: number }) => number> = {
    name: (a, b) => compareTitles(a.entry.fileName, b.entry.fileName) || byIndex(a, b),
    size: (a, b) => b.entry.size - a.entry.size || byIndex(a, b),
    modified: (a, b) => b.entry.modifiedAt - a.entry.modifiedAt || byIndex(a, b),
    recent: (a, b) => {
      const rank = (item: { entry: LocalMediaEntry }) => {
        const played = recent.get(item.entry.path);
        if (!played) return 1;
        return played.updatedAt !== 0 ? 0 : 2;
      };
      const ra = rank(a);
      const rb = rank(b);
      if (ra !== rb) return ra - rb;
      if (ra === 0) return recent.get(b.entry.path)!.updatedAt - recent.get(a.entry.path)!.updatedAt || byIndex(a, b);
      return b.entry.modifiedAt - a.entry.modifiedAt || byIndex(a, b);
    },
  };
  return indexed.sort(compare[view.sort]).map(({ entry }) => entry);
}

export function entryRecord(entry: LocalMediaEntry, source: LocalSource, recent: RecentHistoryEntry | undefined): MediaItem {
  const kind = entry.mediaType === "audio" ? "音乐" : "视频";
  const folder = folderOf(entry.path);
  const item: MediaItem = {
    title: entry.fileName,
    kind,
    source: `本地文件 / ${source.name}`,
    path: entry.path,
    src: convertFileSrc(entry.path),
    poster: placeholderPoster(kind),
    posterOrigin: "fallback",
    seriesTitle: folderNameOf(entry.path) ?? "本地播放列表",
    position: recent?.position ?? 0,
  };
  if (folder !== null) item.seriesKey = `local:${folder}`;
  return item;
}

// The records of the first 120 shown entries that lie in the entry's folder.
export function entryPlaylist(
  entry: LocalMediaEntry,
  shown: LocalMediaEntry[],
  catalog: LocalCatalog,
  recent: Map<string, RecentHistoryEntry>,
): MediaItem[] {
  const records = sortPlaylist(
    shown.slice(0, PLAYLIST_LIMIT).map((item) => entryRecord(item, sourceOf(catalog, item), recent.get(item.path))),
  );
  const folder = folderOf(entry.path);
  if (folder === null) return records;
  return records.filter((record) => folderOf(record.path ?? "") === folder);
}

export function scanDate(source: LocalSource): string {
  return source.lastScanAt ? formatDay(source.lastScanAt) : "尚未扫描";
}

export function sourceStateText(source: LocalSource): string {
  if (source.scanState === "ready") return "已扫描";
  if (source.scanState === "error") return "扫描失败";
  return "等待扫描";
}

export function managerStateText(source: LocalSource): string {
  if (source.scanState === "ready") return `已扫描 · ${scanDate(source)}`;
  if (source.scanState === "error") return "扫描失败";
  if (source.scanState === "running") return "扫描中";
  return "等待扫描";
}

// Every failure of the page: the message, else the action's fallback; a
// message that names invoke means the page runs outside the desktop shell.
export function localErrorText(message: string): string {
  return /invoke/i.test(message) ? "本地媒体索引需要在 Qel 播放器客户端中打开" : message;
}
