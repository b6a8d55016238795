// The page's media record (with the forms the recent history and the
// playback windows keep of it) and the rules every view shares: identity
// keys, series keys, playlist order and steps, episode labels, image
// addresses and placeholder posters.
import { convertFileSrc } from "../shell/transport";
import { AUDIO_EXTENSIONS, type MediaKind, VIDEO_EXTENSIONS, fileExtension } from "./file-kinds";

export type { MediaKind } from "./file-kinds";

export type PosterOrigin = "remote" | "fallback" | "local-native" | "core-frame" | "video-frame" | "metadata";

// The media record: what every view, window, event and store passes around.
export interface MediaItem {
  title: string;
  kind: MediaKind;
  // The address the page plays or shows (a local file through the asset
  // protocol, a cloud address, a stream).
  src: string;
  poster?: string;
  posterOrigin?: PosterOrigin | string;
  source?: string;
  path?: string;
  cloudPickCode?: string;
  cloudFileName?: string;
  cloudParentId?: string;
  seriesKey?: string;
  seriesTitle?: string;
  musicFileId?: string;
  musicArtist?: string;
  musicAlbum?: string;
  musicLyric?: string;
  musicLyricSource?: string;
  musicCollectionType?: "album" | "artist";
  musicCollectionId?: number;
  musicCollectionTitle?: string;
  position?: number;
  duration?: number;
  privacyMode?: boolean;
  playlist?: MediaItem[];
}

// The members of a media record that a recent-history entry keeps: all but
// the page's address, the privacy mode and the play list.
export type MediaFields = Omit<MediaItem, "src" | "privacyMode" | "playlist">;

// A media record as the recent-play history stores it.
export interface RecentHistoryEntry extends MediaFields {
  source: string;
  poster: string;
  updatedAt: number;
  played: boolean;
  favorite?: boolean;
  favoriteUpdatedAt?: number;
}

// The members of a track that change while a window plays it (its name,
// cover, file and tags), as the windows tell each other.
export const MUSIC_UPDATE_FIELDS = [
  "title",
  "poster",
  "posterOrigin",
  "path",
  "cloudFileName",
  "musicFileId",
  "musicArtist",
  "musicAlbum",
] as const;
export type MusicMediaUpdate = Partial<Pick<MediaItem, (typeof MUSIC_UPDATE_FIELDS)[number]>>;

// The record a playback window shows: the media with its play list inside,
// as the native side keeps and sends it, absent members written as null
// (fromWindowMedia reads it back as media records).
export interface PlaybackWindowMedia {
  title: string;
  src: string;
  kind: MediaKind;
  poster?: string;
  source?: string;
  path?: string | null;
  position?: number | null;
  cloudPickCode?: string | null;
  cloudFileName?: string | null;
  cloudParentId?: string | null;
  seriesKey?: string | null;
  seriesTitle?: string | null;
  musicFileId?: string | null;
  musicArtist?: string | null;
  musicAlbum?: string | null;
  musicLyric?: string | null;
  musicLyricSource?: string | null;
  playlist: PlaybackWindowMedia[];
  posterOrigin?: PosterOrigin | string | null;
  privacyMode?: boolean | null;
}

export const VIDEO_PLACEHOLDER = "/assets/Video-cover-missing.jpg";
export const MUSIC_PLACEHOLDER = "/assets/music-cover-placeholder.svg";

export function placeholderPoster(kind: string | undefined): string {
  return kind === "音乐" ? MUSIC_PLACEHOLDER : VIDEO_PLACEHOLDER;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

// "cloud:" + pick code, else "local:" + path, else "music:" + file id for
// music, else kind:source:title.
export function mediaIdentity(item: Partial<MediaFields>): string {
  if (text(item.cloudPickCode)) return `cloud:${item.cloudPickCode}`;
  if (text(item.path)) return `local:${item.path}`;
  if (item.kind === "音乐" && text(item.musicFileId)) return `music:${item.musicFileId}`;
  return `${text(item.kind)}:${text(item.source)}:${text(item.title)}`;
}

export function playlistKey(item: Partial<MediaItem>): string {
  const base = text(item.path) || text(item.cloudPickCode) || text(item.src);
  return `${base}:${text(item.title)}`;
}

// The folder of a path (slashes only), when its last slash is not the first
// character.
export function folderOf(path: string): string | null {
  const normal = path.replace(/\\/g, "/");
  const slash = normal.lastIndexOf("/");
  if (slash <= 0) return null;
  return normal.slice(0, slash);
}

// The name of a path's parent folder (its second-last segment).
export function folderNameOf(path: string): string | null {
  const segments = path.replace(/\\/g, "/").split("/").filter((part) => part !== "");
  return segments.length >= 2 ? segments[segments.length - 2]! : null;
}

export function fileNameOf(path: string): string {
  const segments = path.replace(/\\/g, "/").split("/").filter((part) => part !== "");
  return segments[segments.length - 1] ?? "";
}

export function seriesKeyOf(item: Partial<MediaItem>): string | null {
  if (text(item.seriesKey)) return item.seriesKey!;
  if (text(item.cloudParentId)) return `cloud:${item.cloudParentId}`;
  if (text(item.path)) {
    const folder = folderOf(item.path!);
    if (folder !== null) return `local:${folder}`;
  }
  return null;
}

export function cloudSrc(pickCode: string): string {
  return `pqel-cloud://${encodeURIComponent(pickCode)}`;
}

// A recent-history entry (or any media fields) as a record the players take.
export function toPlaybackMedia(entry: MediaFields): MediaItem {
  const item: MediaItem = { ...entry, src: "" };
  delete (item as unknown as Record<string, unknown>).updatedAt;
  delete (item as unknown as Record<string, unknown>).played;
  delete (item as unknown as Record<string, unknown>).favorite;
  delete (item as unknown as Record<string, unknown>).favoriteUpdatedAt;
  if (text(entry.path)) item.src = convertFileSrc(entry.path!);
  else if (text(entry.cloudPickCode)) item.src = cloudSrc(entry.cloudPickCode!);
  else item.src = resolveImageAddress(entry.poster ?? "");
  const series = seriesKeyOf(item);
  if (series) item.seriesKey = series;
  else delete item.seriesKey;
  if (text(entry.seriesTitle)) item.seriesTitle = entry.seriesTitle;
  else if (text(entry.path)) item.seriesTitle = folderNameOf(entry.path!) ?? "本地播放列表";
  else if (text(entry.cloudPickCode)) item.seriesTitle = "云端播放列表";
  return item;
}

const collator = new Intl.Collator("zh-CN", { numeric: true, sensitivity: "base" });

export function compareTitles(a: string, b: string): number {
  return collator.compare(a, b);
}

export interface EpisodeMatch {
  season?: number;
  episode: number;
  token: string;
  index: number;
}

const MEDIA_EXTENSIONS = new Set<string>([...VIDEO_EXTENSIONS, ...AUDIO_EXTENSIONS]);

export function withoutMediaExtension(title: string): string {
  const extension = fileExtension(title);
  if (!MEDIA_EXTENSIONS.has(extension)) return title;
  return title.slice(0, title.length - extension.length - 1);
}

const SEASON_EPISODE = /(^|[\s._-])(s(\d{1,2})e(\d{1,3}))(?=$|[\s._-])/i;
const CHINESE_EPISODE = /第\s*(\d{1,3})\s*[集话]/;
const PLAIN_EPISODE = /(^|[\s._-])((?:episode|ep|e)[\s._-]?(\d{1,3}))(?=$|[\s._-])/i;

export function parseEpisode(title: string): EpisodeMatch | null {
  const bare = withoutMediaExtension(title);
  let match = SEASON_EPISODE.exec(bare);
  if (match) {
    return {
      season: Number(match[3]),
      episode: Number(match[4]),
      token: match[2]!,
      index: match.index + match[1]!.length,
    };
  }
  match = CHINESE_EPISODE.exec(bare);
  if (match) return { episode: Number(match[1]), token: match[0], index: match.index };
  match = PLAIN_EPISODE.exec(bare);
  if (match) {
    return { episode: Number(match[3]), token: match[2]!, index: match.index + match[1]!.length };
  }
  return null;
}

// Keeps the first item of each playlist key; orders episodes by season and
// number, everything else by title.
export function sortPlaylist(items: MediaItem[]): MediaItem[] {
  const seen = new Set<string>();
  const unique: MediaItem[] = [];
  for (const item of items) {
    const key = playlistKey(item);
    if (seen.has(key)) continue;
    seen.add(key);
    unique.push(item);
  }
  const episodes = new Map(unique.map((item) => [item, parseEpisode(item.title)]));
  return unique.sort((a, b) => {
    const ea = episodes.get(a);
    const eb = episodes.get(b);
    if (ea && eb) {
      const season = (ea.season ?? 0) - (eb.season ?? 0);
      return season !== 0 ? season : ea.episode - eb.episode;
    }
    return compareTitles(a.title, b.title);
  });
}

// The item one step from the current one, or none.
export function stepPlaylist<T extends Partial<MediaItem>>(
  items: T[],
  current: Partial<MediaItem>,
  step: 1 | -1,
  wrap: boolean,
): T | null {
  if (items.length < 2) return null;
  const key = playlistKey(current);
  const index = items.findIndex((item) => playlistKey(item) === key);
  if (index < 0) return null;
  let next = index + step;
  if (wrap) next = (next + items.length) % items.length;
  else if (next < 0 || next >= items.length) return null;
  const found = items[next]!;
  return playlistKey(found) === key ? null : found;
}

const RELEASE_TAG =
  /(^|[\s._\-[\]()])(2160p|1080p|720p|576p|480p|uhd|hdr10\+|hdr10|hdr|dovi|dv|web-dl|webrip|bluray|bdrip|remux|h\.264|h\.265|x264|x265|av1|ddp|dd|atmos|aac|flac|proper|repack)(?=$|[\s._\-[\]()])/i;

function withoutReleaseTags(value: string): string {
  const match = RELEASE_TAG.exec(value);
  return match ? value.slice(0, match.index) : value;
}

function spaced(value: string): string {
  return value.replace(/[\s._-]+/g, " ").trim();
}

function cleanTitle(value: string): string {
  return spaced(withoutReleaseTags(value));
}

// The common prefix of the titles, compared without case, cut back to its
// last separator.
function commonPrefixLength(titles: string[]): number {
  if (titles.length < 2) return 0;
  const lower = titles.map((title) => title.toLowerCase());
  let length = lower[0]!.length;
  for (const title of lower.slice(1)) {
    let i = 0;
    while (i < length && i < title.length && title[i] === lower[0]![i]) i += 1;
    length = i;
  }
  const prefix = lower[0]!.slice(0, length);
  const cut = Math.max(...[" ", ".", "_", "-"].map((separator) => prefix.lastIndexOf(separator)));
  return cut >= 0 ? cut + 1 : 0;
}

export interface EpisodeLabel {
  primary: string;
  secondary: string;
}

export function episodeLabels(items: Partial<MediaItem>[]): EpisodeLabel[] {
  const titles = items.map((item) => withoutMediaExtension(item.title ?? ""));
  const prefix = commonPrefixLength(titles);
  return items.map((item, index) => {
    const title = titles[index]!;
    const series = item.seriesTitle ?? "";
    const found = parseEpisode(title);
    if (found) {
      const primary =
        found.season !== undefined
          ? `第 ${found.season} 季 · 第 ${found.episode} 集`
          : `第 ${found.episode} 集`;
      const rest = cleanTitle(title.slice(found.index + found.token.length));
      const repeated = new RegExp(`^(?:episode|ep|e|第)\\s*0*${found.episode}\\s*[集话]?\\s*`, "i");
      const secondary = rest.replace(repeated, "").trim();
      return { primary, secondary: secondary || series };
    }
    const trimmed = cleanTitle(title.slice(prefix));
    return { primary: trimmed || cleanTitle(title) || title, secondary: series };
  });
}

// An image reference as an address the page can load.
export function resolveImageAddress(reference: string): string {
  const value = reference.trim();
  if (value === "") return "";
  if (/^(https?:|data:|blob:|asset:)/i.test(value) || value.startsWith("/assets/")) return value;
  if (value.startsWith("/") || /^[a-z]:[\\/]/i.test(value) || value.startsWith("\\\\")) {
    return convertFileSrc(value);
  }
  return `/assets/movie-posters/${value.replace(/ /g, "%20")}`;
}

const PLACEHOLDER_SAMPLES = ["movie%20poster_02.webp", "movie%20poster_06.webp", "movie%20poster_09.webp"];

export function isPlaceholderPoster(reference: string | null | undefined): boolean {
  const value = (reference ?? "").trim();
  if (value === "") return true;
  const spaced = value.replace(/ /g, "%20");
  if (PLACEHOLDER_SAMPLES.some((sample) => spaced.endsWith(sample))) return true;
  if (/icon-(file-play|music)\.svg$/i.test(value)) return true;
  if (value.endsWith(VIDEO_PLACEHOLDER) || value.endsWith(MUSIC_PLACEHOLDER)) return true;
  return /\/static\/plug\/vq\/mobile\/[^/?#]+\.(png|jpe?g|webp|gif)/i.test(value);
}

// Drops the members that are null, as the native side writes absent ones.
export function withoutNulls<T extends object>(value: T): T {
  const copy: Record<string, unknown> = {};
  for (const [key, member] of Object.entries(value)) {
    if (member !== null && member !== undefined) copy[key] = member;
  }
  return copy as T;
}
