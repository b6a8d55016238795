import { describe, expect, it } from "vitest";

import { fileExtension, fileIcon, fileKindLabel, isPlayableName, mediaKindOfName } from "./file-kinds";
import { formatClock, formatDate, formatSize } from "./format";

describe("file kinds", () => {
  it.each([
    ["movie.MKV", "mkv"],
    ["/a/b.c/d", ""],
    [".mkv", ""],
    ["name.", ""],
    ["https://h/x/a.mp4?download=b.flac#t", "mp4"],
    ["file:///m/a.mkv#chapter", "mkv"],
    ["/home/u/第 #1 集.mp4", "mp4"],
    ["/home/u/what?.flac", "flac"],
    ["/home/u/a.mp4#not-a-fragment", "mp4#not-a-fragment"],
    ["C:\\Media\\歌.FLAC", "flac"],
  ])("%s has extension %j", (name, extension) => {
    expect(fileExtension(name)).toBe(extension);
  });

  it.each([
    ["a.iso", true, "视频", "视频"],
    ["a.dff", true, "音乐", "音乐"],
    ["a.srt", false, "视频", "字幕"],
    ["a.txt", false, "视频", "文件"],
    ["a.7z", false, "视频", "压缩包"],
    ["a.heic", false, "视频", "图片"],
    ["a.lnk", false, "视频", "文件"],
  ])("%s playable %s, kind %s, label %s", (name, playable, kind, label) => {
    expect(isPlayableName(name)).toBe(playable);
    expect(mediaKindOfName(name)).toBe(kind);
    expect(fileKindLabel(name)).toBe(label);
  });

  it("shows folders and kinds with their icons", () => {
    expect(fileIcon("x", true)).toBe("/assets/folder.svg");
    expect(fileKindLabel("x", true)).toBe("文件夹");
    expect(fileIcon("a.webloc")).toBe("/assets/File%20Type/Link%20file.svg");
    expect(fileIcon("a.bin")).toBe("/assets/File%20Type/Unknown%20file.svg");
  });
});

describe("formats", () => {
  it.each([
    [0, "00:00"],
    [59.9, "00:59"],
    [3599, "59:59"],
    [3600, "01:00:00"],
    [-1, "00:00"],
    [Number.NaN, "00:00"],
    ["12", "00:00"],
  ])("clock %s is %s", (seconds, text) => {
    expect(formatClock(seconds)).toBe(text);
  });

  it.each([
    [0.5, "-"],
    [1, "0.0 KB"],
    [1536, "1.5 KB"],
    [5 * 1024 ** 2, "5.0 MB"],
    [1.25 * 1024 ** 3, "1.3 GB"],
  ])("size %s is %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it("reads seconds, milliseconds and date texts", () => {
    const seconds = 1_700_000_000;
    const expected = new Date(seconds * 1000);
    const text = `${expected.getFullYear()}-${String(expected.getMonth() + 1).padStart(2, "0")}-${String(
      expected.getDate(),
    ).padStart(2, "0")} ${String(expected.getHours()).padStart(2, "0")}:${String(expected.getMinutes()).padStart(2, "0")}`;
    expect(formatDate(String(seconds))).toBe(text);
    expect(formatDate(seconds * 1000)).toBe(text);
    expect(formatDate("")).toBe("-");
    expect(formatDate("不是日期")).toBe("不是日期");
  });
});
