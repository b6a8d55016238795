import { describe, expect, it } from "vitest";

import type { RecentHistoryEntry } from "../media/media-model";
import { dayLabel, groupByDay, recentPageItems } from "./recent-groups";

const at = (year: number, month: number, day: number, hour: number, minute = 0) =>
  new Date(year, month - 1, day, hour, minute).getTime();

const entry = (path: string, updatedAt: number, played = true): RecentHistoryEntry => ({
  title: path,
  kind: "视频",
  source: "本地文件",
  path: `/m/${path}.mkv`,
  poster: "",
  updatedAt,
  played,
});

describe("recent page groups", () => {
  const now = at(2026, 3, 10, 9, 30);

  it("lists played entries of the last 30 days, newest first, by local day", () => {
    const entries = [
      entry("evening", at(2026, 3, 9, 22, 45)),
      entry("midnight", at(2026, 3, 10, 0, 1)),
      entry("favourite-only", at(2026, 3, 10, 8), false),
      entry("old", now - 31 * 24 * 3600 * 1000),
      entry("edge", now - 30 * 24 * 3600 * 1000 + 1000),
      entry("march-2", at(2026, 3, 2, 12)),
    ];
    const items = recentPageItems(entries, now);
    expect(items.map((i) => i.entry.title)).toEqual(["midnight", "evening", "march-2", "edge"]);
    const groups = groupByDay(items, now);
    expect(groups.map((g) => [g.label, g.items.map((i) => i.entry.title)])).toEqual([
      ["今天", ["midnight"]],
      ["昨天", ["evening"]],
      ["3月2日", ["march-2"]],
      ["2月8日", ["edge"]],
    ]);
    expect(items[0]!.key).toBe("local:/m/midnight.mkv");
  });

  it("yesterday crosses a month and a year", () => {
    expect(dayLabel(at(2025, 12, 31, 23), at(2026, 1, 1, 0, 5))).toBe("昨天");
    expect(dayLabel(at(2025, 12, 30, 23), at(2026, 1, 1, 0, 5))).toBe("12月30日");
  });
});
