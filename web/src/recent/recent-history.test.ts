import { describe, expect, it } from "vitest";

import type { RecentHistoryEntry } from "../media/media-model";
import {
  mergeRecentEntry,
  normaliseRecentEntry,
  pushSearchHistory,
  recentForWriting,
  recentFromStored,
  searchHistoryFromStored,
  searchHistoryText,
  validateRecentEntry,
} from "./recent-history";

const entry = (fields: Partial<RecentHistoryEntry> = {}): RecentHistoryEntry => ({
  title: "片",
  kind: "视频",
  source: "本地文件",
  path: "/m/a.mkv",
  poster: "/cache/p.jpg",
  posterOrigin: "local-native",
  position: 10,
  duration: 100,
  updatedAt: 1000,
  played: true,
  ...fields,
});

describe("validating entries", () => {
  it.each([
    [{ title: "a", kind: "视频", source: "s", path: "/m/a.txt" }, false],
    [{ title: "a", kind: "视频", source: "s", cloudPickCode: "pc", cloudFileName: "x.mkv" }, true],
    [{ title: "a.txt", kind: "视频", source: "s", cloudPickCode: "pc" }, false],
    [{ title: "直播", kind: "视频", source: "s", cloudPickCode: "pc" }, true],
    [{ title: " ", kind: "视频", source: "s", path: "/m/a.mkv" }, false],
    [{ title: "a", kind: "图片", source: "s", path: "/m/a.mkv" }, false],
    [{ title: "a", kind: "视频", path: "/m/a.mkv" }, false],
    [{ title: "a", kind: "视频", source: "s" }, false],
    [{ title: "a", kind: "音乐", source: "s", musicFileId: "f" }, true],
    [{ title: "a", kind: "视频", source: "s", path: "/m/a.mkv", seriesTitle: 4 }, false],
    ["text", false],
    [[{ title: "a" }], false],
  ])("%j is valid: %s", (value, valid) => {
    expect(validateRecentEntry(value) !== null).toBe(valid);
  });

  it("repairs numbers, flags and the collection type", () => {
    const valid = validateRecentEntry({
      title: "歌",
      kind: "音乐",
      source: "s",
      musicFileId: "f",
      position: -3,
      duration: "9",
      played: 0,
      musicCollectionType: "playlist",
      musicCollectionId: -1,
      favorite: "yes",
      extra: { kept: true },
    });
    expect(valid).toEqual({
      title: "歌",
      kind: "音乐",
      source: "s",
      musicFileId: "f",
      poster: "/assets/music-cover-placeholder.svg",
      position: 0,
      duration: 0,
      updatedAt: 0,
      played: true,
      extra: { kept: true },
    });
  });
});

describe("normalising posters", () => {
  it("a local entry keeps no data address; a cloud entry keeps one up to 240,000 characters", () => {
    const local = normaliseRecentEntry(entry({ poster: "data:image/jpeg;base64,AAAA", posterOrigin: "core-frame" }));
    expect(local).toMatchObject({ poster: "/assets/Video-cover-missing.jpg", posterOrigin: "fallback" });
    const small = "data:image/jpeg;base64," + "A".repeat(240_000 - 23);
    const cloud = { path: undefined, cloudPickCode: "pc" };
    expect(normaliseRecentEntry(entry({ ...cloud, poster: small, posterOrigin: undefined }))).toMatchObject({
      poster: small,
      posterOrigin: "remote",
    });
    expect(normaliseRecentEntry(entry({ ...cloud, poster: small + "A" })).poster).toBe(
      "/assets/Video-cover-missing.jpg",
    );
  });

  it("a local entry without an origin falls back to the placeholder", () => {
    expect(normaliseRecentEntry(entry({ posterOrigin: undefined }))).toMatchObject({
      poster: "/assets/Video-cover-missing.jpg",
      posterOrigin: "fallback",
    });
  });
});

describe("merging", () => {
  it("an older entry with a newer favourite changes only the flag and moves to the front", () => {
    const list = [entry({ path: "/m/b.mkv", updatedAt: 5000 }), entry({ updatedAt: 3000 })];
    const merged = mergeRecentEntry(list, entry({ updatedAt: 1000, position: 1, favorite: true, favoriteUpdatedAt: 9 }));
    expect(merged.map((e) => [e.path, e.position, e.favorite])).toEqual([
      ["/m/a.mkv", 10, true],
      ["/m/b.mkv", 10, undefined],
    ]);
    const unchanged = mergeRecentEntry(list, entry({ updatedAt: 1000, position: 1 }));
    expect(unchanged).toEqual(list);
  });

  it("a newer entry replaces the stored one and keeps its poster and favourite", () => {
    const list = [entry({ favorite: true, favoriteUpdatedAt: 7 })];
    const merged = mergeRecentEntry(list, entry({ updatedAt: 2000, position: 50, poster: "", posterOrigin: "fallback" }));
    expect(merged).toHaveLength(1);
    expect(merged[0]).toMatchObject({
      position: 50,
      poster: "/cache/p.jpg",
      posterOrigin: "local-native",
      favorite: true,
      favoriteUpdatedAt: 7,
    });
  });

  it("keeps the newest 100, newest first", () => {
    let list: RecentHistoryEntry[] = [];
    for (let i = 0; i < 101; i += 1) list = mergeRecentEntry(list, entry({ path: `/m/${i}.mkv`, updatedAt: 1000 + i }));
    expect(list).toHaveLength(100);
    expect(list[0]!.path).toBe("/m/100.mkv");
    expect(list.some((e) => e.path === "/m/0.mkv")).toBe(false);
    expect(recentForWriting([...list, entry({ path: "/m/old.mkv", updatedAt: 1 })])).toHaveLength(100);
  });

  it("drops what it cannot use when reading a stored list", () => {
    const stored = [entry({ updatedAt: 1 }), { title: "x" }, entry({ path: "/m/z.mkv", updatedAt: 2 }), 5];
    expect(recentFromStored(stored).map((e) => e.path)).toEqual(["/m/z.mkv", "/m/a.mkv"]);
    expect(recentFromStored({})).toEqual([]);
  });
});

describe("search history", () => {
  it("remembers texts of at least two characters, newest first, at most 20", () => {
    expect(searchHistoryText(" a ")).toBeNull();
    expect(searchHistoryText("  猫   和  老鼠 ")).toBe("猫 和 老鼠");
    let list: string[] = [];
    for (let i = 0; i < 25; i += 1) list = pushSearchHistory(list, `q${i}`);
    list = pushSearchHistory(list, "q10");
    expect(list).toHaveLength(20);
    expect(list.slice(0, 2)).toEqual(["q10", "q24"]);
    expect(list.filter((q) => q === "q10")).toHaveLength(1);
    expect(searchHistoryFromStored([" 雨 ", "", 3, "猫"])).toEqual(["雨", "猫"]);
  });
});
