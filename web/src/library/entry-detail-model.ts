// What the detail of a film or series shows, worked out from its entries:
// the main files and the extras, the episodes with the release variant the
// user chose for each, the season shown, the file played first with its
// queue, and the texts of the hero and the media assets. Pure functions.
import type { LibraryEntry } from "./library-commands";
import {
  episodeCode,
  episodeVariantsOf,
  groupBySeason,
  isSeries,
  libraryGroupKey,
  normalizeGroupKey,
  pickEpisodeVariants,
  technicalTags,
} from "./library-groups";

// The chosen variant per episode, under "groupKey:S01E02".
export type VariantChoices = Record<string, string>;

export type EpisodeView = "list" | "thumbnails";

export interface Season {
  season: number;
  entries: LibraryEntry[];
}

export interface DetailLayout extends DetailFiles {
  series: boolean;
  groupKey: string;
  // The file the play button starts, and the queue it starts with.
  current: LibraryEntry;
  queue: LibraryEntry[];
}

export const variantKey = (groupKey: string, code: string) => `${groupKey}:${code}`;

// The stored choices, each kept only when it names an entry id.
export function variantChoicesOf(value: unknown): VariantChoices {
  if (!value || typeof value !== "object" || Array.isArray(value)) return {};
  return Object.fromEntries(Object.entries(value as Record<string, unknown>).filter(([, id]) => typeof id === "string")) as VariantChoices;
}

export const episodeViewOf = (text: string | null): EpisodeView => (text === "thumbnails" ? "thumbnails" : "list");

// One episode per code, the chosen variant in place of the picked one when
// it is still among the main files. A choice made under the older form of
// the group key still counts.
export function chosenEpisodes(mains: LibraryEntry[], choices: VariantChoices, groupKey: string): LibraryEntry[] {
  return pickEpisodeVariants(mains).map((episode) => {
    const code = episodeCode(episode);
    if (!code) return episode;
    const chosen = choices[variantKey(groupKey, code)] ?? choices[variantKey(normalizeGroupKey(groupKey), code)];
    return (chosen && mains.find((item) => item.id === chosen)) || episode;
  });
}

// The files of a group, apart from the one shown: worked out again only
// when the entries, the choices or the group change.
export interface DetailFiles {
  mains: LibraryEntry[];
  extras: LibraryEntry[];
  episodes: LibraryEntry[];
  seasons: Season[];
}

export function detailFiles(entries: LibraryEntry[], choices: VariantChoices, groupKey: string): DetailFiles {
  const mains = entries.filter((item) => item.metadata?.mediaRole !== "extra");
  const extras = entries.filter((item) => item.metadata?.mediaRole === "extra");
  const episodes = chosenEpisodes(mains, choices, groupKey);
  return { mains, extras, episodes, seasons: groupBySeason(episodes) };
}

export function detailLayout(entry: LibraryEntry, files: DetailFiles): DetailLayout {
  const series = isSeries(entry);
  const current = files.episodes[0] ?? entry;
  return { ...files, series, groupKey: libraryGroupKey(entry), current, queue: series ? files.episodes : [current] };
}

// The season picked, or the first when none is (or the picked one is gone).
export const shownSeason = (seasons: Season[], picked: number | null): Season | null =>
  seasons.find((item) => item.season === picked) ?? seasons[0] ?? null;

export const seasonLabel = (season: number) => (season === 0 ? "特别篇" : `第 ${season} 季`);

// The variants of an episode to choose from, or none when it has one.
export function variantOptions(mains: LibraryEntry[], episode: LibraryEntry): { code: string; options: LibraryEntry[] } | null {
  const code = episodeCode(episode);
  const options = episodeVariantsOf(mains, episode);
  if (!code || options.length <= 1) return null;
  return { code, options };
}

export const variantOptionLabel = (option: LibraryEntry, index: number) =>
  `${index + 1}. ${[...technicalTags(option), option.sourceType === "cloudqel" ? "Qel" : "本地"].join(" · ")}`;

// ---- Texts ----

export const extensionOf = (name: string) => {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toUpperCase() : "";
};

export const sourceWord = (entry: LibraryEntry) => (entry.sourceType === "local" ? "本地文件" : "QelLumo");

export const joinParts = (parts: (string | null | undefined)[], separator = " · ") =>
  parts.filter((part) => part && part.trim()).join(separator);

export const entryTitle = (entry: LibraryEntry) => (entry.title ?? "").trim() || entry.fileName;

// The picture behind the hero (its colour tints the page).
export const heroReference = (entry: LibraryEntry) =>
  (entry.backdropUrl ?? "").trim() || (entry.posterUrl ?? "").trim() || (entry.thumbnail ?? "").trim();

export interface AssetTexts {
  poster: string;
  backdrop: string;
  subtitles: string;
}

// Where the poster, the backdrop and the subtitles of a file come from.
export function assetTexts(current: LibraryEntry): AssetTexts {
  const meta = current.metadata ?? {};
  const poster =
    meta.artworkSource === "custom" ? "自定义并锁定" : meta.sidecarPoster ? "本地 sidecar" : current.posterUrl ? "TMDB 缓存" : "缺失";
  const backdrop = (meta.lockedFields ?? []).includes("backdrop") ? "自定义并锁定" : current.backdropUrl ? "TMDB 缓存" : "缺失";
  const count = (meta.sidecarSubtitles ?? []).length;
  const subtitles = count > 0 ? `${count} 个外挂字幕` : meta.technical?.hasSubtitleHint ? "文件名包含字幕标记" : "未检测到外挂字幕";
  return { poster, backdrop, subtitles };
}
