import { describe, expect, it } from "vitest";

import type { MediaItem } from "./media-model";
import { type MediaSource, isFileSource, isNetworkSource, isPlayableSource, mediaSource, sameSource, sourceKey } from "./media-source";

describe("what a medium is", () => {
  it.each<[Partial<MediaItem>, MediaSource]>([
    [{ title: "a.mp4", path: "/m/a.mp4", src: "asset://localhost/%2Fm%2Fa.mp4" }, { type: "local", path: "/m/a.mp4" }],
    [
      { title: "剧.mkv", cloudPickCode: "pc1", cloudFileName: "剧.S01E01.mkv", cloudParentId: "f9", src: "pqel-cloud://pc1" },
      { type: "cloud", pickCode: "pc1", fileName: "剧.S01E01.mkv", parentId: "f9" },
    ],
    // A cloud record without its file name goes by its title; without a
    // folder it has none.
    [{ title: "片.mkv", cloudPickCode: "pc2", src: "pqel-cloud://pc2" }, { type: "cloud", pickCode: "pc2", fileName: "片.mkv", parentId: null }],
    // The pick code decides before a path, as the identity does.
    [{ title: "x", cloudPickCode: "pc3", path: "/m/x.mkv" }, { type: "cloud", pickCode: "pc3", fileName: "x", parentId: null }],
    // Blank members are none.
    [{ title: "x", cloudPickCode: "", path: "/m/x.mkv" }, { type: "local", path: "/m/x.mkv" }],
    [{ title: "live", src: "https://h/live.m3u8" }, { type: "stream", url: "https://h/live.m3u8" }],
    [{ title: "演示", src: "/assets/demo.jpg", path: "" }, { type: "stream", url: "/assets/demo.jpg" }],
    [{ title: "nothing" }, { type: "stream", url: "" }],
  ])("%j is %j", (item, source) => {
    expect(mediaSource(item)).toEqual(source);
  });

  it("tells what plays, what crosses the network, what the history keeps, and one medium from another", () => {
    const local = mediaSource({ path: "/m/a.mp4", src: "asset://a" });
    const cloud = mediaSource({ cloudPickCode: "pc", src: "pqel-cloud://pc" });
    const web = mediaSource({ src: "https://h/a.mp4" });
    const demo = mediaSource({ src: "/assets/demo.jpg" });
    expect([local, cloud, web, demo].map(isPlayableSource)).toEqual([true, true, true, false]);
    expect([local, cloud, web, demo].map(isNetworkSource)).toEqual([false, true, true, false]);
    expect([local, cloud, web, demo].map(isFileSource)).toEqual([true, true, false, false]);
    expect([local, cloud, web].map(sourceKey)).toEqual(["/m/a.mp4", "pc", "https://h/a.mp4"]);
    expect(sameSource(local, mediaSource({ path: "/m/a.mp4", src: "other" }))).toBe(true);
    expect(sameSource(cloud, mediaSource({ cloudPickCode: "pc", path: "/m/a.mp4" }))).toBe(true);
    // A path and a pick code that read alike are two media.
    expect(sameSource(mediaSource({ path: "pc" }), cloud)).toBe(false);
  });
});
