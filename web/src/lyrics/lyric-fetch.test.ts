import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { STORAGE_KEYS } from "../media/storage";
import type { MusicLyricSong } from "../music/music-records";
import {
  RETRY_WAITS_MS,
  clampOffset,
  fetchLyricWithRetries,
  lyricIdentityKey,
  readLyricPreferences,
  storeFontScale,
  storeTimingOffset,
  storedTimingOffset,
} from "./lyric-fetch";

const good: MusicLyricSong = { title: "Song", artist: "A", lyric: "[00:01]words", source: "double" };

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

function chain(answers: (MusicLyricSong | null | Error)[], force = false, current = () => true) {
  const calls: { at: number; durationMs: number | null; force: boolean }[] = [];
  const retries: number[] = [];
  const start = Date.now();
  const result = fetchLyricWithRetries({
    fileId: "7",
    title: "Song",
    artist: "A",
    durationMs: 180000,
    force,
    current,
    fetch: async (_id, _t, _a, durationMs, forced) => {
      calls.push({ at: Date.now() - start, durationMs, force: forced });
      const answer = answers[calls.length - 1] ?? null;
      if (answer instanceof Error) throw answer;
      return answer;
    },
    wait: (ms) => new Promise((done) => setTimeout(done, ms)),
    retrying: () => retries.push(Date.now() - start),
  });
  return { calls, retries, result };
}

describe("the retry chain", () => {
  it("waits 0, 450, 900, 1800 ms; only the first unforced attempt sends the duration and may hit the cache", async () => {
    const run = chain([null, new Error("busy"), null, null]);
    const settled = run.result.then(
      (value) => ({ value }),
      (error) => ({ error }),
    );
    await vi.runAllTimersAsync();
    expect(run.calls).toEqual([
      { at: 0, durationMs: 180000, force: false },
      { at: 450, durationMs: null, force: true },
      { at: 1350, durationMs: null, force: true },
      { at: 3150, durationMs: null, force: true },
    ]);
    expect(run.retries).toEqual([450, 1350, 3150]);
    expect(await settled).toEqual({ error: new Error("busy") });
    expect(RETRY_WAITS_MS).toEqual([0, 450, 900, 1800]);
  });

  it("a forced chain forces the first attempt too; a usable answer ends it", async () => {
    const run = chain([null, good], true);
    await vi.runAllTimersAsync();
    expect(await run.result).toBe(good);
    expect(run.calls.map((call) => call.force)).toEqual([true, true]);
  });

  it("no answer anywhere gives none; a track change stops the chain", async () => {
    const none = chain([]);
    await vi.runAllTimersAsync();
    expect(await none.result).toBeNull();
    let live = true;
    const stopped = chain([null, null], false, () => live);
    await vi.advanceTimersByTimeAsync(100);
    live = false;
    await vi.runAllTimersAsync();
    expect(await stopped.result).toBeNull();
    expect(stopped.calls).toHaveLength(1);
  });
});

describe("lyric preferences", () => {
  it("an offset is kept per track identity, rounded to 500 ms and within ±10 s", () => {
    const one = lyricIdentityKey("12", " Song ", "A");
    const other = lyricIdentityKey("13", "Song", "A");
    expect(one).toBe("12songa");
    storeTimingOffset(one, 1500);
    expect(storedTimingOffset(one)).toBe(1500);
    expect(storedTimingOffset(other)).toBe(0);
    expect(clampOffset(740)).toBe(500);
    expect(clampOffset(-99_999)).toBe(-10_000);
    storeTimingOffset(one, 0);
    expect(storedTimingOffset(one)).toBe(0);
  });

  it("the font scale stays within 0.86..1.18; an older record and junk give their defaults", () => {
    localStorage.setItem(STORAGE_KEYS.legacyLyricsPreferences, JSON.stringify({ fontScale: 0.9 }));
    expect(readLyricPreferences().fontScale).toBe(0.9);
    storeFontScale(1.18 + 0.04);
    expect(readLyricPreferences().fontScale).toBe(1.18);
    localStorage.setItem(STORAGE_KEYS.lyricsPreferences, "{not json");
    localStorage.removeItem(STORAGE_KEYS.legacyLyricsPreferences);
    expect(readLyricPreferences()).toEqual({ fontScale: 1, timingOffsets: {} });
  });
});
