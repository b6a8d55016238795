// The music views' rules over the library's records: identities, covers,
// folder queues, paging, dates and sizes, search, the liked list, folder
// labels and the texts of the cover flows.
import type { RecentHistoryEntry } from "../media/media-model";
import { withoutMediaExtension } from "../media/media-model";
import type { MusicAlbum, MusicArtist, MusicFolder, TrackRow } from "./music-records";

export const PAGE_SIZE = 30;

const collator = new Intl.Collator("zh-CN", { numeric: true });

const trimmed = (value: string | null | undefined): string => (typeof value === "string" ? value.trim() : "");

// "local:<path or file id>" for a local track, "cloud:<pick code or file id>" otherwise.
export function trackIdentity(track: Pick<TrackRow, "sourceType" | "path" | "fileId" | "pickCode">): string {
  if (track.sourceType === "local") return `local:${track.path || track.fileId}`;
  return `cloud:${track.pickCode || track.fileId}`;
}

export const trackCover = (track: Pick<TrackRow, "cover" | "albumCover">): string =>
  trimmed(track.cover) || trimmed(track.albumCover);
export const albumImage = (album: Pick<MusicAlbum, "cover" | "fallbackCover">): string =>
  trimmed(album.cover) || trimmed(album.fallbackCover);
export const artistImage = (artist: Pick<MusicArtist, "image" | "fallbackCover">): string =>
  trimmed(artist.image) || trimmed(artist.fallbackCover);

export const trackTitle = (track: Pick<TrackRow, "title" | "name">): string =>
  trimmed(track.title) || withoutMediaExtension(track.name ?? "");

// The folder a track lies in, for its queue; none when unknown.
export function trackFolderKey(track: TrackRow): string | null {
  if (track.sourceType === "cloudqel") {
    if (track.parentId) return `cloud:${track.parentId}`;
    if (track.sourceId) return `cloud-source:${track.sourceId}`;
    return null;
  }
  const path = track.path ?? "";
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  if (path && cut >= 0) return `local:${path.slice(0, cut).replaceAll("\\", "/")}`;
  if (track.sourceId) return `local-source:${track.sourceId}`;
  return null;
}

function compareQueued(a: TrackRow, b: TrackRow): number {
  const an = typeof a.trackNo === "number" && Number.isFinite(a.trackNo) ? a.trackNo : null;
  const bn = typeof b.trackNo === "number" && Number.isFinite(b.trackNo) ? b.trackNo : null;
  if (an !== bn) {
    if (an === null) return 1;
    if (bn === null) return -1;
    return an - bn;
  }
  return collator.compare(a.title || a.name || "", b.title || b.name || "");
}

// The queue of a track played from a table: the tracks of its folder, one
// per file id (the played record wins), by track number then title.
export function folderQueue(track: TrackRow, source: TrackRow[]): TrackRow[] {
  const key = trackFolderKey(track);
  if (!key) return [track];
  const byId = new Map<string, TrackRow>();
  for (const row of source) {
    if (trackFolderKey(row) !== key) continue;
    if (!byId.has(row.fileId)) byId.set(row.fileId, row);
  }
  byId.set(track.fileId, track);
  return [...byId.values()].sort(compareQueued);
}

// Year-month-day of a date given as seconds, milliseconds or a date text.
export function formatTrackDate(value: string | number | null | undefined): string {
  if (value === null || value === undefined || value === "") return "--";
  const text = String(value).trim();
  if (text === "") return "--";
  const number = Number(text);
  let date: Date;
  if (Number.isFinite(number) && number > 0) date = new Date(number < 1e10 ? number * 1000 : number);
  else date = new Date(text);
  if (Number.isNaN(date.getTime())) return text.slice(0, 10);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${String(date.getFullYear()).padStart(4, "0")}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export function formatSize(bytes: number | null | undefined): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes <= 0) return "--";
  const units = ["B", "KB", "MB", "GB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const shown = value >= 10 || unit === 0 ? String(Math.round(value)) : value.toFixed(1);
  return `${shown} ${units[unit]}`;
}

// Minutes and two-digit seconds.
export function formatClock(seconds: number): string {
  const whole = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

export const pageCount = (total: number): number => Math.max(1, Math.ceil(total / PAGE_SIZE));
export const clampPage = (page: number, total: number): number => Math.min(Math.max(1, Math.floor(page) || 1), pageCount(total));
export const pageItems = <T>(items: T[], page: number): T[] => items.slice((page - 1) * PAGE_SIZE, page * PAGE_SIZE);

// The page buttons: a window around the page, the first and last pages and
// "…" where pages are left out.
export function pageWindow(page: number, pages: number): (number | "…")[] {
  const start = Math.max(1, Math.min(page - 2, pages - 4));
  const end = Math.min(pages, Math.max(page + 2, 5));
  const out: (number | "…")[] = [];
  if (start > 1) {
    out.push(1);
    if (start > 2) out.push("…");
  }
  for (let n = start; n <= end; n++) out.push(n);
  if (end < pages) {
    if (end < pages - 1) out.push("…");
    out.push(pages);
  }
  return out;
}

// The words of a search text; a track matches when each word occurs in its
// name, title, artist, album and format.
export function searchWords(text: string): string[] {
  return text.trim().toLowerCase().split(/\s+/).filter(Boolean);
}

// The lower-cased text a track is searched in.
export const trackSearchText = (track: TrackRow): string =>
  [track.name, track.title, track.artist, track.album, track.format].map((part) => part ?? "").join(" ").toLowerCase();

export function trackMatches(track: TrackRow, words: string[]): boolean {
  if (words.length === 0) return false;
  const hay = trackSearchText(track);
  return words.every((word) => hay.includes(word));
}

// The search texts of a track list, made once per list so that each key of
// a search only scans them.
export interface TrackSearchIndex {
  tracks: TrackRow[];
  texts: string[];
}

export const buildTrackSearchIndex = (tracks: TrackRow[]): TrackSearchIndex => ({ tracks, texts: tracks.map(trackSearchText) });

export function searchTracks(tracks: TrackRow[] | TrackSearchIndex, text: string): TrackRow[] {
  const words = searchWords(text);
  if (words.length === 0) return [];
  const index = Array.isArray(tracks) ? buildTrackSearchIndex(tracks) : tracks;
  const found: TrackRow[] = [];
  const { texts } = index;
  for (let n = 0; n < texts.length; n++) {
    const hay = texts[n]!;
    let all = true;
    for (const word of words) {
      if (!hay.includes(word)) {
        all = false;
        break;
      }
    }
    if (all) found.push(index.tracks[n]!);
  }
  return found;
}

// The label of a local folder: its last non-empty path element.
export function localFolderLabel(path: string): string {
  const parts = path.split(/[/\\]/).filter((part) => part !== "");
  return parts.length ? parts[parts.length - 1]! : "本地音乐目录";
}

export const folderTypeText = (folder: MusicFolder): string => (folder.sourceType === "local" ? "本地目录" : "Qel 网盘目录");
export const folderDetailText = (folder: MusicFolder): string =>
  folder.sourceType === "local" ? folder.root || folder.label : "音频仍保留在 Qel，不会下载到本机";

export function batchCoverText(matched: number, failed: number): string {
  return `歌曲封面补全完成：匹配 ${matched} 首${failed > 0 ? `，未匹配 ${failed} 首` : ""}`;
}

// What a cover flow works on.
export type CoverTarget =
  | { type: "album"; album: MusicAlbum }
  | { type: "artist"; artist: MusicArtist }
  | { type: "track"; track: TrackRow };

export function coverTargetImage(target: CoverTarget): string {
  if (target.type === "album") return albumImage(target.album);
  if (target.type === "artist") return artistImage(target.artist);
  return trackCover(target.track);
}

export function coverTargetName(target: CoverTarget): string {
  if (target.type === "album") return target.album.title;
  if (target.type === "artist") return target.artist.name;
  return trackTitle(target.track);
}

export const coverTargetArtist = (target: CoverTarget): string =>
  target.type === "album" ? target.album.artist ?? "" : target.type === "track" ? target.track.artist ?? "" : "";

export function coverTargetWhat(target: CoverTarget): string {
  if (target.type === "album") return `专辑“${target.album.title}”`;
  if (target.type === "artist") return `艺人“${target.artist.name}”`;
  return `歌曲“${target.track.title || target.track.name}”`;
}

// A target that has an image goes to the chooser; one without runs the
// automatic completion first.
export const coverFlowStep = (target: CoverTarget): "chooser" | "automatic" => (coverTargetImage(target) ? "chooser" : "automatic");

// "signedIn:<user id or pending>" while signed in, else the login state.
export function accountKey(login: { state: string; profile?: { userId?: unknown } | null }): string {
  if (login.state !== "signedIn") return login.state;
  const id = typeof login.profile?.userId === "string" || typeof login.profile?.userId === "number" ? String(login.profile.userId).trim() : "";
  return `signedIn:${id || "pending"}`;
}

function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

function likeIdentity(entry: RecentHistoryEntry): string | null {
  if (entry.path) return `local:${entry.path}`;
  if (entry.cloudPickCode) return `cloud:${entry.cloudPickCode}`;
  if (entry.musicFileId) return `cloud:${entry.musicFileId}`;
  return null;
}

// The liked set: identities of the favourite music records.
export function likedIdentities(recent: RecentHistoryEntry[]): Set<string> {
  const set = new Set<string>();
  for (const entry of recent) {
    if (entry.kind !== "音乐" || !entry.favorite) continue;
    const id = likeIdentity(entry);
    if (id) set.add(id);
  }
  return set;
}

// The liked tracks, newest favourite first: index tracks where known,
// else rows made from the recent records.
export function likedTracks(recent: RecentHistoryEntry[], tracks: TrackRow[]): TrackRow[] {
  const byIdentity = new Map<string, TrackRow>();
  const byFileId = new Map<string, TrackRow>();
  for (const track of tracks) {
    byIdentity.set(trackIdentity(track), track);
    byFileId.set(track.fileId, track);
  }
  const records = recent
    .filter((entry) => entry.kind === "音乐" && entry.favorite && likeIdentity(entry))
    .sort((a, b) => (b.favoriteUpdatedAt || b.updatedAt || 0) - (a.favoriteUpdatedAt || a.updatedAt || 0));
  const seen = new Set<string>();
  const out: TrackRow[] = [];
  for (const entry of records) {
    const identity = likeIdentity(entry)!;
    if (seen.has(identity)) continue;
    seen.add(identity);
    let row = byIdentity.get(identity) ?? (entry.musicFileId ? byFileId.get(entry.musicFileId) : undefined);
    if (!row) {
      const duration = typeof entry.duration === "number" && entry.duration > 0 ? Math.round(entry.duration * 1000) : null;
      row = {
        fileId: entry.musicFileId || entry.cloudPickCode || entry.path || entry.title,
        pickCode: entry.cloudPickCode ?? "",
        name: entry.title,
        title: withoutMediaExtension(entry.title),
        artist: entry.musicArtist ?? "",
        artistDisplay: entry.musicArtist ?? "",
        album: entry.musicAlbum ?? "",
        cover: entry.poster,
        durationMs: duration,
        format: extensionOf(entry.title),
        state: "tagged",
        size: 0,
        parentId: entry.cloudParentId ?? null,
        path: entry.path ?? null,
        lyric: entry.musicLyric ?? null,
        lyricSource: entry.musicLyricSource ?? null,
        sourceType: entry.path ? "local" : "cloudqel",
      };
    }
    const when = entry.favoriteUpdatedAt || 0;
    out.push(when > 0 ? { ...row, updatedAt: new Date(when).toISOString() } : row);
  }
  return out;
}
