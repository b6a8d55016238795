import { describe, expect, it } from "vitest";

import {
  type CacheTarget,
  cacheTotalText,
  cacheValue,
  cacheValueText,
  clearedMessage,
  clearingPlan,
  keptMessage,
  openConfirmation,
  rateFill,
  rateText,
} from "./settings-model";

const USAGE = {
  totalBytes: 10 * 1024 * 1024,
  localPosterBytes: 1024,
  remoteImageBytes: 4096,
  legacyPosterBytes: 2048,
  videoCacheBytes: 3 * 1024 * 1024,
  imageCacheBytes: 5000,
  subtitleCacheBytes: 0,
  libraryCacheBytes: 8192,
  downloadCacheBytes: 1536,
  temporaryCacheBytes: 2 * 1024 ** 3,
};

describe("the cache usage", () => {
  it("shows each category's bytes, with the older members where the newer are missing", () => {
    expect(cacheValueText(USAGE, false, "video")).toBe("3.0 MB");
    expect(cacheValueText(USAGE, false, "subtitle")).toBe("0 KB");
    expect(cacheValueText(USAGE, false, "download")).toBe("1.5 KB");
    expect(cacheValueText(USAGE, false, "temporary")).toBe("2.0 GB");
    expect(cacheValue(USAGE, "image")).toBe(5000);
    expect(cacheValue(USAGE, "library")).toBe(8192);

    const { imageCacheBytes: _image, libraryCacheBytes: _library, ...older } = USAGE;
    // The local and legacy posters; the remote images of the library.
    expect(cacheValue(older, "image")).toBe(1024 + 2048);
    expect(cacheValue(older, "library")).toBe(4096);
    const { legacyPosterBytes: _legacy, ...noLegacy } = older;
    expect(cacheValue(noLegacy, "image")).toBe(1024);
  });

  it("has no value at all without a numeric total, and reads while loading", () => {
    for (const usage of [{ ...USAGE, totalBytes: "10" }, { ...USAGE, totalBytes: undefined }, { ...USAGE, totalBytes: Number.NaN }, null]) {
      for (const id of ["video", "image", "subtitle", "library", "download", "temporary"] as const) {
        expect(cacheValue(usage, id)).toBeNull();
        expect(cacheValueText(usage, false, id)).toBe("不可用");
      }
      expect(cacheTotalText(usage, false)).toBe("不可用");
    }
    expect(cacheValueText(null, true, "video")).toBe("读取中");
    expect(cacheTotalText(USAGE, true)).toBe("读取中");
    expect(cacheTotalText(USAGE, false)).toBe("10.0 MB");
    expect(cacheTotalText({ totalBytes: 0 }, false)).toBe("0 KB");
  });
});

describe("the clearing plan", () => {
  const plan = (category: CacheTarget, preserveLibrary: boolean, preserveSubtitle: boolean) =>
    clearingPlan({ category, preserveLibrary, preserveSubtitle });

  it("opens with the offered boxes ticked", () => {
    expect(openConfirmation("all")).toEqual({ category: "all", preserveLibrary: true, preserveSubtitle: true });
    expect(openConfirmation("image")).toEqual({ category: "image", preserveLibrary: true, preserveSubtitle: false });
    expect(openConfirmation("library")).toEqual({ category: "library", preserveLibrary: true, preserveSubtitle: false });
    expect(openConfirmation("subtitle")).toEqual({ category: "subtitle", preserveLibrary: false, preserveSubtitle: true });
    expect(openConfirmation("video")).toEqual({ category: "video", preserveLibrary: false, preserveSubtitle: false });
  });

  it.each([
    ["all", true, true, ["video", "download", "temporary"]],
    ["all", false, false, ["all"]],
    ["all", true, false, ["video", "download", "temporary", "subtitle"]],
    ["all", false, true, ["video", "download", "temporary", "image", "library"]],
    ["image", true, false, []],
    ["image", false, false, ["image"]],
    ["library", true, false, []],
    ["library", false, false, ["library"]],
    ["subtitle", false, true, []],
    ["subtitle", false, false, ["subtitle"]],
    ["video", false, false, ["video"]],
    // A box a category does not offer keeps nothing.
    ["video", true, true, ["video"]],
    ["temporary", true, true, ["temporary"]],
  ] as const)("%s with library %s and subtitles %s clears %j", (category, library, subtitle, expected) => {
    expect(plan(category, library, subtitle)).toEqual(expected);
  });

  it("names what was kept, or what was cleared", () => {
    expect(clearedMessage({ category: "all", preserveLibrary: true, preserveSubtitle: true })).toBe(
      "可清理缓存已清理，已保留影库海报和图片、字幕缓存。",
    );
    expect(clearedMessage({ category: "all", preserveLibrary: false, preserveSubtitle: true })).toBe("可清理缓存已清理，已保留字幕缓存。");
    expect(clearedMessage({ category: "all", preserveLibrary: false, preserveSubtitle: false })).toBe("全部缓存已清理。");
    expect(clearedMessage({ category: "video", preserveLibrary: false, preserveSubtitle: false })).toBe("视频缓存已清理。");
    expect(keptMessage("image")).toBe("已保留影库海报和图片缓存，未执行清理。");
    expect(keptMessage("library")).toBe("已保留影库海报和图片缓存，未执行清理。");
    expect(keptMessage("subtitle")).toBe("已保留字幕缓存，未执行清理。");
  });
});

describe("the default rate", () => {
  it.each([
    [1, "1.0x"],
    [1.25, "1.25x"],
    [2.35, "2.35x"],
    [0.5, "0.5x"],
    [2.3, "2.3x"],
    [3, "3.0x"],
  ])("%s reads %s", (rate, text) => expect(rateText(rate)).toBe(text));

  it("fills the slider from 0.5 to 3", () => {
    expect(rateFill(0.5)).toBe(0);
    expect(rateFill(1.75)).toBeCloseTo(0.5);
    expect(rateFill(3)).toBe(1);
  });
});
