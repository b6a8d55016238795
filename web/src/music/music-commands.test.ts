import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { deferred, installFakeShell } from "../shell/fake-shell";
import {
  applyMusicLyric,
  fetchMusicLyric,
  findMusicLyricCandidates,
  findMusicTrackCoverCandidates,
  getMusicCoverAccent,
  importMusicLyric,
  musicCacheKey,
  musicSnapshotCache,
  noteMusicAccount,
  renameMusicTrack,
  resetMusicCachesForTests,
  storedMusicLyric,
} from "./music-commands";
import type { MusicLyricSong, MusicSnapshot } from "./music-records";

const song = (lyric: string, title = "Song"): MusicLyricSong => ({ title, artist: "A", lyric, source: "double" });
const snapshotOf = (n: number): MusicSnapshot =>
  ({ library: { folders: [] }, tracks: Array.from({ length: n }), albums: [], artists: [], featured: { albums: [], tracks: [] } }) as unknown as MusicSnapshot;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
  resetMusicCachesForTests();
});
afterEach(() => vi.useRealTimers());

describe("cache keys", () => {
  it("join trimmed, lower-cased parts with U+001F, so part lists never collide", () => {
    expect(musicCacheKey(" 12 ", "Song", "A")).toBe("12\u001fsong\u001fa");
    expect(musicCacheKey("12", "3song", "")).not.toBe(musicCacheKey("123", "song", ""));
    expect(musicCacheKey("1", "2", "3")).not.toBe(musicCacheKey("12", "", "3"));
  });

  it("applying a lyric to track 12 leaves the cached lyric of track 123 alone", async () => {
    const answers: Record<string, MusicLyricSong> = { "12": song("[00:01]twelve"), "123": song("[00:01]one two three") };
    installFakeShell((command, args) => {
      if (command === "music_fetch_lyric") return answers[args.fileId as string];
      if (command === "music_apply_lyric") return song("[00:01]applied");
      return null;
    });
    await fetchMusicLyric("12", "Song", "A", null, false);
    await fetchMusicLyric("123", "Song", "A", null, false);
    await fetchMusicLyric("12", "Other title", "B", null, false).catch(() => null);
    await applyMusicLyric("12", song("[00:01]applied"));
    expect(storedMusicLyric("12", "Song", "A")!.lyric).toBe("[00:01]applied");
    expect(storedMusicLyric("123", "Song", "A")!.lyric).toBe("[00:01]one two three");
  });
});

describe("the snapshot", () => {
  it("reuses the stored answer and the request in flight; a forced read and a change fetch again", async () => {
    let n = 0;
    const shell = installFakeShell((command) => (command === "music_get_snapshot" ? snapshotOf(++n) : { fileId: "1" }));
    const [a, b] = await Promise.all([musicSnapshotCache.read(), musicSnapshotCache.read()]);
    expect(a).toBe(b);
    expect(musicSnapshotCache.peek()).toBe(a);
    expect(await musicSnapshotCache.read()).toBe(a);
    expect((await musicSnapshotCache.read(true)).tracks).toHaveLength(2);
    await renameMusicTrack("1", "x.mp3");
    expect(musicSnapshotCache.peek()).toBeNull();
    expect((await musicSnapshotCache.read()).tracks).toHaveLength(3);
    expect(shell.callsOf("music_get_snapshot")).toHaveLength(3);
  });

  it("an answer that arrives after an invalidation is not stored", async () => {
    const first = deferred<MusicSnapshot>();
    installFakeShell((command) => (command === "music_get_snapshot" ? first.promise : {}));
    const reading = musicSnapshotCache.read();
    await renameMusicTrack("1", "x");
    first.resolve(snapshotOf(1));
    await reading;
    expect(musicSnapshotCache.peek()).toBeNull();
  });

  it("is kept while the same account stays signed in, and dropped for another account or a sign-out", async () => {
    installFakeShell((command) => (command === "music_get_snapshot" ? snapshotOf(1) : null));
    noteMusicAccount("signedIn:1");
    await musicSnapshotCache.read();
    noteMusicAccount("signedIn:1");
    expect(musicSnapshotCache.peek()).not.toBeNull();
    noteMusicAccount("signedIn:2");
    expect(musicSnapshotCache.peek()).toBeNull();
    await musicSnapshotCache.read();
    noteMusicAccount(null);
    expect(musicSnapshotCache.peek()).toBeNull();
    // Signing in again as the same account after a sign-out reads again too.
    await musicSnapshotCache.read();
    noteMusicAccount("signedIn:2");
    expect(musicSnapshotCache.peek()).toBeNull();
  });
});

describe("lyric answers", () => {
  it("a usable answer is kept 60 s; a forced call and an unusable answer reach the command", async () => {
    const shell = installFakeShell(() => song("[00:01]words"));
    await fetchMusicLyric("1", "Song", "A", 1000, false);
    await fetchMusicLyric("1", " song ", "a", 1000, false);
    expect(shell.callsOf("music_fetch_lyric")).toHaveLength(1);
    vi.advanceTimersByTime(59_999);
    await fetchMusicLyric("1", "Song", "A", 1000, false);
    expect(shell.callsOf("music_fetch_lyric")).toHaveLength(1);
    vi.advanceTimersByTime(1);
    await fetchMusicLyric("1", "Song", "A", 1000, false);
    expect(shell.callsOf("music_fetch_lyric")).toHaveLength(2);
    await fetchMusicLyric("1", "Song", "A", null, true);
    expect(shell.callsOf("music_fetch_lyric")).toHaveLength(3);
    expect(shell.callsOf("music_fetch_lyric")[2]!.args).toEqual({ fileId: "1", title: "Song", artist: "A", durationMs: null, force: true });
  });

  it("an answer of credit lines only gives none and is not stored", async () => {
    installFakeShell(() => song("[00:01]作词：X\n[00:02]作曲：Y"));
    expect(await fetchMusicLyric("1", "Song", "A", null, false)).toBeNull();
    expect(storedMusicLyric("1", "Song", "A")).toBeNull();
  });

  it("an imported lyric is stored under its track", async () => {
    installFakeShell(() => song("[00:01]imported"));
    await importMusicLyric("5", "/tmp/a.lrc", "Song", "A", 1000);
    expect(storedMusicLyric("5", "Song", "A")!.lyric).toBe("[00:01]imported");
  });

  it("candidates keep the usable ones, 300 s; an empty answer is not stored", async () => {
    let answer: MusicLyricSong[] = [song("[00:01]good"), song("纯音乐，请欣赏"), song("[00:01]two")];
    const shell = installFakeShell(() => answer);
    expect((await findMusicLyricCandidates("Song", "A", null)).map((c) => c.lyric)).toEqual(["[00:01]good", "[00:01]two"]);
    await findMusicLyricCandidates("Song", "A", null);
    expect(shell.callsOf("music_lyric_candidates")).toHaveLength(1);
    answer = [];
    expect(await findMusicLyricCandidates("Song", "A", null, true)).toEqual([]);
    await findMusicLyricCandidates("Song", "A", null);
    expect(shell.callsOf("music_lyric_candidates")).toHaveLength(3);
  });
});

describe("covers", () => {
  it("cover candidates are kept; a failure is not", async () => {
    let fail = true;
    const shell = installFakeShell(() => {
      if (fail) throw new Error("down");
      return [{ url: "https://x/c.jpg", title: "t", artist: "a", source: "s" }];
    });
    await expect(findMusicTrackCoverCandidates("Song", "A")).rejects.toThrow("down");
    fail = false;
    await findMusicTrackCoverCandidates("Song", "A");
    await findMusicTrackCoverCandidates("song", "a");
    expect(shell.callsOf("music_track_cover_candidates_by_name")).toHaveLength(2);
  });

  it("accent colours: only HTTP(S), failures remembered as none", async () => {
    const shell = installFakeShell(() => {
      throw new Error("x");
    });
    expect(await getMusicCoverAccent("asset://a.jpg")).toBeNull();
    expect(await getMusicCoverAccent("HTTPS://img/a.jpg")).toBeNull();
    expect(await getMusicCoverAccent("HTTPS://img/a.jpg")).toBeNull();
    expect(shell.callsOf("music_cover_accent")).toHaveLength(1);
  });
});
