// What a medium is: a local file by its path, a file of the cloud drive by
// its pick code (with its name and folder), or a stream by its address
// (any other record: a web address, or the picture of a demo). The record
// keeps the members every window, event and store carries (`path`,
// `cloudPickCode`, `cloudFileName`, `cloudParentId`, `src`); this is the
// one place that reads them to tell which medium it is, and the player and
// the views dispatch on its answer.
import type { MediaItem } from "./media-model";

export type MediaSource =
  | { type: "local"; path: string }
  | { type: "cloud"; pickCode: string; fileName: string; parentId: string | null }
  | { type: "stream"; url: string };

export type CloudSource = Extract<MediaSource, { type: "cloud" }>;

const text = (value: unknown): string => (typeof value === "string" ? value : "");

// A pick code makes a cloud file (its name, where the record has none, is
// its title); else a path makes a local file; else the address is a stream.
export function mediaSource(item: Partial<MediaItem>): MediaSource {
  const pickCode = text(item.cloudPickCode);
  if (pickCode) {
    return { type: "cloud", pickCode, fileName: text(item.cloudFileName) || text(item.title), parentId: text(item.cloudParentId) || null };
  }
  const path = text(item.path);
  if (path) return { type: "local", path };
  return { type: "stream", url: text(item.src) };
}

// The cloud file of a record, or none.
export function cloudSourceOf(item: Partial<MediaItem>): CloudSource | null {
  const source = mediaSource(item);
  return source.type === "cloud" ? source : null;
}

// The path of a local file's record, or none.
export function localPathOf(item: Partial<MediaItem>): string | null {
  const source = mediaSource(item);
  return source.type === "local" ? source.path : null;
}

// A local file or a cloud file: what the history records and reports.
export const isFileSource = (source: MediaSource): boolean => source.type !== "stream";

// A demo's picture plays nothing; everything else opens in the core.
export const isPlayableSource = (source: MediaSource): boolean => source.type !== "stream" || !source.url.startsWith("/assets/");

// A cloud file or a web address: its reads cross the network.
export const isNetworkSource = (source: MediaSource): boolean =>
  source.type === "cloud" || (source.type === "stream" && /^https?:/i.test(source.url));

// Two records of one medium: the same kind at the same path, pick code or
// address.
export const sameSource = (a: MediaSource, b: MediaSource): boolean => a.type === b.type && sourceKey(a) === sourceKey(b);

// What tells one medium from another while it plays: its path, pick code
// or address.
export function sourceKey(source: MediaSource): string {
  if (source.type === "local") return source.path;
  if (source.type === "cloud") return source.pickCode;
  return source.url;
}
