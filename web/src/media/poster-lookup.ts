// Posters of local files, found once per path for the life of the page:
// the cached poster of the native side, else a frame the playback core
// decodes, else a frame of the page's own video element.
import { convertFileSrc } from "../shell/transport";
import { captureCanvasJpeg, captureVideoFrame } from "./capture";
import { isVideoName } from "./file-kinds";
import { drawJsonFrame } from "./frame-display";
import { cachePosterData, getLocalMediaCoreFrame, getLocalMediaPoster } from "./media-commands";
import type { PosterOrigin } from "./media-model";

export interface FoundPoster {
  poster: string;
  origin: PosterOrigin;
}

const tried = new Set<string>();

// True the first time a path is asked about in this page.
export function claimPosterPath(path: string): boolean {
  if (tried.has(path)) return false;
  tried.add(path);
  return true;
}

export function resetPosterLookupsForTests(): void {
  tried.clear();
}

async function coreFramePoster(path: string): Promise<string | null> {
  try {
    const frame = await getLocalMediaCoreFrame(path);
    if (!frame) return null;
    const canvas = document.createElement("canvas");
    return drawJsonFrame(canvas, frame) ? captureCanvasJpeg(canvas) : null;
  } catch {
    return null;
  }
}

// The poster of a path, or none; `storeData` keeps a captured picture in
// the native poster cache and uses the stored file instead.
export async function findLocalPoster(path: string, storeData: boolean): Promise<FoundPoster | null> {
  try {
    const cached = await getLocalMediaPoster(path);
    if (cached) return { poster: cached, origin: "local-native" };
  } catch {
    // Fall through to the frames.
  }
  if (!isVideoName(path)) return null;
  let found: FoundPoster | null = null;
  const frame = await coreFramePoster(path);
  if (frame) found = { poster: frame, origin: "core-frame" };
  else {
    const captured = await captureVideoFrame(convertFileSrc(path));
    if (captured) found = { poster: captured, origin: "video-frame" };
  }
  if (found && storeData && found.poster.startsWith("data:")) {
    try {
      found = { ...found, poster: (await cachePosterData(found.poster)) ?? found.poster };
    } catch {
      // The data address stays.
    }
  }
  return found;
}
