// Wrappers of the commands every feature sends about media files: whether a
// local file can be played and the playable files beside it, posters,
// picture colours and previews of local files, and the picture cache.
import { invoke, isDesktopShell } from "../shell/transport";
import type { CoreVideoFrame } from "./frame-display";

// The sentence of a local command asked for outside the desktop shell.
export const LOCAL_SHELL_REQUIRED = "本地媒体索引需要在 Qel 播放器客户端中打开";

// Sends a local command only where a shell answers; refuses with the
// sentence the local page shows elsewhere.
export function requireDesktopShell<T>(call: () => Promise<T>): Promise<T> {
  if (!isDesktopShell()) return Promise.reject(new Error(LOCAL_SHELL_REQUIRED));
  return call();
}

export interface LocalMediaSibling {
  path: string;
  fileName: string;
  mediaType: "video" | "audio";
}

export interface ImageColor {
  r: number;
  g: number;
  b: number;
}

export const isLocalPlaybackMediaAvailable = (path: string) =>
  invoke<boolean>("is_local_playback_media_available", { path });

export const listLocalMediaSiblings = (path: string) =>
  requireDesktopShell(() => invoke<LocalMediaSibling[]>("list_local_media_siblings", { path }));

export const getLocalMediaPoster = (path: string) => invoke<string | null>("get_local_media_poster", { path });

// A frame of a local video decoded by the playback core, for its poster.
export const getLocalMediaCoreFrame = (path: string) =>
  invoke<CoreVideoFrame | null>("get_local_media_core_frame", { path });

export const getCachedImageColor = (path: string) => invoke<ImageColor | null>("get_cached_image_color", { path });

export const getLocalMediaThumbnail = (path: string, position: number) =>
  invoke<string | null>("get_local_media_thumbnail", { path, position });

export const cachePosterData = (dataUrl: string) => invoke<string | null>("cache_poster_data", { dataUrl });

// The sizes of the cache folders and their limits, in bytes.
export interface CacheUsage {
  totalBytes: number;
  localPosterBytes: number;
  remoteImageBytes: number;
  legacyPosterBytes: number;
  videoCacheBytes: number;
  imageCacheBytes: number;
  subtitleCacheBytes: number;
  libraryCacheBytes: number;
  downloadCacheBytes: number;
  temporaryCacheBytes: number;
  localPosterLimitBytes: number;
  remoteImageLimitBytes: number;
}

export const getCacheInfo = () => invoke<CacheUsage>("get_cache_info");

// The usage after the clearing.
export const clearCacheCategory = (category: string) => invoke<CacheUsage>("clear_cache_category", { category });
