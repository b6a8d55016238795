// The top bar's search over what the page already holds: the recent list
// and the library entries, matched word by word, ranked by title.
import type { LibraryEntry } from "../library/library-commands";
import { isAudioName } from "../media/file-kinds";
import { type MediaItem, type RecentHistoryEntry, placeholderPoster, toPlaybackMedia } from "../media/media-model";

export const SEARCH_RESULT_LIMIT = 8;

export interface SearchItem {
  id: string;
  title: string;
  kind: "视频" | "音乐";
  source: string;
  poster: string;
  posters: string[];
  text: string;
  media?: MediaItem;
  libraryEntry?: LibraryEntry;
}

export function normaliseSearchText(value: string): string {
  return value.normalize("NFKC").toLocaleLowerCase();
}

const joined = (...parts: unknown[]) =>
  parts
    .flat()
    .filter((part) => typeof part === "string" || typeof part === "number")
    .join(" ");

function libraryText(entry: LibraryEntry): string {
  const people = (value: unknown) =>
    Array.isArray(value)
      ? value.flatMap((person) =>
          typeof person === "object" && person !== null
            ? [(person as Record<string, unknown>).name, (person as Record<string, unknown>).role]
            : [],
        )
      : [];
  const director = (entry.director as { name?: string } | undefined)?.name;
  return joined(
    entry.title,
    entry.originalTitle,
    entry.fileName,
    entry.directory,
    entry.sourcePath,
    isAudioName(entry.fileName) ? "音乐" : "视频",
    entry.year,
    Array.isArray(entry.genres) ? (entry.genres as unknown[]) : [],
    entry.overview,
    director,
    people(entry.cast),
  );
}

export function buildSearchItems(recent: RecentHistoryEntry[], library: LibraryEntry[]): SearchItem[] {
  const items: SearchItem[] = [];
  const seen = new Set<string>();
  recent.forEach((entry, index) => {
    const media = toPlaybackMedia(entry);
    const key = `media:${media.title}:${media.kind}:${media.source ?? ""}`;
    if (seen.has(key)) return;
    seen.add(key);
    items.push({
      id: `recent:${entry.path || entry.title}:${index}`,
      title: media.title,
      kind: media.kind,
      source: media.source ?? "",
      poster: media.poster ?? "",
      posters: [media.poster ?? "", entry.poster],
      text: joined(media.title, media.source, media.kind, media.path, media.src),
      media,
    });
  });
  for (const entry of library) {
    const kind = isAudioName(entry.fileName) ? "音乐" : "视频";
    const base = entry.sourceType === "cloudqel" ? "QelLumo" : "本地文件";
    const source = entry.directory ? `${base} / ${entry.directory}` : base;
    const title = entry.title || entry.fileName;
    const key = `library:${normaliseSearchText(title)}:${normaliseSearchText(source)}:${kind}`;
    if (seen.has(key)) continue;
    seen.add(key);
    const poster = entry.backdropUrl || entry.posterUrl || entry.thumbnail || placeholderPoster(kind);
    items.push({
      id: `library:${entry.id}`,
      title,
      kind,
      source,
      poster,
      posters: [entry.thumbnail ?? "", entry.posterUrl ?? "", entry.backdropUrl ?? "", poster],
      text: libraryText(entry),
      libraryEntry: entry,
    });
  }
  return items;
}

export function searchItems(items: SearchItem[], query: string): SearchItem[] {
  const normalised = normaliseSearchText(query.trim());
  const words = normalised.split(/\s+/).filter((word) => word !== "");
  if (words.length === 0) return [];
  const rank = (title: string) => {
    const t = normaliseSearchText(title);
    if (t === normalised) return 0;
    if (t.startsWith(normalised)) return 1;
    if (t.includes(normalised)) return 2;
    return 3;
  };
  return items
    .filter((item) => {
      const text = normaliseSearchText(item.text);
      return words.every((word) => text.includes(word));
    })
    .map((item, index) => ({ item, index, rank: rank(item.title) }))
    .sort((a, b) => a.rank - b.rank || a.index - b.index)
    .slice(0, SEARCH_RESULT_LIMIT)
    .map(({ item }) => item);
}
