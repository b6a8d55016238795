// Wrappers of the music library and provider commands, with the page's
// short-lived music answers: the snapshot (dropped by every command that
// changes the library), cover and image candidates and cover accent
// colours (the lyric commands sit with the lyrics, lyrics/).
import { InFlight } from "../shell/inflight";
import { invoke } from "../shell/transport";
import type {
  AccentColor,
  MusicAlbum,
  MusicArtist,
  MusicCoverCandidate,
  MusicFeatured,
  MusicLibraryState,
  MusicReorderKind,
  MusicScanResult,
  MusicSnapshot,
  TrackRow,
} from "./music-records";

export type { AccentColor, MusicSnapshot } from "./music-records";

export const CANDIDATE_TTL_MS = 300_000;

// The key of a music cache entry: each part trimmed and lower-cased, joined
// with the unit separator so that no two part lists share a key.
export const KEY_SEPARATOR = "\u001f";
export function musicCacheKey(...parts: (string | null | undefined)[]): string {
  return parts.map((part) => (part ?? "").trim().toLowerCase()).join(KEY_SEPARATOR);
}

export interface Stored<V> {
  value: V;
  storedAt: number;
}

// ---- The snapshot --------------------------------------------------------

let snapshot: MusicSnapshot | null = null;
let snapshotRequest: Promise<MusicSnapshot> | null = null;
let snapshotGeneration = 0;

export const musicSnapshotCache = {
  // The stored snapshot, without a request.
  peek(): MusicSnapshot | null {
    return snapshot;
  },
  read(force = false): Promise<MusicSnapshot> {
    if (force) invalidateMusicSnapshot();
    if (snapshot) return Promise.resolve(snapshot);
    if (snapshotRequest) return snapshotRequest;
    const generation = snapshotGeneration;
    const request = invoke<MusicSnapshot>("music_get_snapshot").then((answer) => {
      if (generation === snapshotGeneration) snapshot = answer;
      return answer;
    });
    snapshotRequest = request;
    const leave = () => {
      if (snapshotRequest === request) snapshotRequest = null;
    };
    request.then(leave, leave);
    return request;
  },
};

export function invalidateMusicSnapshot(): void {
  snapshotGeneration += 1;
  snapshot = null;
  snapshotRequest = null;
}

export const getMusicSnapshot = (force = false) => musicSnapshotCache.read(force);

// The cloud account the stored snapshot was read under: signing in as
// another account, or leaving the signed-in state, drops the snapshot, so
// that the music page never shows one account the lists of another.
let snapshotAccount: string | null = null;
export function noteMusicAccount(key: string | null): void {
  if (key !== null && key === snapshotAccount) return;
  snapshotAccount = key;
  invalidateMusicSnapshot();
}

// A command that changes the library: the snapshot goes after its success.
async function changing<T>(request: Promise<T>, invalidates: (answer: T) => boolean = () => true): Promise<T> {
  const answer = await request;
  if (invalidates(answer)) invalidateMusicSnapshot();
  return answer;
}

// ---- Listing and details -------------------------------------------------

export const listMusicAlbums = () => invoke<MusicAlbum[]>("music_list_albums");
export const listMusicArtists = () => invoke<MusicArtist[]>("music_list_artists");
export const getMusicAlbumTracks = (albumId: number) => invoke<TrackRow[]>("music_album_tracks", { albumId });
export const getMusicArtistTracks = (artistId: number) => invoke<TrackRow[]>("music_artist_tracks", { artistId });
export const getMusicArtistAlbums = (artistId: number) => invoke<MusicAlbum[]>("music_artist_albums", { artistId });

// ---- Scans and folders ---------------------------------------------------

export const scanMusic = () => changing(invoke<MusicScanResult>("music_scan"));
export const scanMusicSource = (sourceId: string) => changing(invoke<MusicScanResult>("music_scan_source", { sourceId }));
export const cancelMusicScan = () => invoke<void>("music_cancel_scan");
export const addMusicFolder = (cid: string, label: string) => changing(invoke<MusicLibraryState>("music_add_folder", { cid, label }));
export const addMusicLocalFolder = (path: string, label: string) =>
  changing(invoke<MusicLibraryState>("music_add_local_folder", { path, label }));
export const removeMusicFolder = (cid: string) => changing(invoke<MusicLibraryState>("music_remove_folder", { cid }));

// ---- Featured items, order, edits ---------------------------------------

export const setMusicFeaturedAlbum = (albumId: number, featured: boolean) =>
  changing(invoke<MusicFeatured>("music_set_featured_album", { albumId, featured }));
export const setMusicFeaturedTrack = (fileId: string, featured: boolean) =>
  changing(invoke<MusicFeatured>("music_set_featured_track", { fileId, featured }));
export const reorderMusic = (kind: MusicReorderKind, itemId: string, beforeId: string | null) =>
  changing(invoke<MusicFeatured>("music_reorder", { kind, itemId, beforeId }));
export const updateMusicTrack = (fileId: string, title: string, artist: string, album: string) =>
  changing(invoke<MusicLibraryState>("music_update_track", { fileId, title, artist, album }));
export const renameMusicTrack = (fileId: string, newName: string) =>
  changing(invoke<TrackRow>("music_rename_track", { fileId, newName }));
export const renameMusicAlbum = (albumId: number, newName: string) =>
  changing(invoke<MusicAlbum>("music_rename_album", { albumId, newName }));
export const removeMusicTrack = (fileId: string) => changing(invoke<MusicLibraryState>("music_remove_track", { fileId }));

// ---- Covers and images ---------------------------------------------------

export const setMusicAlbumCover = (albumId: number, url: string) => changing(invoke<MusicLibraryState>("music_set_album_cover", { albumId, url }));
export const setMusicTrackCover = (fileId: string, url: string) => changing(invoke<MusicLibraryState>("music_set_track_cover", { fileId, url }));
export const setMusicArtistImage = (artistId: number, url: string) =>
  changing(invoke<MusicLibraryState>("music_set_artist_image", { artistId, url }));
const applied = (answer: string | null) => typeof answer === "string" && answer !== "";
export const completeMusicTrackCover = (fileId: string, force = false) =>
  changing(invoke<string | null>("music_auto_track_cover", { fileId, force }), applied);
export const completeMusicAlbumCover = (albumId: number) =>
  changing(invoke<string | null>("music_auto_album_cover", { albumId }), applied);
export const completeMusicArtistImage = (artistId: number) =>
  changing(invoke<string | null>("music_auto_artist_image", { artistId }), applied);

const candidates = new Map<string, Stored<MusicCoverCandidate[]>>();
const candidateRequests = new InFlight<MusicCoverCandidate[]>();

function cachedCandidates(key: string, request: () => Promise<MusicCoverCandidate[]>): Promise<MusicCoverCandidate[]> {
  const stored = candidates.get(key);
  if (stored && Date.now() - stored.storedAt < CANDIDATE_TTL_MS) return Promise.resolve(stored.value);
  candidates.delete(key);
  return candidateRequests.share(key, () =>
    request().then((answer) => {
      const list = Array.isArray(answer) ? answer : [];
      candidates.set(key, { value: list, storedAt: Date.now() });
      return list;
    }),
  );
}

export const findMusicCoverCandidates = (name: string, artist: string) =>
  cachedCandidates(musicCacheKey("album-name", name, artist), () =>
    invoke<MusicCoverCandidate[]>("music_cover_candidates_by_name", { name, artist }),
  );
export const findMusicTrackCoverCandidates = (name: string, artist: string) =>
  cachedCandidates(musicCacheKey("track-name", name, artist), () =>
    invoke<MusicCoverCandidate[]>("music_track_cover_candidates_by_name", { name, artist }),
  );
export const findMusicArtistImageCandidates = (name: string) =>
  cachedCandidates(musicCacheKey("artist-name", name), () =>
    invoke<MusicCoverCandidate[]>("music_artist_image_candidates_by_name", { name }),
  );

// Accent colours by cover address for the life of the page, failures
// (remembered as none) included; only HTTP(S) addresses are asked for.
const accents = new Map<string, Promise<AccentColor | null>>();

export function getMusicCoverAccent(url: string): Promise<AccentColor | null> {
  if (!/^https?:/i.test(url)) return Promise.resolve(null);
  let answer = accents.get(url);
  if (!answer) {
    answer = invoke<AccentColor | null>("music_cover_accent", { url }).catch(() => null);
    accents.set(url, answer);
  }
  return answer;
}

// Empties every music cache (tests).
export function resetMusicCachesForTests(): void {
  invalidateMusicSnapshot();
  snapshotAccount = null;
  candidates.clear();
  candidateRequests.clear();
  accents.clear();
}
