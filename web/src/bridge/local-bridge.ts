// Wrappers of the local catalogue, poster, colour, thumbnail and cache
// commands. The catalogue commands need the desktop shell: elsewhere they
// refuse with the sentence the local page shows.
import { invoke, isDesktopShell } from "../shell/transport";

export const LOCAL_SHELL_REQUIRED = "本地媒体索引需要在 Qel 播放器客户端中打开";

export type LocalScanState = "idle" | "running" | "ready" | "error";

export interface LocalSource {
  id: string;
  name: string;
  root: string;
  addedAt: number;
  scanState: LocalScanState;
  scanError: string | null;
  lastScanAt: number | null;
  itemCount: number;
}

export interface LocalMediaEntry {
  id: string;
  sourceId: string;
  fileName: string;
  relativePath: string;
  path: string;
  mediaType: "video" | "audio";
  size: number;
  modifiedAt: number;
  lastSeenAt: number;
  isAvailable: boolean;
}

export interface LocalCatalog {
  sources: LocalSource[];
  entries: LocalMediaEntry[];
}

export interface LocalScanProgress {
  sourceId: string;
  state: "running" | "completed" | "error";
  scanned: number;
  currentPath: string | null;
  message: string | null;
}

export interface LocalMediaSibling {
  path: string;
  fileName: string;
  mediaType: "video" | "audio";
}

export interface ImageColour {
  r: number;
  g: number;
  b: number;
}

function requireDesktopShell<T>(call: () => Promise<T>): Promise<T> {
  if (!isDesktopShell()) return Promise.reject(new Error(LOCAL_SHELL_REQUIRED));
  return call();
}

export const getLocalCatalog = () => requireDesktopShell(() => invoke<LocalCatalog>("get_local_catalog"));

export const listLocalMediaSiblings = (path: string) =>
  requireDesktopShell(() => invoke<LocalMediaSibling[]>("list_local_media_siblings", { path }));

export const addLocalSource = (path: string) =>
  requireDesktopShell(() => invoke<LocalCatalog>("add_local_source", { path }));

export const removeLocalSources = (sourceIds: string[]) =>
  requireDesktopShell(() => invoke<LocalCatalog>("remove_local_sources", { sourceIds }));

export const removeLocalEntry = (entryId: string) =>
  requireDesktopShell(() => invoke<LocalCatalog>("remove_local_entry", { entryId }));

export const scanLocalSource = (sourceId: string) =>
  requireDesktopShell(() => invoke<LocalCatalog>("scan_local_source", { sourceId }));

export const isLocalPlaybackMediaAvailable = (path: string) =>
  invoke<boolean>("is_local_playback_media_available", { path });

export const getLocalMediaPoster = (path: string) => invoke<string | null>("get_local_media_poster", { path });

export const getCachedImageColor = (path: string) => invoke<ImageColour | null>("get_cached_image_color", { path });

export const getLocalMediaThumbnail = (path: string, position: number) =>
  invoke<string | null>("get_local_media_thumbnail", { path, position });

export const captureNativeVideoFrame = () => invoke<string | null>("capture_native_video_frame");

export const cachePosterData = (dataUrl: string) => invoke<string>("cache_poster_data", { dataUrl });

export interface CacheCategoryInfo {
  [key: string]: unknown;
}

export const getCacheInfo = () => invoke<CacheCategoryInfo>("get_cache_info");

export const clearCacheCategory = (category: string) => invoke<unknown>("clear_cache_category", { category });
