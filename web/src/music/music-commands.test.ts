import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { deferred, installFakeShell } from "../shell/fake-shell";
import {
  findMusicTrackCoverCandidates,
  getMusicCoverAccent,
  musicCacheKey,
  musicSnapshotCache,
  noteMusicAccount,
  renameMusicTrack,
  resetMusicCachesForTests,
} from "./music-commands";
import type { MusicSnapshot } from "./music-records";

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
