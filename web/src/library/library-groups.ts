// How the library views gather entries into films and series: group keys,
// the saved order, filters and facets, episodes and release variants, and
// the keys of similar file names. Pure functions over the entries.
import type { LibraryEntry } from "./library-commands";

export interface LibraryGroup {
  key: string;
  entry: LibraryEntry;
  entries: LibraryEntry[];
  latestAddedAt: number;
}

export const FACET_CATEGORIES = [
  { id: "genre", label: "题材" },
  { id: "country", label: "国家/地区" },
  { id: "resolution", label: "清晰度" },
  { id: "hdr", label: "HDR" },
  { id: "videoCodec", label: "视频编码" },
  { id: "audioCodec", label: "音频编码" },
  { id: "edition", label: "版本" },
  { id: "collection", label: "合集" },
  { id: "subtitle", label: "字幕" },
  { id: "extra", label: "附加内容" },
] as const;

export type FacetCategory = (typeof FACET_CATEGORIES)[number]["id"];
const CATEGORY_INDEX = Object.fromEntries(FACET_CATEGORIES.map((category, index) => [category.id, index])) as Record<
  FacetCategory,
  number
>;
export interface FacetSelection {
  category: FacetCategory;
  value: string;
}
export interface FacetOption {
  value: string;
  count: number;
}
export interface Facet {
  id: FacetCategory;
  label: string;
  options: FacetOption[];
}

export type LibraryFilter = "continue" | "recent" | "movie" | "tv" | "other" | "favorite" | "genres";
export type KindLabel = "电影" | "电视剧" | "其他";

const text = (value: unknown): string => (typeof value === "string" ? value : value == null ? "" : String(value));

// Derived values are kept per entry object: a snapshot's entries stay the
// same objects until the next snapshot, and the page derives its lists from
// them on every filter change.
const kindLabels = new WeakMap<LibraryEntry, string>();
const groupKeys = new WeakMap<LibraryEntry, string>();
const facetCache = new WeakMap<LibraryEntry, (string[] | undefined)[]>();
const newestCache = new WeakMap<LibraryEntry[], LibraryEntry[]>();

export function libraryKindLabel(entry: LibraryEntry): string {
  let label = kindLabels.get(entry);
  if (label === undefined) {
    label = kindLabelOf(entry);
    kindLabels.set(entry, label);
  }
  return label;
}

function kindLabelOf(entry: LibraryEntry): string {
  const kind = text(entry.kind);
  if (kind.includes("电视")) return "电视剧";
  if (kind.includes("电影")) return "电影";
  return kind || "其他";
}

export function candidateKindLabel(kind: string | null | undefined): KindLabel {
  const value = text(kind);
  if (value.includes("电视") || value === "tv") return "电视剧";
  if (value.includes("电影") || value === "movie") return "电影";
  return "其他";
}

export const isSeries = (entry: LibraryEntry) => libraryKindLabel(entry) === "电视剧";

export function libraryGroupKey(entry: LibraryEntry): string {
  let key = groupKeys.get(entry);
  if (key === undefined) {
    key = groupKeyOf(entry);
    groupKeys.set(entry, key);
  }
  return key;
}

function groupKeyOf(entry: LibraryEntry): string {
  const series = isSeries(entry);
  if (entry.tmdbId != null) return `tmdb:${series ? "tv" : "movie"}:${entry.tmdbId}`;
  if (!series) return `entry:${entry.id}`;
  const title = text(entry.title).trim().toLowerCase().replace(/\s+/g, " ");
  return `legacy-tv:${title}:${text(entry.year)}`;
}

// The older form of a key, under which orders were once saved.
export function normalizeGroupKey(key: string): string {
  const match = /^tmdb:(?:movie|tv):(.+)$/.exec(key);
  return match ? `tmdb:${match[1]}` : key;
}

// ---- Episodes ----
//
// An entry carries the numbers of its episode as the scan read them (its
// own NFO's, else its name's in its folder, which knows NxM, anime and
// obfuscated names). An entry without them (stored before entries carried
// them, or from an older snapshot) is read by its file name here: SxxEyy,
// and for the label a lone Exx.

const EPISODE = /S(\d{1,2})E(\d{1,3})/i;
const LONE_EPISODE = /(?:^|[._\-\s])E(\d{1,3})(?=$|[._\-\s])/i;

const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isInteger(value) && value >= 0;

// The season and episode the entry carries, else those of SxxEyy in its
// file name, as numbers and as the digits written; null when neither
// numbers an episode.
interface EpisodeNumbers {
  season: number;
  episode: number;
  seasonDigits: string;
  episodeDigits: string;
}

const numberCache = new WeakMap<LibraryEntry, EpisodeNumbers | null>();

function episodeNumbers(entry: LibraryEntry): EpisodeNumbers | null {
  let numbers = numberCache.get(entry);
  if (numbers === undefined) {
    numbers = episodeNumbersOf(entry);
    numberCache.set(entry, numbers);
  }
  return numbers;
}

function episodeNumbersOf(entry: LibraryEntry): EpisodeNumbers | null {
  if (isNumber(entry.episode)) {
    const season = isNumber(entry.season) ? entry.season : 1;
    return { season, episode: entry.episode, seasonDigits: String(season), episodeDigits: String(entry.episode) };
  }
  const match = EPISODE.exec(text(entry.fileName));
  if (!match) return null;
  return { season: Number(match[1]), episode: Number(match[2]), seasonDigits: match[1], episodeDigits: match[2] };
}

export function episodeSortKey(entry: LibraryEntry): [number, number, string] {
  const name = text(entry.fileName).toLowerCase();
  const numbers = episodeNumbers(entry);
  const far = Number.MAX_SAFE_INTEGER;
  return numbers ? [numbers.season, numbers.episode, name] : [far, far, name];
}

export function compareEpisodeKeys(a: [number, number, string], b: [number, number, string]): number {
  return a[0] - b[0] || a[1] - b[1] || (a[2] < b[2] ? -1 : a[2] > b[2] ? 1 : 0);
}

export function episodeCode(entry: LibraryEntry): string | null {
  const numbers = episodeNumbers(entry);
  return numbers ? `S${numbers.season}E${numbers.episode}` : null;
}

export function seasonOf(entry: LibraryEntry): number {
  return episodeNumbers(entry)?.season ?? 1;
}

export function episodeLabel(entry: LibraryEntry, index: number): string {
  const numbers = episodeNumbers(entry);
  if (numbers) return `S${numbers.seasonDigits.padStart(2, "0")} · E${numbers.episodeDigits.padStart(2, "0")}`;
  const lone = LONE_EPISODE.exec(text(entry.fileName));
  if (lone) return `S01 · E${lone[1].padStart(2, "0")}`;
  return `第 ${index + 1} 集`;
}

// Whether the entry numbers an episode (its own numbers, or SxxEyy in its
// file name).
export const hasEpisodeNumbers = (entry: LibraryEntry) => episodeNumbers(entry) !== null;

export function groupBySeason(entries: LibraryEntry[]): { season: number; entries: LibraryEntry[] }[] {
  const seasons = new Map<number, LibraryEntry[]>();
  for (const entry of entries) {
    const season = seasonOf(entry);
    const list = seasons.get(season);
    if (list) list.push(entry);
    else seasons.set(season, [entry]);
  }
  return [...seasons.entries()].sort((a, b) => a[0] - b[0]).map(([season, list]) => ({ season, entries: list }));
}

export function withoutExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

export function episodeDisplayTitle(entry: LibraryEntry): string {
  return text(entry.episodeTitle).trim() || withoutExtension(text(entry.fileName));
}

// ---- Grouping and order ----

const addedAt = (entry: LibraryEntry) => (typeof entry.addedAt === "number" ? entry.addedAt : 0);

export function groupLibraryEntries(entries: LibraryEntry[]): LibraryGroup[] {
  const byKey = new Map<string, LibraryEntry[]>();
  for (const entry of entries) {
    const key = libraryGroupKey(entry);
    const list = byKey.get(key);
    if (list) list.push(entry);
    else byKey.set(key, [entry]);
  }
  const groups: LibraryGroup[] = [];
  for (const [key, list] of byKey) {
    const sorted =
      list.length === 1
        ? list
        : list.sort((a, b) =>
            isSeries(a) && isSeries(b) ? compareEpisodeKeys(episodeSortKey(a), episodeSortKey(b)) : addedAt(b) - addedAt(a),
          );
    let latest = 0;
    for (const item of sorted) latest = Math.max(latest, addedAt(item));
    groups.push({ key, entry: sorted[0], entries: sorted, latestAddedAt: latest });
  }
  return groups.sort((a, b) => b.latestAddedAt - a.latestAddedAt);
}

function orderIndex(order: string[]): Map<string, number> {
  const index = new Map<string, number>();
  order.forEach((key, i) => {
    if (!index.has(key)) index.set(key, i);
  });
  return index;
}

const indexOfKey = (index: Map<string, number>, key: string) => index.get(key) ?? index.get(normalizeGroupKey(key));

export function applyGroupOrder(groups: LibraryGroup[], order: string[]): LibraryGroup[] {
  if (order.length === 0) return groups;
  const index = orderIndex(order);
  const unplaced: LibraryGroup[] = [];
  const placed: { group: LibraryGroup; at: number }[] = [];
  for (const group of groups) {
    const at = indexOfKey(index, group.key);
    if (at === undefined) unplaced.push(group);
    else placed.push({ group, at });
  }
  placed.sort((a, b) => a.at - b.at);
  return [...unplaced, ...placed.map((item) => item.group)];
}

export function isManuallyOrdered(groups: LibraryGroup[], order: string[]): boolean {
  if (order.length === 0) return false;
  const index = orderIndex(order);
  return groups.some((group) => indexOfKey(index, group.key) !== undefined);
}

export function moveGroupKey(keys: string[], key: string, target: string, position: "before" | "after"): string[] {
  if (key === target) return keys;
  const rest = keys.filter((item) => item !== key);
  const at = rest.indexOf(target);
  if (at < 0) return keys;
  rest.splice(position === "before" ? at : at + 1, 0, key);
  return rest;
}

// ---- Filters ----

export type WatchMap = Record<string, number>;
const started = (progress: WatchMap, id: string) => {
  const value = progress[id];
  return typeof value === "number" && value > 0 && value < 1;
};

const kindOfFilter: Partial<Record<LibraryFilter, KindLabel>> = { movie: "电影", tv: "电视剧", other: "其他" };

function newestFirst(entries: LibraryEntry[]): LibraryEntry[] {
  let sorted = newestCache.get(entries);
  if (!sorted) {
    sorted = [...entries].sort((a, b) => addedAt(b) - addedAt(a));
    newestCache.set(entries, sorted);
  }
  return sorted;
}

function wholeGroups(entries: LibraryEntry[], qualifies: (entry: LibraryEntry) => boolean): LibraryEntry[] {
  const keys = new Set(entries.filter(qualifies).map(libraryGroupKey));
  return entries.filter((entry) => keys.has(libraryGroupKey(entry)));
}

export function filterLibraryEntries(
  matched: LibraryEntry[],
  filter: LibraryFilter,
  favorites: Set<string>,
  progress: WatchMap,
  facet: FacetSelection | null,
): LibraryEntry[] {
  const sorted = newestFirst(matched);
  if (filter === "continue") return wholeGroups(sorted, (entry) => started(progress, entry.id));
  if (filter === "favorite") return wholeGroups(sorted, (entry) => favorites.has(entry.id));
  const kind = kindOfFilter[filter];
  if (kind) return sorted.filter((entry) => libraryKindLabel(entry) === kind);
  if (filter === "genres" && facet) {
    return wholeGroups(sorted, (entry) => facetValues(entry, facet.category).includes(facet.value));
  }
  return sorted;
}

export function libraryFilterCount(
  matched: LibraryEntry[],
  filter: LibraryFilter,
  favorites: Set<string>,
  progress: WatchMap,
): number {
  if (filter === "genres") return 0;
  const kind = kindOfFilter[filter];
  const qualifies =
    filter === "continue"
      ? (entry: LibraryEntry) => started(progress, entry.id)
      : filter === "favorite"
        ? (entry: LibraryEntry) => favorites.has(entry.id)
        : kind
          ? (entry: LibraryEntry) => libraryKindLabel(entry) === kind
          : () => true;
  return new Set(matched.filter(qualifies).map(libraryGroupKey)).size;
}

// ---- Facets ----

const NONE: string[] = [];

function distinct(values: unknown[]): string[] {
  if (values.length === 0) return NONE;
  if (values.length === 1) {
    const item = text(values[0]).trim();
    return item ? [item] : NONE;
  }
  const seen = new Set<string>();
  for (const value of values) {
    const item = text(value).trim();
    if (item) seen.add(item);
  }
  return [...seen];
}

export function facetValues(entry: LibraryEntry, category: FacetCategory): string[] {
  let values = facetCache.get(entry);
  if (!values) {
    values = [];
    facetCache.set(entry, values);
  }
  const at = CATEGORY_INDEX[category];
  let found = values[at];
  if (!found) {
    found = facetValuesOf(entry, category);
    values[at] = found;
  }
  return found;
}

function facetValuesOf(entry: LibraryEntry, category: FacetCategory): string[] {
  const metadata = entry.metadata ?? {};
  const technical = metadata.technical ?? {};
  switch (category) {
    case "genre":
      return distinct(entry.genres ?? []);
    case "country":
      return distinct(metadata.countries ?? []);
    case "resolution":
    case "hdr":
    case "videoCodec":
    case "audioCodec":
    case "edition":
      return distinct([technical[category]]);
    case "collection":
      return distinct([metadata.collectionName]);
    case "subtitle":
      return (metadata.sidecarSubtitles ?? []).length > 0 || technical.hasSubtitleHint === true ? ["有字幕"] : NONE;
    case "extra":
      return metadata.mediaRole === "extra" ? distinct([text(metadata.extraType).trim() || "其他"]) : NONE;
  }
}

const facetCollator = new Intl.Collator("zh-CN", { numeric: true });

export function buildFacets(matched: LibraryEntry[]): Facet[] {
  const groups = groupLibraryEntries(matched);
  // Per category, each value with the number of groups holding it (a group
  // counts once: the last group that counted the value is remembered).
  const counts = FACET_CATEGORIES.map(() => new Map<string, { count: number; last: number }>());
  groups.forEach((group, index) => {
    for (const entry of group.entries) {
      FACET_CATEGORIES.forEach((category, c) => {
        for (const value of facetValues(entry, category.id)) {
          const seen = counts[c].get(value);
          if (!seen) counts[c].set(value, { count: 1, last: index });
          else if (seen.last !== index) {
            seen.count += 1;
            seen.last = index;
          }
        }
      });
    }
  });
  const facets: Facet[] = [];
  FACET_CATEGORIES.forEach((category, c) => {
    if (counts[c].size === 0) return;
    const options = [...counts[c].entries()]
      .map(([value, seen]) => ({ value, count: seen.count }))
      .sort((a, b) => facetCollator.compare(a.value, b.value));
    facets.push({ id: category.id, label: category.label, options });
  });
  return facets;
}

export function technicalTags(entry: LibraryEntry): string[] {
  const technical = entry.metadata?.technical ?? {};
  return [technical.resolution, technical.hdr, technical.videoCodec, technical.audioCodec, technical.edition]
    .map((value) => text(value).trim())
    .filter(Boolean);
}

// ---- Release variants ----

export function libraryEntryIdentity(entry: LibraryEntry): string {
  if (entry.sourceType === "cloudqel" && text(entry.pickCode)) return `cloud:${entry.pickCode}`;
  if (entry.sourceType === "local" && text(entry.sourcePath)) return `local:${entry.sourcePath}`;
  return `entry:${entry.id}`;
}

export function variantScore(entry: LibraryEntry): number {
  const value = `${text(entry.directory)} ${text(entry.fileName)}`.toLowerCase();
  let score = 0;
  if (/(简繁英|简繁|中英|双语)[^/\\]{0,12}字幕/.test(value)) score = 80;
  else if (/中文字幕|中字|字幕/.test(value)) score = 50;
  if (value.includes("webrip") || /web[._\- ]?dl/.test(value)) score += 20;
  if (/bluray|blu-ray|remux/.test(value)) score -= 5;
  return score;
}

export function pickEpisodeVariants(entries: LibraryEntry[]): LibraryEntry[] {
  const seen = new Set<string>();
  const unique = entries.filter((entry) => {
    const identity = libraryEntryIdentity(entry);
    if (seen.has(identity)) return false;
    seen.add(identity);
    return true;
  });
  const best = new Map<string, LibraryEntry>();
  const kept: LibraryEntry[] = [];
  for (const entry of unique) {
    const code = episodeCode(entry);
    if (!code) {
      kept.push(entry);
      continue;
    }
    const current = best.get(code);
    if (!current || variantScore(entry) > variantScore(current)) best.set(code, entry);
  }
  return [...best.values(), ...kept].sort((a, b) => compareEpisodeKeys(episodeSortKey(a), episodeSortKey(b)));
}

export function episodeVariantsOf(entries: LibraryEntry[], entry: LibraryEntry): LibraryEntry[] {
  const code = episodeCode(entry);
  if (!code) return [entry];
  const seen = new Set<string>();
  return entries
    .filter((item) => episodeCode(item) === code)
    .filter((item) => {
      const identity = libraryEntryIdentity(item);
      if (seen.has(identity)) return false;
      seen.add(identity);
      return true;
    })
    .sort((a, b) => variantScore(b) - variantScore(a) || facetCollator.compare(a.fileName, b.fileName));
}

// ---- Similar names ----

const TOKEN_EDGE_BEFORE = "(^|[._\\-\\s])";
const TOKEN_EDGE_AFTER = "(?=$|[._\\-\\s])";
const SIMILAR_TOKENS = new RegExp(
  `${TOKEN_EDGE_BEFORE}(?:S\\d+E\\d+|(?:EP|E|Episode)\\d{1,3}|2160p|1080p|720p)${TOKEN_EDGE_AFTER}`,
  "gi",
);

export function similarNameKey(fileName: string): string {
  let name = withoutExtension(fileName);
  // Adjacent tokens share a separator, so replace until nothing changes.
  for (let previous = ""; previous !== name; ) {
    previous = name;
    name = name.replace(SIMILAR_TOKENS, "$1 ");
  }
  return name.replace(/[._\-\s]+/g, " ").trim().toLowerCase();
}

// ---- The shown list ----

// Every matched group in display order: newest first, then the saved order.
export function orderedGroups(matched: LibraryEntry[], order: string[]): LibraryGroup[] {
  return applyGroupOrder(groupLibraryEntries(newestFirst(matched)), order);
}

// The groups a filter shows, taken from the ordered groups of all matched
// entries where the filter keeps whole groups; the same list as filtering,
// grouping and ordering the entries, without regrouping thousands of
// entries on every click. A kind filter that splits a group (entries of two
// kinds under one TMDB id) takes the long way.
export function shownGroupsOf(
  all: LibraryGroup[],
  matched: LibraryEntry[],
  filter: LibraryFilter,
  favorites: Set<string>,
  progress: WatchMap,
  facet: FacetSelection | null,
  order: string[],
): LibraryGroup[] {
  if (filter === "recent" || (filter === "genres" && !facet)) return all;
  if (filter === "continue") return all.filter((group) => group.entries.some((entry) => started(progress, entry.id)));
  if (filter === "favorite") return all.filter((group) => group.entries.some((entry) => favorites.has(entry.id)));
  if (filter === "genres" && facet) {
    return all.filter((group) => group.entries.some((entry) => facetValues(entry, facet.category).includes(facet.value)));
  }
  const kind = kindOfFilter[filter];
  const kept: LibraryGroup[] = [];
  for (const group of all) {
    const count = group.entries.reduce((n, entry) => n + (libraryKindLabel(entry) === kind ? 1 : 0), 0);
    if (count === group.entries.length) kept.push(group);
    else if (count > 0) return applyGroupOrder(groupLibraryEntries(filterLibraryEntries(matched, filter, favorites, progress, facet)), order);
  }
  return kept;
}
