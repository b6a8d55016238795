// A cloud listing item as a media record, with the play position the
// recent list holds for it, and what opening one from the cloud page plays.
import { isPlayableName, mediaKindOfName } from "../media/file-kinds";
import {
  type MediaItem,
  type RecentHistoryEntry,
  cloudSrc,
  fileNameOf,
  folderNameOf,
  isPlaceholderPoster,
  placeholderPoster,
} from "../media/media-model";
import type { CloudFileItem } from "./cloud-commands";

export function cloudItemRecord(item: CloudFileItem, recent: RecentHistoryEntry[]): MediaItem {
  const kind = mediaKindOfName(item.name);
  const pickCode = item.pickCode ?? "";
  const folderName = item.path ? folderNameOf(item.path) ?? fileNameOf(item.path) : null;
  const thumbnail = item.thumbnail ?? "";
  const record: MediaItem = {
    title: item.name,
    kind,
    source: "QelLumo",
    src: cloudSrc(pickCode),
    cloudPickCode: pickCode,
    cloudFileName: item.name,
    seriesTitle: folderName || "云端播放列表",
    privacyMode: item.isHidden === true,
    poster: thumbnail && !isPlaceholderPoster(thumbnail) ? thumbnail : placeholderPoster(kind),
    posterOrigin: thumbnail && !isPlaceholderPoster(thumbnail) ? "remote" : "fallback",
  };
  if (item.parentId) {
    record.cloudParentId = item.parentId;
    record.seriesKey = `cloud:${item.parentId}`;
  }
  if (kind === "音乐") record.musicFileId = item.id || pickCode;
  if (!item.isHidden) {
    const entry = recent.find((candidate) => candidate.cloudPickCode === pickCode);
    record.position = entry?.position ?? 0;
    record.duration = entry?.duration ?? 0;
  }
  return record;
}

export type CloudOpening =
  | { failure: string }
  | {
      media: MediaItem;
      playlist: MediaItem[];
      // A hidden item: the recent entries of this pick code are removed
      // and it plays alone, leaving no trace in the recent list.
      forgetPickCode?: string;
    };

// Opening a file of the cloud page with the items it shows: a hidden item
// plays alone; any other plays with the shown files of its folder that are
// not hidden and can be played.
export function cloudOpening(item: CloudFileItem, visible: CloudFileItem[], recent: RecentHistoryEntry[]): CloudOpening | null {
  if (item.itemType !== "file" || !isPlayableName(item.name)) return null;
  const pickCode = item.pickCode?.trim();
  if (!pickCode) return { failure: "该云端文件没有可用的播放标识" };
  const media = cloudItemRecord(item, recent);
  if (item.isHidden) return { media, playlist: [media], forgetPickCode: item.pickCode ?? undefined };
  const playlist = visible
    .filter(
      (shown) =>
        !shown.isHidden &&
        shown.itemType === "file" &&
        Boolean(shown.pickCode?.trim()) &&
        isPlayableName(shown.name) &&
        (shown.parentId ?? "") === (item.parentId ?? ""),
    )
    .map((shown) => cloudItemRecord(shown, recent));
  return { media, playlist };
}
