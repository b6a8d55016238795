// The lyric commands of the music library, with the answers kept a while:
// a track's lyric (60 s), the candidates of a search (300 s), and the lyric
// a track was given, stored or imported. Only usable lyrics are kept.
import { CANDIDATE_TTL_MS, KEY_SEPARATOR, type Stored, invalidateMusicSnapshot, musicCacheKey } from "../music/music-commands";
import type { MusicLyricSong } from "../music/music-records";
import { InFlight } from "../shell/inflight";
import { invoke } from "../shell/transport";
import { isUsableLyric } from "./lyric-text";

export const LYRIC_TTL_MS = 60_000;

const lyrics = new Map<string, Stored<MusicLyricSong>>();
const lyricRequests = new InFlight<MusicLyricSong | null>();
const lyricCandidates = new Map<string, Stored<MusicLyricSong[]>>();
const lyricCandidateRequests = new InFlight<MusicLyricSong[]>();

// The lyric of a track: a usable stored answer unless forced, else the
// request in flight, else the command.
export function fetchMusicLyric(
  fileId: string,
  title: string,
  artist: string,
  durationMs: number | null,
  force: boolean,
): Promise<MusicLyricSong | null> {
  const key = musicCacheKey(fileId, title, artist);
  if (!force) {
    const stored = lyrics.get(key);
    if (stored && Date.now() - stored.storedAt < LYRIC_TTL_MS && isUsableLyric(stored.value.lyric, title)) {
      return Promise.resolve(stored.value);
    }
    lyrics.delete(key);
    const running = lyricRequests.get(key);
    if (running) return running;
  } else lyrics.delete(key);
  return lyricRequests.start(key, () =>
    invoke<MusicLyricSong | null>("music_fetch_lyric", { fileId, title, artist, durationMs, force }).then((answer) => {
      if (answer && isUsableLyric(answer.lyric, title)) {
        lyrics.set(key, { value: answer, storedAt: Date.now() });
        return answer;
      }
      lyrics.delete(key);
      return null;
    }),
  );
}

export function findMusicLyricCandidates(title: string, artist: string, durationMs: number | null, force = false): Promise<MusicLyricSong[]> {
  const key = musicCacheKey("candidates", title, artist);
  if (force) lyricCandidates.delete(key);
  const stored = lyricCandidates.get(key);
  if (stored && Date.now() - stored.storedAt < CANDIDATE_TTL_MS) return Promise.resolve(stored.value);
  return lyricCandidateRequests.share(key, () =>
    invoke<MusicLyricSong[]>("music_lyric_candidates", { title, artist, durationMs }).then(
      (answer) => {
        const usable = (Array.isArray(answer) ? answer : []).filter((song) => isUsableLyric(song?.lyric, song?.title));
        if (usable.length) lyricCandidates.set(key, { value: usable, storedAt: Date.now() });
        else lyricCandidates.delete(key);
        return usable;
      },
      (failure) => {
        lyricCandidates.delete(key);
        throw failure;
      },
    ),
  );
}

// Stores a lyric with the track; the stored answers of exactly that file id
// take it.
export async function applyMusicLyric(fileId: string, song: MusicLyricSong): Promise<MusicLyricSong> {
  const answer = await invoke<MusicLyricSong>("music_apply_lyric", { fileId, song });
  invalidateMusicSnapshot();
  const part = musicCacheKey(fileId);
  const now = Date.now();
  for (const key of [...lyrics.keys()]) {
    if (key.split(KEY_SEPARATOR)[0] === part) lyrics.set(key, { value: answer, storedAt: now });
  }
  return answer;
}

export async function importMusicLyric(
  fileId: string,
  path: string,
  title: string,
  artist: string,
  durationMs: number | null,
): Promise<MusicLyricSong> {
  const answer = await invoke<MusicLyricSong>("music_import_lyric", { fileId, path, title, artist, durationMs });
  invalidateMusicSnapshot();
  lyrics.set(musicCacheKey(fileId, title, artist), { value: answer, storedAt: Date.now() });
  return answer;
}

// The stored lyric answer of a key (for tests and the panel's first look).
export function storedMusicLyric(fileId: string, title: string, artist: string): MusicLyricSong | null {
  return lyrics.get(musicCacheKey(fileId, title, artist))?.value ?? null;
}

// Empties the lyric caches (tests).
export function resetLyricCachesForTests(): void {
  lyrics.clear();
  lyricRequests.clear();
  lyricCandidates.clear();
  lyricCandidateRequests.clear();
}
