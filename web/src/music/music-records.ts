// The music library's records as the native side answers them: the
// snapshot with its tracks, albums, artists, featured lists and folders,
// the scan's progress, lyrics and cover candidates.

export type TrackState = "pending" | "tagged" | "fingerprinting" | "enriched" | "unmatched" | string;

export interface TrackRow {
  fileId: string;
  pickCode: string;
  name: string;
  title: string | null;
  artist: string | null;
  album: string | null;
  cover?: string | null;
  albumCover?: string | null;
  durationMs?: number | null;
  format: string | null;
  trackNo?: number | null;
  state: TrackState;
  size?: number | null;
  artistDisplay?: string | null;
  parentId?: string | null;
  path?: string | null;
  sourceType: "local" | "cloudqel" | string;
  sourceId?: string | null;
  updatedAt?: string | number | null;
  artistImage?: string | null;
  lyric?: string | null;
  lyricSource?: string | null;
}

export interface MusicAlbum {
  id: number;
  title: string;
  artist: string | null;
  artistId: number | null;
  cover?: string | null;
  year?: string | number | null;
  fallbackCover?: string | null;
  trackCount: number;
}

export interface MusicArtist {
  id: number;
  name: string;
  image?: string | null;
  fallbackCover?: string | null;
  trackCount: number;
  albumCount: number;
}

export interface MusicFeatured {
  albums: MusicAlbum[];
  tracks: TrackRow[];
}

export interface MusicFolder {
  cid: string;
  root?: string | null;
  label: string;
  sourceType: "local" | "cloudqel" | string;
  addedAt?: string | number | null;
  // The device a local folder lay on when it was last scanned.
  rootDevice?: number | null;
}

export interface MusicScanResume {
  label?: string;
  current?: number;
  total?: number | null;
}

export interface MusicLibraryState {
  baseDir?: string;
  folders: MusicFolder[];
  stats?: Record<string, number>;
  scanResume?: MusicScanResume | null;
}

export interface MusicSnapshot {
  library: MusicLibraryState;
  tracks: TrackRow[];
  albums: MusicAlbum[];
  artists: MusicArtist[];
  featured: MusicFeatured;
}

export type { MusicScanProgress } from "../events/events";

export interface MusicScanResult {
  added: number;
  tagged: number;
  unmatched: number;
  removed: number;
  cancelled: boolean;
  // What the scan passed over: folders it could not read (their songs stay
  // in the library) and names that are no UTF-8.
  skipped?: string[];
  // What the page tells after the scan: a folder that was not there (its
  // songs kept), an index that no longer read and where it was moved.
  notices?: string[];
}

export interface MusicLyricSong {
  title: string;
  artist: string;
  lyric: string;
  source: string;
  durationMs?: number | null;
}

export interface MusicCoverCandidate {
  url: string;
  thumb?: string;
  title: string;
  artist: string;
  source: string;
  matched?: boolean;
  consensus?: boolean;
}

export interface AccentColor {
  r: number;
  g: number;
  b: number;
}

export type MusicReorderKind = "album" | "artist" | "featured-album" | "featured-track";
