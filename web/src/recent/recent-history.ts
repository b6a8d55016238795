// The recent-play history on the page: validating entries from files,
// storage and events, normalising their posters, merging a new entry into
// the list, the order of the list and the search history.
import { fileExtension, isPlayableName } from "../media/file-kinds";
import { type RecentHistoryEntry, isPlaceholderPoster, mediaIdentity, placeholderPoster } from "../media/media-model";

export const RECENT_LIMIT = 100;
export const SEARCH_HISTORY_LIMIT = 20;
const DATA_POSTER_LIMIT = 240_000;

const TEXT_MEMBERS = [
  "path",
  "cloudPickCode",
  "cloudFileName",
  "cloudParentId",
  "musicFileId",
  "musicArtist",
  "musicAlbum",
  "musicCollectionType",
  "musicCollectionTitle",
  "musicLyric",
  "musicLyricSource",
  "seriesKey",
  "seriesTitle",
] as const;

const nonNegative = (value: unknown): number =>
  typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0;

const filled = (value: unknown): value is string => typeof value === "string" && value.trim() !== "";

// The entry in page form, or none when it cannot be used.
export function validateRecentEntry(value: unknown): RecentHistoryEntry | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const raw: Record<string, unknown> = {};
  for (const [key, member] of Object.entries(value)) if (member !== null && member !== undefined) raw[key] = member;
  if (!filled(raw.title)) return null;
  if (raw.kind !== "视频" && raw.kind !== "音乐") return null;
  if (typeof raw.source !== "string") return null;
  for (const member of TEXT_MEMBERS) {
    if (member in raw && typeof raw[member] !== "string") return null;
  }
  if (!filled(raw.path) && !filled(raw.cloudPickCode) && !filled(raw.musicFileId)) return null;
  const name = filled(raw.path)
    ? raw.path
    : filled(raw.cloudFileName)
      ? raw.cloudFileName
      : filled(raw.cloudPickCode)
        ? raw.title
        : "";
  if (fileExtension(name) !== "" && !isPlayableName(name)) return null;

  const entry = { ...raw } as unknown as RecentHistoryEntry;
  entry.poster = typeof raw.poster === "string" ? raw.poster : placeholderPoster(raw.kind);
  entry.played = raw.played !== false;
  entry.position = nonNegative(raw.position);
  entry.duration = nonNegative(raw.duration);
  entry.updatedAt = nonNegative(raw.updatedAt);
  if (raw.musicCollectionType !== "album" && raw.musicCollectionType !== "artist") {
    delete entry.musicCollectionType;
  }
  for (const member of ["musicCollectionId", "favoriteUpdatedAt"] as const) {
    const number = raw[member];
    if (typeof number === "number" && Number.isFinite(number) && number >= 0) entry[member] = number;
    else delete entry[member];
  }
  if (typeof raw.favorite === "boolean") entry.favorite = raw.favorite;
  else delete entry.favorite;
  return entry;
}

// Replaces posters the list must not keep (huge data addresses, pictures of
// local files without a known origin, placeholders) by the kind's
// placeholder.
export function normaliseRecentEntry(entry: RecentHistoryEntry): RecentHistoryEntry {
  const hasPath = filled(entry.path);
  const next = { ...entry };
  const origin = entry.posterOrigin;
  if (!origin) next.posterOrigin = hasPath ? "fallback" : "remote";
  const poster = entry.poster ?? "";
  const isData = poster.startsWith("data:");
  if (
    (isData && poster.length > DATA_POSTER_LIMIT) ||
    (hasPath && (!origin || isData)) ||
    isPlaceholderPoster(poster)
  ) {
    next.poster = placeholderPoster(entry.kind);
    next.posterOrigin = "fallback";
  }
  return next;
}

// Newest first (stable), at most 100.
export function orderRecent(list: RecentHistoryEntry[]): RecentHistoryEntry[] {
  return list
    .map((entry, index) => ({ entry, index }))
    .sort((a, b) => b.entry.updatedAt - a.entry.updatedAt || a.index - b.index)
    .map(({ entry }) => entry)
    .slice(0, RECENT_LIMIT);
}

export function mergeRecentEntry(list: RecentHistoryEntry[], incoming: RecentHistoryEntry): RecentHistoryEntry[] {
  const next = normaliseRecentEntry(incoming);
  const key = mediaIdentity(next);
  const stored = list.find((entry) => mediaIdentity(entry) === key);
  const others = list.filter((entry) => mediaIdentity(entry) !== key);
  if (stored && stored.updatedAt > next.updatedAt) {
    if (typeof next.favorite === "boolean" && (next.favoriteUpdatedAt ?? 0) >= (stored.favoriteUpdatedAt ?? 0)) {
      const flagged: RecentHistoryEntry = { ...stored, favorite: next.favorite };
      if (next.favoriteUpdatedAt !== undefined) flagged.favoriteUpdatedAt = next.favoriteUpdatedAt;
      return [flagged, ...others].slice(0, RECENT_LIMIT);
    }
    return orderRecent(list);
  }
  const merged: RecentHistoryEntry = { ...next };
  if (stored) {
    if (isPlaceholderPoster(next.poster)) {
      merged.poster = stored.poster;
      if (stored.posterOrigin !== undefined) merged.posterOrigin = stored.posterOrigin;
    }
    if (merged.favorite === undefined && stored.favorite !== undefined) merged.favorite = stored.favorite;
    if (merged.favoriteUpdatedAt === undefined && stored.favoriteUpdatedAt !== undefined) {
      merged.favoriteUpdatedAt = stored.favoriteUpdatedAt;
    }
  }
  return orderRecent([merged, ...others]);
}

// The valid entries of a stored list, normalised and ordered.
export function recentFromStored(value: unknown): RecentHistoryEntry[] {
  if (!Array.isArray(value)) return [];
  const valid = value.map(validateRecentEntry).filter((entry): entry is RecentHistoryEntry => entry !== null);
  return orderRecent(valid.map(normaliseRecentEntry));
}

// Merges every valid entry of a stored list into the list held.
export function mergeStoredRecent(list: RecentHistoryEntry[], value: unknown): RecentHistoryEntry[] {
  if (!Array.isArray(value)) return list;
  let merged = list;
  for (const raw of value) {
    const entry = validateRecentEntry(raw);
    if (entry) merged = mergeRecentEntry(merged, entry);
  }
  return merged;
}

// The list as it is written: ordered, at most 100, each entry normalised.
export function recentForWriting(list: RecentHistoryEntry[]): RecentHistoryEntry[] {
  return orderRecent(list).map(normaliseRecentEntry);
}

export function searchHistoryFromStored(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((item): item is string => typeof item === "string")
    .map((item) => item.trim())
    .filter((item) => item !== "")
    .slice(0, SEARCH_HISTORY_LIMIT);
}

// The search text as it is remembered, or none when it is too short.
export function searchHistoryText(value: string): string | null {
  const text = value.trim().replace(/\s+/g, " ");
  return text.length >= 2 ? text : null;
}

export function pushSearchHistory(list: string[], text: string): string[] {
  return [text, ...list.filter((item) => item !== text)].slice(0, SEARCH_HISTORY_LIMIT);
}
