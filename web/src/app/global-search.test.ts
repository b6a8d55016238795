import { describe, expect, it } from "vitest";

import type { RecentHistoryEntry } from "../media/media-model";
import { buildSearchItems, searchItems } from "./global-search";

const recent = (title: string, path: string): RecentHistoryEntry => ({
  title,
  kind: "视频",
  source: "本地文件 / 影片",
  path,
  poster: "",
  updatedAt: 1,
  played: true,
});

describe("global search", () => {
  const items = buildSearchItems(
    [recent("流浪地球 2", "/m/a.mkv"), recent("地球脉动", "/m/b.mkv"), recent("Ｅａｒｔｈ Story", "/m/c.mkv")],
    [
      { id: "l1", title: "地球", fileName: "earth.mkv", directory: "纪录片", sourceType: "local", cast: [{ name: "张三", role: "旁白" }] },
      { id: "l2", title: "地球", fileName: "earth2.mkv", directory: "纪录片", sourceType: "local" },
    ],
  );

  it("matches every word in any order and ranks by title", () => {
    expect(searchItems(items, "地球").map((i) => i.id)).toEqual(["library:l1", "recent:/m/b.mkv:1", "recent:/m/a.mkv:0"]);
    expect(searchItems(items, "2 流浪").map((i) => i.title)).toEqual(["流浪地球 2"]);
    expect(searchItems(items, "旁白").map((i) => i.id)).toEqual(["library:l1"]);
  });

  it("normalises width and case", () => {
    expect(searchItems(items, "earth story").map((i) => i.title)).toEqual(["Ｅａｒｔｈ Story"]);
    expect(searchItems(items, "   ")).toEqual([]);
  });
});
