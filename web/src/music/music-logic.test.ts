import { describe, expect, it } from "vitest";

import type { RecentHistoryEntry } from "../media/media-model";
import {
  accountKey,
  batchCoverText,
  buildTrackSearchIndex,
  clampPage,
  coverFlowStep,
  folderQueue,
  formatSize,
  formatTrackDate,
  likedTracks,
  localFolderLabel,
  pageCount,
  pageItems,
  pageWindow,
  searchTracks,
  trackFolderKey,
  trackIdentity,
} from "./music-logic";
import type { MusicAlbum, TrackRow } from "./music-records";

function track(fileId: string, fields: Partial<TrackRow> = {}): TrackRow {
  return {
    fileId,
    pickCode: "",
    name: `${fileId}.mp3`,
    title: fileId,
    artist: "",
    album: "",
    format: "mp3",
    state: "tagged",
    sourceType: "local",
    ...fields,
  };
}

describe("folder queues", () => {
  const source = [
    track("c", { path: "D:/Music/A/03.flac", trackNo: 3, title: "C" }),
    track("a", { path: "D:\\Music\\A\\01.flac", trackNo: 1, title: "A" }),
    track("none", { path: "D:/Music/A/x.flac", title: "歌10" }),
    track("none2", { path: "D:/Music/A/y.flac", title: "歌9" }),
    track("other", { path: "D:/Music/B/01.flac", trackNo: 1 }),
    track("deep", { path: "D:/Music/A/sub/01.flac", trackNo: 1 }),
    track("b", { path: "D:/Music/A/02.flac", trackNo: 2, title: "B old" }),
  ];
  it.each([
    ["a local track queues its folder's tracks by number, untitled numbers last in natural order", track("b", { path: "D:/Music/A/02.flac", trackNo: 2, title: "B new" }), ["a", "b", "c", "none2", "none"]],
    ["a track of another folder stays with its own", source[4]!, ["other"]],
    ["a cloud track without parent and source is alone", track("lone", { sourceType: "cloudqel" }), ["lone"]],
  ])("%s", (_name, played, ids) => {
    const queue = folderQueue(played, source);
    expect(queue.map((row) => row.fileId)).toEqual(ids);
    expect(queue.find((row) => row.fileId === played.fileId)).toBe(played);
  });
  it("two rows with one file id give one entry, the played record", () => {
    const played = track("x", { sourceType: "cloudqel", parentId: "9", title: "played" });
    const queue = folderQueue(played, [track("x", { sourceType: "cloudqel", parentId: "9", title: "stale" }), track("y", { sourceType: "cloudqel", parentId: "9" })]);
    expect(queue.filter((row) => row.fileId === "x")).toEqual([played]);
    expect(queue).toHaveLength(2);
  });
  it.each([
    [track("1", { sourceType: "cloudqel", parentId: "7" }), "cloud:7"],
    [track("1", { sourceType: "cloudqel", sourceId: "s" }), "cloud-source:s"],
    [track("1", { path: "/m/a/b.mp3" }), "local:/m/a"],
    [track("1", { path: "", sourceId: "s" }), "local-source:s"],
    [track("1", { path: null }), null],
  ])("folder key %#", (row, key) => expect(trackFolderKey(row)).toBe(key));
  it("identities", () => {
    expect(trackIdentity(track("1", { path: "/a.mp3" }))).toBe("local:/a.mp3");
    expect(trackIdentity(track("1", { path: "" }))).toBe("local:1");
    expect(trackIdentity(track("1", { sourceType: "cloudqel", pickCode: "pc" }))).toBe("cloud:pc");
    expect(trackIdentity(track("1", { sourceType: "cloudqel" }))).toBe("cloud:1");
  });
});

describe("paging", () => {
  it("61 tracks make 3 pages; at page 3 a list of 30 clamps to page 1", () => {
    expect(pageCount(61)).toBe(3);
    expect(pageItems(Array.from({ length: 61 }, (_, n) => n), 3)).toEqual([60]);
    expect(clampPage(3, 30)).toBe(1);
    expect(pageCount(0)).toBe(1);
    expect(clampPage(0, 61)).toBe(1);
  });
  it.each([
    [1, 1, [1]],
    [1, 5, [1, 2, 3, 4, 5]],
    [1, 9, [1, 2, 3, 4, 5, "…", 9]],
    [4, 9, [1, 2, 3, 4, 5, 6, "…", 9]],
    [5, 9, [1, "…", 3, 4, 5, 6, 7, "…", 9]],
    [6, 12, [1, "…", 4, 5, 6, 7, 8, "…", 12]],
    [12, 12, [1, "…", 8, 9, 10, 11, 12]],
  ])("page %i of %i", (page, pages, window) => expect(pageWindow(page, pages)).toEqual(window));
});

describe("dates and sizes", () => {
  it.each([
    [0, "--"],
    [-5, "--"],
    [1023, "1023 B"],
    [512, "512 B"],
    [1536, "1.5 KB"],
    [1_572_864, "1.5 MB"],
    [10 * 1024 * 1024, "10 MB"],
    [5 * 1024 ** 4, "5120 GB"],
    [null, "--"],
  ])("size %s", (bytes, text) => expect(formatSize(bytes as number)).toBe(text));
  it("a time in seconds and the same in milliseconds give the same day; texts and junk", () => {
    const seconds = Math.floor(new Date(2024, 4, 6, 12).getTime() / 1000);
    expect(formatTrackDate(seconds)).toBe("2024-05-06");
    expect(formatTrackDate(seconds * 1000)).toBe("2024-05-06");
    expect(formatTrackDate(String(seconds))).toBe("2024-05-06");
    expect(formatTrackDate("2023-01-02T10:00:00")).toBe("2023-01-02");
    expect(formatTrackDate("")).toBe("--");
    expect(formatTrackDate(null)).toBe("--");
    expect(formatTrackDate("not a date at all")).toBe("not a date");
  });
});

describe("search", () => {
  const tracks = [
    track("both", { title: "Blue Moon", album: "Night Songs" }),
    track("title-only", { title: "Blue Sky", album: "Day" }),
    track("album-only", { title: "Green", album: "Night" }),
    track("format", { title: "x", format: "FLAC" }),
  ];
  it("each word must occur: the title holds the first, the album the second", () => {
    expect(searchTracks(tracks, "  blue NIGHT ").map((row) => row.fileId)).toEqual(["both"]);
    expect(searchTracks(tracks, "flac").map((row) => row.fileId)).toEqual(["format"]);
    expect(searchTracks(tracks, "   ")).toEqual([]);
  });
  it("an index made once answers like the list", () => {
    const index = buildTrackSearchIndex(tracks);
    for (const text of ["blue night", "blue", "flac", "nothing", "NIGHT  songs"]) {
      expect(searchTracks(index, text)).toEqual(searchTracks(tracks, text));
    }
  });
  it("tracks without titles or artists do not break it", () => {
    const bare = { fileId: "q", name: "raw.mp3", sourceType: "local", state: "pending" } as unknown as TrackRow;
    expect(searchTracks([bare], "raw").map((row) => row.fileId)).toEqual(["q"]);
  });
});

describe("labels and texts", () => {
  it.each([
    ["E:\\Music\\Live", "Live"],
    ["E:\\", "E:"],
    ["/home/u/Music/", "Music"],
    ["/", "本地音乐目录"],
    ["", "本地音乐目录"],
  ])("the folder %s is labelled %s", (path, label) => expect(localFolderLabel(path)).toBe(label));
  it("the batch text", () => {
    expect(batchCoverText(12, 9)).toBe("歌曲封面补全完成：匹配 12 首，未匹配 9 首");
    expect(batchCoverText(9, 0)).toBe("歌曲封面补全完成：匹配 9 首");
  });
  it("a target with an image goes to the chooser, one without to the automatic completion", () => {
    const album: MusicAlbum = { id: 1, title: "A", artist: "", artistId: 2, trackCount: 1 };
    expect(coverFlowStep({ type: "album", album: { ...album, cover: "https://x/a.jpg" } })).toBe("chooser");
    expect(coverFlowStep({ type: "album", album: { ...album, fallbackCover: "https://x/b.jpg" } })).toBe("chooser");
    expect(coverFlowStep({ type: "album", album: { ...album, cover: "  " } })).toBe("automatic");
    expect(coverFlowStep({ type: "track", track: track("t", { albumCover: "https://x" }) })).toBe("chooser");
    expect(coverFlowStep({ type: "artist", artist: { id: 1, name: "n", trackCount: 0, albumCount: 0 } })).toBe("automatic");
  });
  it("account keys", () => {
    expect(accountKey({ state: "signedIn", profile: { userId: " 42 " } })).toBe("signedIn:42");
    expect(accountKey({ state: "signedIn", profile: { userId: "" } })).toBe("signedIn:pending");
    expect(accountKey({ state: "signedOut" })).toBe("signedOut");
  });
});

describe("liked tracks", () => {
  const entry = (fields: Partial<RecentHistoryEntry>): RecentHistoryEntry => ({
    title: "x.mp3",
    kind: "音乐",
    source: "Qel",
    poster: "",
    updatedAt: 1,
    played: true,
    favorite: true,
    ...fields,
  });
  it("matches index tracks, keeps a cloud track gone from the index, newest first, repeats once", () => {
    const indexed = track("11", { sourceType: "cloudqel", pickCode: "pc11" });
    const liked = likedTracks(
      [
        entry({ cloudPickCode: "pc11", favoriteUpdatedAt: 2000 }),
        entry({ title: "Gone Song.flac", cloudPickCode: "gone", poster: "https://img/p.jpg", duration: 61.4, favoriteUpdatedAt: 5000 }),
        entry({ cloudPickCode: "pc11", favoriteUpdatedAt: 1000 }),
        entry({ title: "video.mp4", kind: "视频", path: "/v.mp4" }),
        entry({ path: "/x.mp3", favorite: false }),
      ],
      [indexed],
    );
    expect(liked.map((row) => row.fileId)).toEqual(["gone", "11"]);
    expect(liked[0]).toMatchObject({ title: "Gone Song", name: "Gone Song.flac", cover: "https://img/p.jpg", durationMs: 61400, format: "flac", sourceType: "cloudqel", updatedAt: new Date(5000).toISOString() });
    expect(liked[1]!.pickCode).toBe("pc11");
  });
});
