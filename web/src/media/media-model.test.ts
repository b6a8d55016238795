import { describe, expect, it } from "vitest";

import {
  type MediaItem,
  episodeLabels,
  isPlaceholderPoster,
  mediaIdentity,
  parseEpisode,
  playlistKey,
  resolveImageAddress,
  seriesKeyOf,
  sortPlaylist,
  stepPlaylist,
  toPlaybackMedia,
} from "./media-model";

const item = (title: string, extra: Partial<MediaItem> = {}): MediaItem => ({
  title,
  kind: "视频",
  src: `/v/${title}`,
  ...extra,
});

describe("identity keys", () => {
  it.each([
    [{ title: "a", kind: "视频", cloudPickCode: "pc1", path: "/m/a.mkv" }, "cloud:pc1"],
    [{ title: "a", kind: "视频", cloudPickCode: "", path: "/m/a.mkv" }, "local:/m/a.mkv"],
    [{ title: "歌", kind: "音乐", musicFileId: "f9", source: "QelLumo" }, "music:f9"],
    [{ title: "片", kind: "视频", musicFileId: "f9", source: "网络媒体流" }, "视频:网络媒体流:片"],
  ] as const)("%j is %s", (fields, key) => {
    expect(mediaIdentity(fields)).toBe(key);
  });

  it("playlist keys use the path, else the pick code, else the address", () => {
    expect(playlistKey(item("x", { path: "/m/x.mp4", cloudPickCode: "pc" }))).toBe("/m/x.mp4:x");
    expect(playlistKey(item("x", { cloudPickCode: "pc" }))).toBe("pc:x");
    expect(playlistKey(item("x"))).toBe("/v/x:x");
  });

  it("series keys come from the series, the cloud folder or the local folder", () => {
    expect(seriesKeyOf({ seriesKey: "s", cloudParentId: "9" })).toBe("s");
    expect(seriesKeyOf({ cloudParentId: "9" })).toBe("cloud:9");
    expect(seriesKeyOf({ path: "D:\\剧\\第1集.mkv" })).toBe("local:D:/剧");
    expect(seriesKeyOf({ path: "/a.mkv" })).toBeNull();
    expect(seriesKeyOf({ title: "x" })).toBeNull();
  });

  it("a recent entry becomes a playable record with its series", () => {
    const local = toPlaybackMedia({ title: "E01.mkv", kind: "视频", path: "/home/u/剧集/E01.mkv", poster: "" });
    expect(local.src).toContain("/asset/%2Fhome%2Fu%2F%E5%89%A7%E9%9B%86%2FE01.mkv");
    expect(local.seriesKey).toBe("local:/home/u/剧集");
    expect(local.seriesTitle).toBe("剧集");
    const cloud = toPlaybackMedia({ title: "b.mp4", kind: "视频", cloudPickCode: "a b", poster: "" });
    expect(cloud.src).toBe("pqel-cloud://a%20b");
    expect(cloud.seriesTitle).toBe("云端播放列表");
    expect(cloud).not.toHaveProperty("seriesKey");
  });
});

describe("episodes", () => {
  it.each([
    ["Show.S01E02.1080p.mkv", { season: 1, episode: 2, token: "S01E02" }],
    ["show s2e10", { season: 2, episode: 10, token: "s2e10" }],
    ["三体 第 3 集", { episode: 3, token: "第 3 集" }],
    ["长安 第12话.mp4", { episode: 12, token: "第12话" }],
    ["Show E07 end", { episode: 7, token: "E07" }],
    ["Show - EP 05", { episode: 5, token: "EP 05" }],
    ["Show.Episode.3.mkv", { episode: 3, token: "Episode.3" }],
  ])("%s", (title, expected) => {
    expect(parseEpisode(title)).toMatchObject(expected);
  });

  it.each(["Season 07", "ShowE07", "S01E02x", "第集", "Movie 2024.mkv"])("%s has none", (title) => {
    expect(parseEpisode(title)).toBeNull();
  });

  it("orders episodes by season and number and other titles by their numbers", () => {
    const ordered = sortPlaylist([item("X S01E02"), item("X S01E10"), item("X S01E01")]);
    expect(ordered.map((i) => i.title)).toEqual(["X S01E01", "X S01E02", "X S01E10"]);
    const numbered = sortPlaylist([item("Part 10"), item("Part 2"), item("part 1")]);
    expect(numbered.map((i) => i.title)).toEqual(["part 1", "Part 2", "Part 10"]);
  });

  it("keeps the first item of a playlist key", () => {
    const first = item("a", { path: "/a.mkv", position: 5 });
    const again = item("a", { path: "/a.mkv", position: 0 });
    expect(sortPlaylist([first, again, item("b", { path: "/b.mkv" })])).toEqual([first, item("b", { path: "/b.mkv" })]);
  });

  it("labels episodes and the rest of the titles", () => {
    const labels = episodeLabels([
      item("Drama.S01E01.Pilot.1080p.WEB-DL.mkv", { seriesTitle: "剧" }),
      item("Drama.S01E02.1080p.mkv", { seriesTitle: "剧" }),
      item("第 3 集 第3集 重逢", { seriesTitle: "剧" }),
    ]);
    expect(labels).toEqual([
      { primary: "第 1 季 · 第 1 集", secondary: "Pilot" },
      { primary: "第 1 季 · 第 2 集", secondary: "剧" },
      { primary: "第 3 集", secondary: "重逢" },
    ]);
    const plain = episodeLabels([
      item("Concert Live - Opening.mp4", { seriesTitle: "现场" }),
      item("Concert Live - Encore x264.mp4", { seriesTitle: "现场" }),
    ]);
    expect(plain).toEqual([
      { primary: "Opening", secondary: "现场" },
      { primary: "Encore", secondary: "现场" },
    ]);
  });
});

describe("playlist steps", () => {
  const list = [item("1"), item("2"), item("3")];
  it.each([
    ["3", 1, false, null],
    ["3", 1, true, "1"],
    ["1", -1, true, "3"],
    ["2", -1, false, "1"],
    ["9", 1, true, null],
  ] as const)("from %s by %d (wrap %s)", (current, step, wrap, expected) => {
    expect(stepPlaylist(list, item(current), step, wrap)?.title ?? null).toBe(expected);
  });
  it("needs two items", () => {
    expect(stepPlaylist([item("1")], item("1"), 1, true)).toBeNull();
  });
});

describe("images", () => {
  it.each([
    ["https://img/x.jpg", "https://img/x.jpg"],
    ["DATA:image/png;base64,x", "DATA:image/png;base64,x"],
    ["/assets/folder.svg", "/assets/folder.svg"],
    ["movie poster_03.webp", "/assets/movie-posters/movie%20poster_03.webp"],
  ])("%s resolves to %s", (reference, address) => {
    expect(resolveImageAddress(reference)).toBe(address);
  });

  it("turns absolute local paths into asset addresses", () => {
    expect(resolveImageAddress("/home/u/p.jpg")).toMatch(/\/asset\/%2Fhome%2Fu%2Fp\.jpg$/);
    expect(resolveImageAddress("C:\\p.jpg")).toMatch(/\/asset\/C%3A%5Cp\.jpg$/);
  });

  it.each([
    ["", true],
    ["/assets/movie-posters/movie%20poster_06.webp", true],
    ["/assets/movie-posters/movie poster_09.webp", true],
    ["/assets/movie-posters/movie%20poster_07.webp", false],
    ["/assets/icon-file-play.svg", true],
    ["/assets/Video-cover-missing.jpg", true],
    ["https://cdn.x/static/plug/vq/mobile/1080p.png", true],
    ["https://cdn.x/static/plug/vq/mobile/default.jpg?x=1", true],
    ["https://cdn.x/thumb/1080p.png", false],
  ])("%s placeholder: %s", (reference, expected) => {
    expect(isPlaceholderPoster(reference)).toBe(expected);
  });
});
