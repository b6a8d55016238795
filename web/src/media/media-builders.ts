// The media records the views build: from a local path and a media
// address; which records can play; and the launch inputs of a second start
// or a drop.
import { convertFileSrc } from "../shell/transport";
import { fileExtension, isAudioName, isPlayableName, isVideoName, mediaKindOfName } from "./file-kinds";
import { type MediaItem, cloudSrc, fileNameOf, folderNameOf, folderOf, placeholderPoster } from "./media-model";

// The port of the cloud service's local play proxy.
export const CLOUD_PLAY_PROXY_PORT = 9978;

// A record is playable when its path, else its cloud file name, else (with
// a pick code) its title names a video or audio file; a record with none of
// these (an address) counts as playable.
export function isPlayableMedia(item: Partial<MediaItem>): boolean {
  const name = item.path || item.cloudFileName || (item.cloudPickCode ? item.title : undefined);
  return name === undefined || name === "" ? true : isPlayableName(name);
}

export interface LocalRecordOptions {
  position?: number;
  duration?: number;
  source?: string;
}

// A local file as a media record.
export function localMediaRecord(path: string, options: LocalRecordOptions = {}): MediaItem {
  const kind = mediaKindOfName(path);
  const folder = folderOf(path);
  const folderName = folderNameOf(path);
  const item: MediaItem = {
    title: fileNameOf(path) || "本地媒体文件",
    kind,
    source: options.source ?? (folderName ? `本地文件 / ${folderName}` : "本地文件"),
    path,
    src: convertFileSrc(path),
    poster: placeholderPoster(kind),
    posterOrigin: "fallback",
    seriesTitle: folderName ?? "本地播放列表",
    position: options.position ?? 0,
    duration: options.duration ?? 0,
  };
  if (folder !== null) item.seriesKey = `local:${folder}`;
  if (kind === "音乐") item.musicFileId = `local:${path}`;
  return item;
}

export class MediaAddressError extends Error {}

function decodeSegment(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

// An HTTP(S) address as a media record; throws a MediaAddressError with the
// sentence to show.
export function mediaFromAddress(input: string): MediaItem {
  let url: URL;
  try {
    url = new URL(input.trim());
  } catch (error) {
    throw new MediaAddressError(error instanceof Error ? error.message : "请输入有效的媒体地址");
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") {
    throw new MediaAddressError("目前支持 HTTP 或 HTTPS 媒体地址");
  }
  const segments = url.pathname.split("/").filter((segment) => segment !== "");
  const last = segments[segments.length - 1];
  const name = last ? decodeSegment(last) : "网络媒体";
  if (fileExtension(name) !== "" && !isVideoName(name) && !isAudioName(name)) {
    throw new MediaAddressError("该地址指向的不是支持的视频或音乐文件");
  }
  const kind = mediaKindOfName(name);
  const host = url.hostname.toLowerCase();
  const loopback = host === "localhost" || host === "127.0.0.1" || host === "[::1]";
  const pickCode = segments[1];
  if (
    loopback &&
    url.port === String(CLOUD_PLAY_PROXY_PORT) &&
    segments[0]?.toLowerCase() === "play" &&
    pickCode !== undefined &&
    /^[A-Za-z0-9]{8,64}$/.test(pickCode)
  ) {
    return {
      title: name,
      kind,
      source: "Qel 播放地址",
      src: cloudSrc(pickCode),
      cloudPickCode: pickCode,
      cloudFileName: name,
      poster: placeholderPoster(kind),
      posterOrigin: "fallback",
    };
  }
  return {
    title: name,
    kind,
    source: host === "localhost" || host === "127.0.0.1" ? "本地播放代理" : "网络媒体流",
    src: url.href,
    poster: placeholderPoster(kind),
    posterOrigin: "fallback",
  };
}

const isWebAddress = (value: string) => /^https?:\/\//i.test(value);

// One batch of launch arguments or dropped paths, cleaned: trimmed, empty
// ones dropped, file: URLs turned into paths (Windows drive paths with
// backslashes), duplicates removed.
export function cleanLaunchInputs(inputs: string[]): string[] {
  const cleaned: string[] = [];
  for (const raw of inputs) {
    const input = raw.trim();
    if (input === "") continue;
    if (isWebAddress(input) || !input.toLowerCase().startsWith("file://")) {
      cleaned.push(input);
      continue;
    }
    let path: string;
    try {
      path = decodeURIComponent(new URL(input).pathname);
    } catch {
      continue;
    }
    if (/^\/[a-z]:\//i.test(path)) path = path.slice(1).replace(/\//g, "\\");
    cleaned.push(path);
  }
  return [...new Set(cleaned)];
}

export type LaunchPlan =
  | { kind: "address"; address: string }
  | { kind: "local"; path: string; list: string[] }
  | { kind: "nothing" };

// What a batch opens: the first web address alone, else the first playable
// path with all playable paths as its list.
export function planLaunch(inputs: string[]): LaunchPlan {
  const cleaned = cleanLaunchInputs(inputs);
  const address = cleaned.find(isWebAddress);
  if (address) return { kind: "address", address };
  const playable = cleaned.filter(isPlayableName);
  if (playable.length > 0) return { kind: "local", path: playable[0]!, list: playable };
  return { kind: "nothing" };
}
