import { beforeEach, describe, expect, it } from "vitest";

import {
  type CloudViewItem,
  DEFAULT_CLOUD_VIEW_PREFERENCES,
  breadcrumbSegments,
  cloudSearchOptions,
  contextMenuPoint,
  deleteConfirmText,
  deleteGroups,
  matchesFileFilter,
  normalizeCloudViewPreferences,
  readCloudViewPreferences,
  renameParts,
  searchPagination,
  settingsPopoverPlacement,
  shareClipboardText,
  starTarget,
  updatedAtMillis,
  validateRename,
  visibleCloudItems,
  writeCloudViewPreferences,
} from "./cloud-view";

const file = (name: string, more: Partial<CloudViewItem> = {}): CloudViewItem => ({
  id: name,
  name,
  itemType: "file",
  ...more,
});
const folder = (name: string, more: Partial<CloudViewItem> = {}): CloudViewItem => ({
  id: name,
  name,
  itemType: "folder",
  ...more,
});

describe("the stored view preferences", () => {
  beforeEach(() => localStorage.clear());

  it("take each member's default where the stored one is no value of it", () => {
    expect(readCloudViewPreferences()).toEqual(DEFAULT_CLOUD_VIEW_PREFERENCES);
    localStorage.setItem("zoziveded.cloudViewPreferences", "{not json");
    expect(readCloudViewPreferences()).toEqual(DEFAULT_CLOUD_VIEW_PREFERENCES);
    expect(
      normalizeCloudViewPreferences({ sortMode: "size-asc", fileFilter: "book", folderFirst: "no", showCovers: false, suffix: 4 }),
    ).toEqual({ ...DEFAULT_CLOUD_VIEW_PREFERENCES, sortMode: "size-asc", fileFilter: "book", showCovers: false });
    expect(normalizeCloudViewPreferences(["name-asc"])).toEqual(DEFAULT_CLOUD_VIEW_PREFERENCES);
    expect(normalizeCloudViewPreferences({ sortMode: "NAME-ASC", fileFilter: "videos" })).toEqual(DEFAULT_CLOUD_VIEW_PREFERENCES);
  });

  it("keep a suffix without its leading dots and at most 16 characters", () => {
    expect(normalizeCloudViewPreferences({ suffix: "..MKV" }).suffix).toBe("MKV");
    expect(normalizeCloudViewPreferences({ suffix: "a".repeat(20) }).suffix).toBe("a".repeat(16));
    expect(normalizeCloudViewPreferences({ suffix: "字".repeat(17) }).suffix).toBe("字".repeat(16));
    writeCloudViewPreferences({ ...DEFAULT_CLOUD_VIEW_PREFERENCES, suffix: "mkv", folderFirst: false });
    expect(JSON.parse(localStorage.getItem("zoziveded.cloudViewPreferences") ?? "null")).toEqual({
      ...DEFAULT_CLOUD_VIEW_PREFERENCES,
      suffix: "mkv",
      folderFirst: false,
    });
    expect(readCloudViewPreferences().folderFirst).toBe(false);
  });
});

describe("the file filter", () => {
  it.each([
    ["Movie.iso", ["video", "archive"]],
    ["a.srt", ["other"]],
    ["song.FLAC", ["audio"]],
    ["photo.avif", ["image"]],
    ["notes.json", ["document"]],
    ["setup.exe", ["software"]],
    ["book.azw3", ["book"]],
    ["a.tar.xz", ["archive"]],
    ["README", ["other"]],
  ] as const)("%s passes %j and all", (name, passes) => {
    for (const filter of ["video", "audio", "image", "document", "software", "archive", "book", "other"] as const) {
      expect(matchesFileFilter(name, filter), `${name} ${filter}`).toBe((passes as readonly string[]).includes(filter));
    }
    expect(matchesFileFilter(name, "all")).toBe(true);
  });

  it("keeps folders whatever the filter and suffix, and matches a suffix in any case", () => {
    const preferences = normalizeCloudViewPreferences({ fileFilter: "audio", suffix: "..MKV" });
    const items = [folder("Films"), file("a.mkv"), file("B.MKV"), file("c.mp3"), file("d.mkv.mp4")];
    expect(visibleCloudItems(items, { ...preferences, fileFilter: "all" }).map((i) => i.name)).toEqual(["Films", "a.mkv", "B.MKV"]);
    expect(visibleCloudItems(items, preferences).map((i) => i.name)).toEqual(["Films"]);
  });
});

describe("the order of the shown items", () => {
  it("reads 10-digit times as seconds and longer ones as milliseconds", () => {
    expect(updatedAtMillis("1700000000")).toBe(updatedAtMillis("1700000000000"));
    expect(updatedAtMillis(1700000000)).toBe(1_700_000_000_000);
    expect(updatedAtMillis("2023-11-14T22:13:20Z")).toBe(1_700_000_000_000);
    for (const unreadable of ["", "yesterday", null, undefined, "12:30"]) expect(updatedAtMillis(unreadable)).toBe(0);
  });

  it("puts folders first, sorts names as Chinese text with numbers, and keeps ties in the service's order", () => {
    const items = [
      file("第10集.mkv", { updatedAt: "1700000000", size: 5 }),
      folder("b", { updatedAt: "1600000000" }),
      file("第2集.mkv", { updatedAt: "1700000000000", size: 50 }),
      file("Ärger.mkv", { updatedAt: "1500000000", size: 5 }),
      folder("A", { updatedAt: "1800000000" }),
      file("apfel.mkv", { updatedAt: "1400000000", size: 1 }),
    ];
    const names = (mode: (typeof DEFAULT_CLOUD_VIEW_PREFERENCES)["sortMode"], folderFirst = true) =>
      visibleCloudItems(items, { ...DEFAULT_CLOUD_VIEW_PREFERENCES, sortMode: mode, folderFirst }).map((i) => i.name);
    // Names: case and accents ignored, numbers by value; how Han and Latin
    // text interleave is the collation's.
    const latin = (list: string[]) => list.filter((n) => !n.startsWith("第"));
    const han = (list: string[]) => list.filter((n) => n.startsWith("第"));
    expect(names("name-asc").slice(0, 2)).toEqual(["A", "b"]);
    expect(han(names("name-asc"))).toEqual(["第2集.mkv", "第10集.mkv"]);
    expect(latin(names("name-desc"))).toEqual(["b", "A", "Ärger.mkv", "apfel.mkv"]);
    expect(han(names("name-desc"))).toEqual(["第10集.mkv", "第2集.mkv"]);
    // The two films of the same instant keep their listing order both ways.
    expect(names("updated-desc")).toEqual(["A", "b", "第10集.mkv", "第2集.mkv", "Ärger.mkv", "apfel.mkv"]);
    expect(names("updated-asc")).toEqual(["b", "A", "apfel.mkv", "Ärger.mkv", "第10集.mkv", "第2集.mkv"]);
    expect(names("size-desc", false)).toEqual(["第2集.mkv", "第10集.mkv", "Ärger.mkv", "apfel.mkv", "b", "A"]);
    expect(names("size-asc", false)).toEqual(["b", "A", "apfel.mkv", "第10集.mkv", "Ärger.mkv", "第2集.mkv"]);
  });
});

describe("the search options", () => {
  it("follow the sort, the filter and the suffix", () => {
    const options = (more: object) => cloudSearchOptions(normalizeCloudViewPreferences(more));
    expect(options({})).toEqual({ order: "user_utime", ascending: false });
    expect(options({ sortMode: "name-asc", fileFilter: "video" })).toEqual({ order: "file_name", ascending: true, fileType: 4 });
    expect(options({ sortMode: "size-desc", fileFilter: "archive", suffix: ".iso" })).toEqual({
      order: "file_size",
      ascending: false,
      fileType: 5,
      fileCategory: 2,
      suffix: "iso",
    });
    for (const [filter, type] of [["audio", 3], ["image", 2], ["document", 1], ["software", undefined], ["book", undefined], ["other", undefined]] as const) {
      expect(options({ fileFilter: filter }).fileType).toBe(type);
    }
  });
});

describe("the breadcrumb", () => {
  const path = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `f${i}`, name: `第${i}层` }));
  it("shows up to three folders, and for more the first, an ellipsis and the last two", () => {
    expect(breadcrumbSegments(path(0))).toEqual([]);
    expect(breadcrumbSegments(path(3)).map((s) => s?.id)).toEqual(["f0", "f1", "f2"]);
    expect(breadcrumbSegments(path(4)).map((s) => s?.id ?? "…")).toEqual(["f0", "…", "f2", "f3"]);
    expect(breadcrumbSegments(path(7)).map((s) => s?.index ?? -1)).toEqual([0, -1, 5, 6]);
  });
});

describe("renaming", () => {
  it("keeps a file's last extension and leaves folders whole", () => {
    expect(renameParts(file("movie.part1.mkv"))).toEqual({ stem: "movie.part1", extension: ".mkv" });
    expect(renameParts(folder("a.b"))).toEqual({ stem: "a.b", extension: "" });
    expect(renameParts(file("README"))).toEqual({ stem: "README", extension: "" });
    expect(renameParts(file(".hidden"))).toEqual({ stem: ".hidden", extension: "" });
    expect(renameParts(file("a.tar.gz"))).toEqual({ stem: "a.tar", extension: ".gz" });
  });

  it.each([
    ["   ", ".mkv", "a.mkv", "名称不能为空"],
    ["a/b", ".mkv", "a.mkv", "名称不能包含斜杠"],
    ["a\\b", "", "a", "名称不能包含斜杠"],
    ["x".repeat(252), ".mkv", "a.mkv", "完整名称不能超过 255 个字符"],
    ["x".repeat(251), ".mkv", "a.mkv", ""],
    [" a ", ".mkv", "a.mkv", "请输入不同于原名称的新名称"],
    ["b", ".mkv", "a.mkv", ""],
  ])("%j%s against %s", (input, extension, current, error) => {
    expect(validateRename(input, extension, current).error).toBe(error);
  });
});

describe("the file actions' rules", () => {
  it("group deletions by parent in first-seen order", () => {
    const items = [file("a", { parentId: "p1" }), file("b", { parentId: "p2" }), file("c", { parentId: "p1" }), file("d")];
    expect(deleteGroups(items, "cur")).toEqual([
      { parentId: "p1", fileIds: ["a", "c"] },
      { parentId: "p2", fileIds: ["b"] },
      { parentId: "cur", fileIds: ["d"] },
    ]);
    expect(deleteGroups([file("e")], undefined)).toEqual([{ parentId: "0", fileIds: ["e"] }]);
    expect(deleteConfirmText([file("片.mkv")])).toBe("确认删除“片.mkv”吗？删除后会进入 Qel 回收站。");
    expect(deleteConfirmText(items)).toBe("确认删除已选择的 4 个项目吗？删除后会进入 Qel 回收站。");
  });

  it("unstar only a selection that is all starred", () => {
    expect(starTarget([{ isStarred: true }, { isStarred: true }])).toBe(false);
    expect(starTarget([{ isStarred: true }, { isStarred: false }])).toBe(true);
    expect(starTarget([{}])).toBe(true);
  });

  it("copy the share's present values one a line", () => {
    expect(shareClipboardText({ shareUrl: "https://s/1", receiveCode: "ab12", shareCommand: "口令" })).toBe(
      "https://s/1\n提取码：ab12\n口令",
    );
    expect(shareClipboardText({ receiveCode: "ab12", shareUrl: null })).toBe("提取码：ab12");
  });

  it("keep menus and popovers inside the window", () => {
    expect(contextMenuPoint(1000, 700, 1024, 768)).toEqual({ x: 796, y: 426 });
    expect(contextMenuPoint(-5, 2, 1024, 768)).toEqual({ x: 8, y: 8 });
    expect(settingsPopoverPlacement({ right: 1000, bottom: 100 }, 1024, 768)).toEqual({ left: 580, top: 110, width: 420, maxHeight: 646 });
    expect(settingsPopoverPlacement({ right: 100, bottom: 700 }, 300, 400)).toEqual({ left: 12, top: 80, width: 276, maxHeight: 308 });
  });

  it("page search results by their limit", () => {
    expect(searchPagination({ total: 250, offset: 100, limit: 100 })).toEqual({
      shown: true,
      page: 2,
      pages: 3,
      previous: 0,
      next: 200,
      hasPrevious: true,
      hasNext: true,
    });
    expect(searchPagination({ total: 100, offset: 0, limit: 100 })).toMatchObject({ shown: false, pages: 1, hasNext: false });
    expect(searchPagination({ total: 0, offset: 0, limit: 0 })).toMatchObject({ pages: 1, page: 1 });
  });
});
