import { describe, expect, it } from "vitest";

import { type QualityEntry as CloudVideoQuality, qualityButtonText, qualityDimensions, qualityMenuEntries, qualityName, resolutionBadge } from "./quality-labels";

const q = (id: string, label: string, width: number, height: number, isOrigin = false): CloudVideoQuality => ({
  id,
  label,
  width,
  height,
  isOrigin,
});

describe("quality labels", () => {
  it("finds the badge in the label, the file name of the origin, the P heights and the size", () => {
    const cases: [CloudVideoQuality, string, string | null][] = [
      [q("a", "超清 4K", 0, 0), "", "4K"],
      [q("a", "4k HDR", 0, 0), "", "4K"],
      [q("a", "14K", 0, 0), "", null],
      [q("a", "4K2", 0, 0), "", null],
      [q("a", "8K 4K", 0, 0), "", "8K"],
      [q("a", "2160P", 0, 0), "", "4K"],
      [q("a", "4320p", 0, 0), "", "8K"],
      [q("a", "1440P", 0, 0), "", "2K"],
      [q("a", "1080P", 1920, 1080), "", null],
      [q("a", "1600P", 3840, 1600), "", "4K"],
      [q("a", "", 7000, 3000), "", "8K"],
      [q("a", "", 5700, 3000), "", "6K"],
      [q("a", "", 5000, 2000), "", "5K"],
      [q("a", "", 3000, 1600), "", "3K"],
      [q("a", "", 1999, 2000), "", "2K"],
      [q("a", "", 1999, 1999), "", null],
      // Only the origin's file name counts.
      [q("o", "云端 原画", 0, 0, true), "Film.2160p.mkv", "4K"],
      [q("t", "云端", 0, 0), "Film.2160p.mkv", null],
    ];
    for (const [quality, fileName, badge] of cases) expect(resolutionBadge(quality, fileName), quality.label).toBe(badge);
  });

  it("shows the size, the largest transcode of the origin's badge or the badge's nominal size", () => {
    const list = [q("a", "4K", 3840, 1608), q("b", "4K", 3840, 1600), q("c", "1080P", 1920, 1080), q("o", "云端 原画", 0, 0, true)];
    expect(qualityDimensions(list[3], list, "Film.2160p.mkv")).toEqual([3840, 1608]);
    expect(qualityDimensions(list[2], list)).toEqual([1920, 1080]);
    expect(qualityDimensions(q("x", "2K", 0, 0), list)).toEqual([2560, 1440]);
    expect(qualityDimensions(q("o", "云端 原画", 0, 0, true), [], "Film.8K.mkv")).toEqual([7680, 4320]);
    expect(qualityDimensions(q("o", "云端 原画", 0, 0, true), list, "Film.mkv")).toBeNull();
  });

  it("names entries without the service's name", () => {
    expect(qualityName(q("a", "Qel  1080P", 0, 0))).toBe("1080P");
    expect(qualityName(q("a", "超清 QEL 蓝光   1080P ", 0, 0))).toBe("超清 蓝光 1080P");
    expect(qualityName(q("a", "云端  原画", 0, 0))).toBe("云端原文件");
    expect(qualityName(q("a", " qel ", 0, 0))).toBe("云端转码");
    expect(qualityName(q("o", "1080P 原画", 1920, 1080, true))).toBe("云端原文件");
  });

  it("words the quality button", () => {
    const qualities = { qualities: [q("a", "1080P", 1920, 1080), q("b", "4K", 3840, 2160), q("o", "云端 原画", 0, 0, true)], defaultQualityId: "a" };
    expect(qualityButtonText({ qualities, currentId: "a", switching: true })).toBe("切换中");
    expect(qualityButtonText({ qualities, currentId: "a", switching: false })).toBe("1080P");
    expect(qualityButtonText({ qualities, currentId: "b", switching: false })).toBe("4K");
    expect(qualityButtonText({ qualities, currentId: "o", switching: false })).toBe("原文件");
    expect(qualityButtonText({ qualities, currentId: "o", switching: false, fileName: "F.2160P.mkv" })).toBe("原文件 4K");
    expect(qualityButtonText({ qualities, currentId: null, switching: false })).toBe("自动");
    expect(qualityButtonText({ qualities: null, currentId: null, switching: false })).toBe("读取中");
  });

  it("lists the menu from the highest quality down with badges and dimensions", () => {
    const qualities = {
      qualities: [q("o", "云端 原画", 0, 0, true), q("a", "720P", 1280, 720), q("b", "Qel 4K", 3840, 2160)],
      defaultQualityId: "a",
    };
    const entries = qualityMenuEntries(qualities, "a");
    expect(entries.map((e) => e.quality.id)).toEqual(["b", "a", "o"]);
    expect(entries[0]).toMatchObject({ name: "4K", badge: "4K", badgeOnly: true, dimensions: "3840 × 2160", selected: false });
    expect(entries[0].accessibleName).toBe("4K 4K，3840 × 2160");
    expect(entries[1]).toMatchObject({ name: "720P", badge: null, badgeOnly: false, dimensions: "1280 × 720", selected: true });
    expect(entries[2]).toMatchObject({ name: "云端原文件", badge: null, dimensions: "分辨率读取中" });
    expect(qualityMenuEntries({ qualities: [q("t", "云端", 0, 0)], defaultQualityId: "t" }, null)[0].dimensions).toBe("云端转码");
    expect(qualityMenuEntries(null, null)).toEqual([]);
  });
});
