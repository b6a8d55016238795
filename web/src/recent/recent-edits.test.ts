import { describe, expect, it } from "vitest";

import type { RecentHistoryEntry } from "../media/media-model";
import { applyLocalMark, favouriteEntries, isWatchEnd, progressEntry, updateMusicEntries, updateMusicMedia } from "./recent-edits";

const stored: RecentHistoryEntry = {
  title: "a.mkv",
  kind: "视频",
  source: "本地文件 / m",
  path: "/m/a.mkv",
  poster: "/cache/a.jpg",
  posterOrigin: "local-native",
  position: 30,
  duration: 120,
  updatedAt: 500,
  played: true,
  favorite: true,
  favoriteUpdatedAt: 400,
};

const target = { path: "/m/b.mkv", fileName: "b.mkv", kind: "视频" as const, sourceName: "m" };

describe("recorded progress", () => {
  const media = { title: "a.mkv", kind: "视频" as const, src: "x", path: "/m/a.mkv", source: "本地文件 / m", poster: "/assets/Video-cover-missing.jpg" };

  it("keeps the stored poster over a placeholder and the favourite", () => {
    expect(progressEntry(media, 61, 120, [stored], true, 900)).toMatchObject({
      poster: "/cache/a.jpg",
      posterOrigin: "local-native",
      position: 61,
      updatedAt: 900,
      played: true,
      favorite: true,
    });
  });

  it("records 0 with positions off, and nothing in privacy mode or without a path and pick code", () => {
    expect(progressEntry(media, 61, 120, [], false, 900)?.position).toBe(0);
    expect(progressEntry({ ...media, privacyMode: true }, 1, 2, [], true, 9)).toBeNull();
    expect(progressEntry({ title: "x", kind: "视频", src: "https://h/x" }, 1, 2, [], true, 9)).toBeNull();
  });

  it("reports the end from 5 s before it", () => {
    expect(isWatchEnd({ ...media }, 115, 120)).toBe(true);
    expect(isWatchEnd({ ...media }, 114.9, 120)).toBe(false);
    expect(isWatchEnd({ ...media, kind: "音乐" }, 120, 120)).toBe(false);
  });
});

describe("favourites", () => {
  it("only music with a file id gets a new entry", () => {
    const medias = [
      { title: "v", kind: "视频" as const, src: "x", path: "/m/v.mkv" },
      { title: "s", kind: "音乐" as const, src: "y", musicFileId: "f1", source: "QelLumo" },
    ];
    const entries = favouriteEntries(medias, true, [], 777);
    expect(entries).toHaveLength(1);
    expect(entries[0]).toMatchObject({ musicFileId: "f1", favorite: true, favoriteUpdatedAt: 777, played: false });
  });
});

describe("local marks", () => {
  it("watching a never-played file creates an unplayed entry", () => {
    const list = applyLocalMark([stored], target, { watched: true }, 1000)!;
    expect(list[0]).toMatchObject({ path: "/m/b.mkv", position: 1, duration: 1, played: false, updatedAt: 0 });
    expect(list[1]).toBe(stored);
  });

  it("unwatched resets the position; a favourite for a path without an entry changes nothing", () => {
    const targetA = { ...target, path: "/m/a.mkv", fileName: "a.mkv" };
    expect(applyLocalMark([stored], targetA, { watched: false }, 1)![0]).toMatchObject({ position: 0, duration: 120, favorite: true });
    expect(applyLocalMark([stored], targetA, { watched: true }, 1)![0]).toMatchObject({ position: 120, duration: 120 });
    expect(applyLocalMark([stored], target, { favorite: true }, 1)).toBeNull();
    expect(applyLocalMark([stored], target, { watched: false }, 1)).toBeNull();
    expect(applyLocalMark([stored], targetA, { favorite: false }, 5)![0]).toMatchObject({ favorite: false, favoriteUpdatedAt: 400 });
  });
});

describe("music metadata changes", () => {
  it("update the records of the file id and the entry fields an entry keeps", () => {
    const song = { title: "旧名", kind: "音乐" as const, src: "s", musicFileId: "f1" };
    expect(updateMusicMedia(song, "f1", { title: "新名", musicAlbum: "专辑" })).toMatchObject({ title: "新名", musicAlbum: "专辑" });
    expect(updateMusicMedia(song, "f2", { title: "新名" })).toBe(song);
    const entries: RecentHistoryEntry[] = [
      { ...stored, musicFileId: "f1", kind: "音乐" },
      stored,
    ];
    const updated = updateMusicEntries(entries, "f1", { poster: "https://c/x.jpg", posterOrigin: "remote" })!;
    expect(updated[0]).toMatchObject({ poster: "https://c/x.jpg", posterOrigin: "remote", title: "a.mkv" });
    expect(updated[1]).toBe(stored);
    expect(updateMusicEntries(entries, "none", { title: "x" })).toBeNull();
  });
});
