import { describe, expect, it } from "vitest";

import type { RecentHistoryEntry } from "../media/media-model";
import type { LocalCatalog, LocalMediaEntry } from "./local-commands";
import { entryPlaylist, isWatched, localErrorText, recentByPath, shownEntries } from "./local-media-logic";

const source = { id: "s1", name: "影片", root: "/m", addedAt: 1, scanState: "ready" as const, scanError: null, lastScanAt: 2, itemCount: 0 };

function media(name: string, fields: Partial<LocalMediaEntry> = {}): LocalMediaEntry {
  const relativePath = fields.relativePath ?? name;
  return {
    id: `id-${relativePath}`,
    sourceId: "s1",
    fileName: name,
    relativePath,
    path: `/m/${relativePath}`,
    mediaType: name.endsWith(".flac") ? "audio" : "video",
    size: 10,
    modifiedAt: 100,
    lastSeenAt: 1,
    isAvailable: true,
    ...fields,
  };
}

const played = (path: string, updatedAt: number, position = 10, duration = 100): RecentHistoryEntry => ({
  title: path,
  kind: "视频",
  source: "本地文件",
  path,
  poster: "",
  updatedAt,
  played: true,
  position,
  duration,
});

const view = { sourceFilter: "all", typeFilter: "all" as const, sort: "recent" as const, search: "" };

describe("local media filters and sorts", () => {
  it("never shows an unavailable entry", () => {
    const catalog: LocalCatalog = { sources: [source], entries: [media("a.mkv", { isAvailable: false }), media("b.mkv")] };
    for (const typeFilter of ["all", "video", "audio", "unplayed"] as const) {
      expect(shownEntries(catalog, new Map(), { ...view, typeFilter }).map((e) => e.fileName)).not.toContain("a.mkv");
    }
  });

  it("lists played files first, newest play first, then unplayed by change, then those played at time 0", () => {
    const catalog: LocalCatalog = {
      sources: [source],
      entries: [
        media("changed-today.mkv", { modifiedAt: 9000 }),
        media("played-last-week.mkv", { modifiedAt: 1 }),
        media("played-yesterday.mkv", { modifiedAt: 1 }),
        media("zero.mkv", { modifiedAt: 99999 }),
        media("older.mkv", { modifiedAt: 50 }),
      ],
    };
    const recent = recentByPath([
      played("/m/played-last-week.mkv", 1000),
      played("/m/played-yesterday.mkv", 5000),
      played("/m/zero.mkv", 0),
    ]);
    expect(shownEntries(catalog, recent, view).map((e) => e.fileName)).toEqual([
      "played-yesterday.mkv",
      "played-last-week.mkv",
      "changed-today.mkv",
      "older.mkv",
      "zero.mkv",
    ]);
  });

  it("filters by type, unplayed, source and search text", () => {
    const catalog: LocalCatalog = {
      sources: [source],
      entries: [
        media("Song.flac", { relativePath: "音乐/Song.flac" }),
        media("Film.mkv"),
        media("seen.mkv"),
        media("other.mkv", { sourceId: "s2" }),
      ],
    };
    const recent = recentByPath([played("/m/seen.mkv", 5, 30)]);
    const names = (changes: object) => shownEntries(catalog, recent, { ...view, sort: "name", ...changes }).map((e) => e.fileName);
    expect(names({ typeFilter: "audio" })).toEqual(["Song.flac"]);
    expect(names({ typeFilter: "unplayed" })).toEqual(["Film.mkv", "other.mkv", "Song.flac"]);
    expect(names({ sourceFilter: "s2" })).toEqual(["other.mkv"]);
    expect(names({ search: " 音乐 " })).toEqual(["Song.flac"]);
    expect(names({ sort: "size" })).toHaveLength(4);
  });

  it("a file played to 95% is watched", () => {
    expect(isWatched(played("/x", 1, 95, 100))).toBe(true);
    expect(isWatched(played("/x", 1, 94, 100))).toBe(false);
    expect(isWatched(played("/x", 1, 5, 0))).toBe(false);
  });

  it("plays an entry with the first 120 shown entries of its folder", () => {
    const entries = Array.from({ length: 150 }, (_, i) => media(`E${String(i + 1).padStart(3, "0")}.mkv`, { modifiedAt: 1000 - i }));
    entries.push(media("elsewhere.mkv", { relativePath: "sub/elsewhere.mkv", modifiedAt: 5000 }));
    const catalog: LocalCatalog = { sources: [source], entries };
    const shown = shownEntries(catalog, new Map(), { ...view, sort: "modified" });
    const entry = shown.find((e) => e.fileName === "E130.mkv")!;
    const list = entryPlaylist(entry, shown, catalog, new Map());
    expect(list).toHaveLength(119);
    expect(list.some((item) => item.title === "E130.mkv")).toBe(false);
    expect(list.some((item) => item.title === "elsewhere.mkv")).toBe(false);
    expect(list[0]).toMatchObject({ title: "E001.mkv", source: "本地文件 / 影片", seriesKey: "local:/m", seriesTitle: "m" });
  });

  it("shows the desktop-shell sentence for an invoke failure", () => {
    expect(localErrorText("TypeError: window.__ZOZ_SHELL__.INVOKE failed")).toBe("本地媒体索引需要在 Qel 播放器客户端中打开");
    expect(localErrorText("本地目录读取失败，请检查访问权限")).toBe("本地目录读取失败，请检查访问权限");
  });
});
