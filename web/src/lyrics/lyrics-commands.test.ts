import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { resetMusicCachesForTests } from "../music/music-commands";
import type { MusicLyricSong } from "../music/music-records";
import { installFakeShell } from "../shell/fake-shell";
import {
  applyMusicLyric,
  fetchMusicLyric,
  findMusicLyricCandidates,
  importMusicLyric,
  resetLyricCachesForTests,
  storedMusicLyric,
} from "./lyrics-commands";

const song = (lyric: string, title = "Song"): MusicLyricSong => ({ title, artist: "A", lyric, source: "double" });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
  resetMusicCachesForTests();
  resetLyricCachesForTests();
});
afterEach(() => vi.useRealTimers());

describe("cache keys", () => {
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
