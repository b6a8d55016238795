// Wrappers of the cloud media and cloud file commands with the page's
// short-lived answers: listings and qualities shared while in flight,
// thumbnails and play positions kept 300 s, and play-position reports
// throttled to one per 15 s. An account change empties all of them before
// the sign-in command is sent, and answers of requests sent before it are
// not stored.
import type { MediaKind } from "../media/file-kinds";
import { InFlight, TimedCache } from "../shell/inflight";
import { invoke } from "../shell/transport";
import { onCloudAccountChange } from "./account-commands";

export const CLOUD_ANSWER_TTL_MS = 300_000;
export const REPORT_INTERVAL_MS = 15_000;

export interface CloudFileItem {
  id: string;
  name: string;
  itemType: "file" | "folder";
  size?: number | null;
  parentId?: string | null;
  path?: string | null;
  updatedAt?: string | number | null;
  pickCode?: string | null;
  thumbnail?: string | null;
  isStarred?: boolean;
  isHidden?: boolean;
}

export interface CloudVideoQuality {
  id: string;
  label: string;
  width: number;
  height: number;
  isOrigin: boolean;
}
export interface CloudVideoQualityList {
  qualities: CloudVideoQuality[];
  defaultQualityId: string;
}

// The cloud's play position of a file.
export interface CloudPlaybackHistory {
  time?: number;
  thumb?: string | null;
  addTime?: number | null;
  [key: string]: unknown;
}

let generation = 0;
const listings = new InFlight<CloudFileItem[]>();
const listingForced = new Map<string, boolean>();
const qualities = new InFlight<CloudVideoQualityList>();
const thumbnails = new TimedCache<string | null>(CLOUD_ANSWER_TTL_MS);
const thumbnailRequests = new InFlight<string | null>();
const histories = new TimedCache<CloudPlaybackHistory | null>(CLOUD_ANSWER_TTL_MS);
const historyRequests = new InFlight<CloudPlaybackHistory | null>();
const reports = new Map<string, { lastAt: number; running?: Promise<unknown> }>();

export function clearCloudCaches(): void {
  generation += 1;
  listings.clear();
  listingForced.clear();
  qualities.clear();
  thumbnails.clear();
  thumbnailRequests.clear();
  histories.clear();
  historyRequests.clear();
  reports.clear();
}

onCloudAccountChange(clearCloudCaches);

// Stores `value` only while the account is the one the request was sent for.
function storeIfCurrent<V>(request: Promise<V>, store: (value: V) => void): Promise<V> {
  const sentIn = generation;
  return request.then((value) => {
    if (generation === sentIn) store(value);
    return value;
  });
}

export function listQelFiles(parentId?: string, forceRefresh = false, includeHidden = false): Promise<CloudFileItem[]> {
  const folder = parentId?.trim() || "root";
  const key = `${includeHidden ? "hidden" : "normal"}:${folder}`;
  const running = listings.get(key);
  if (running && !(forceRefresh && !listingForced.get(key))) return running;
  const request = listings.start(key, () =>
    invoke<CloudFileItem[]>("list_qel_files", { parentId, forceRefresh, includeHidden }),
  );
  listingForced.set(key, forceRefresh);
  return request;
}

export function getQelVideoQualities(pickCode: string, includeOrigin = true): Promise<CloudVideoQualityList> {
  const key = `${pickCode.trim()}:${includeOrigin ? "origin" : "transcoded"}`;
  return qualities.share(key, () => invoke<CloudVideoQualityList>("get_qel_video_qualities", { pickCode, includeOrigin }));
}

export function getQelMediaThumbnail(pickCode: string, kind: MediaKind, posterUrl?: string): Promise<string | null> {
  const key = `${pickCode.trim()}:${kind}:${posterUrl?.trim() ?? ""}`;
  const stored = thumbnails.get(key);
  if (stored) return Promise.resolve(stored.value);
  return thumbnailRequests.share(key, () =>
    storeIfCurrent(invoke<string | null>("get_qel_media_thumbnail", { pickCode, kind, posterUrl }), (value) =>
      thumbnails.set(key, value),
    ),
  );
}

const historyKey = (pickCode: string, kind: MediaKind) => `${pickCode.trim()}:${kind}`;

export function getQelPlaybackHistory(pickCode: string, kind: MediaKind): Promise<CloudPlaybackHistory | null> {
  const key = historyKey(pickCode, kind);
  const stored = histories.get(key);
  if (stored) return Promise.resolve(stored.value);
  return historyRequests.share(key, () =>
    storeIfCurrent(invoke<CloudPlaybackHistory | null>("get_qel_playback_history", { pickCode, kind }), (value) =>
      histories.set(key, value),
    ),
  );
}

export function reportQelPlaybackHistory(pickCode: string, kind: MediaKind, time: number, watchEnd: boolean): Promise<unknown> {
  const key = historyKey(pickCode, kind);
  const slot = reports.get(key) ?? { lastAt: Number.NEGATIVE_INFINITY };
  reports.set(key, slot);
  const send = () => invoke<null>("report_qel_playback_history", { pickCode, kind, time, watchEnd });
  const now = Date.now();
  if (watchEnd) {
    slot.lastAt = now;
    histories.delete(key);
    return send();
  }
  if (slot.running) return slot.running;
  if (now - slot.lastAt < REPORT_INTERVAL_MS) return Promise.resolve(null);
  slot.lastAt = now;
  histories.delete(key);
  const running = send();
  slot.running = running;
  const leave = () => {
    if (slot.running === running) slot.running = undefined;
  };
  running.then(leave, leave);
  return running;
}

export interface CloudFileUrl {
  url: string;
}

export const resolveQelFileUrl = (pickCode: string, fileName: string) =>
  invoke<CloudFileUrl>("resolve_qel_file_url", { pickCode, fileName });

// A page of search results.
export interface CloudSearchPage {
  items: CloudFileItem[];
  total: number;
  offset: number;
  limit: number;
}

export interface CloudSearchOptions {
  order?: string;
  ascending?: boolean;
  fileType?: number;
  fileCategory?: number;
  suffix?: string;
  filesOnly?: boolean;
  mixedFolders?: boolean;
  limit?: number;
}

export interface CloudShareResult {
  shareId?: string | null;
  shareUrl?: string | null;
  shareCode?: string | null;
  receiveCode?: string | null;
  shareCommand?: string | null;
  title?: string | null;
}

export const searchQelFiles = (query: string, parentId: string | undefined, offset = 0, includeHidden = false) =>
  invoke<CloudSearchPage>("search_qel_files", { query, parentId, offset, includeHidden });

export const searchQelFilesAdvanced = (query: string, parentId: string | undefined, offset: number, options: CloudSearchOptions) =>
  invoke<CloudSearchPage>("search_qel_files_advanced", { query, parentId, offset, includeHidden: false, options });

export const renameQelFile = (fileId: string, newName: string, parentId: string | undefined) =>
  invoke<void>("rename_qel_file", { fileId, newName, parentId });

// The folder made.
export interface CloudFolderResult {
  id: string;
  name: string;
  parentId: string;
}

export const createQelFolder = (name: string, parentId: string | undefined) =>
  invoke<CloudFolderResult>("create_qel_folder", { name, parentId });

export const createQelShare = (fileIds: string[]) => invoke<CloudShareResult>("create_qel_share", { fileIds });

export const setQelFilesStar = (fileIds: string[], starred: boolean, parentIds: string[]) =>
  invoke<void>("set_qel_files_star", { fileIds, starred, parentIds });

export const moveQelFiles = (fileIds: string[], toCid: string, sourceParentIds: string[]) =>
  invoke<void>("move_qel_files", { fileIds, toCid, sourceParentIds });

export const copyQelFiles = (fileIds: string[], toCid: string, sourceParentIds: string[]) =>
  invoke<void>("copy_qel_files", { fileIds, toCid, sourceParentIds });

export const deleteQelFiles = (fileIds: string[], parentId: string) =>
  invoke<void>("delete_qel_files", { fileIds, parentId });
