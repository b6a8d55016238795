import { describe, expect, it } from "vitest";

import { CLOUD_PLAY_PROXY_PORT, MediaAddressError, cleanLaunchInputs, isPlayableMedia, localMediaRecord, mediaFromAddress, planLaunch } from "./media-builders";

describe("media addresses", () => {
  it("a stream path without an extension opens as a video named after it", () => {
    expect(mediaFromAddress(" https://live.example.com/tv/%E9%A2%91%E9%81%93 ")).toMatchObject({
      title: "频道",
      kind: "视频",
      source: "网络媒体流",
      src: "https://live.example.com/tv/%E9%A2%91%E9%81%93",
    });
    expect(mediaFromAddress("http://example.com/").title).toBe("网络媒体");
    expect(mediaFromAddress("http://127.0.0.1:8080/a.flac")).toMatchObject({ kind: "音乐", source: "本地播放代理" });
  });

  it.each([
    ["ftp://example.com/a.mp4", "目前支持 HTTP 或 HTTPS 媒体地址"],
    ["https://example.com/a.pdf", "该地址指向的不是支持的视频或音乐文件"],
  ])("%s is refused", (address, message) => {
    expect(() => mediaFromAddress(address)).toThrow(new MediaAddressError(message));
  });

  it("an unreadable address fails with the parser's message", () => {
    expect(() => mediaFromAddress("not a url")).toThrow(MediaAddressError);
  });

  it("a local play address of the cloud becomes a cloud record; a short code does not", () => {
    expect(mediaFromAddress(`http://localhost:${CLOUD_PLAY_PROXY_PORT}/PLAY/abcd1234/影片.mkv`)).toMatchObject({
      source: "Qel 播放地址",
      src: "pqel-cloud://abcd1234",
      cloudPickCode: "abcd1234",
      cloudFileName: "影片.mkv",
    });
    expect(mediaFromAddress(`http://127.0.0.1:${CLOUD_PLAY_PROXY_PORT}/play/abc/x.mkv`)).toMatchObject({
      source: "本地播放代理",
    });
  });
});

describe("launch inputs", () => {
  it("turns file URLs into paths, Windows drive paths with backslashes", () => {
    expect(cleanLaunchInputs([" file:///C:/Movies/%E7%89%87.mkv ", "file:///home/u/a%20b.mp4", "", "file://%zz", "/x.mkv", "/x.mkv"])).toEqual([
      "C:\\Movies\\片.mkv",
      "/home/u/a b.mp4",
      "/x.mkv",
    ]);
  });

  it("an address wins over files; otherwise the first playable path with all of them", () => {
    expect(planLaunch(["/a.mkv", "/b.mp4", "https://h/s.m3u8"])).toEqual({ kind: "address", address: "https://h/s.m3u8" });
    expect(planLaunch(["/usr/bin/zoziveded", "/a.txt", "/b.mp4", "/c.flac"])).toEqual({
      kind: "local",
      path: "/b.mp4",
      list: ["/b.mp4", "/c.flac"],
    });
    expect(planLaunch(["/usr/bin/zoziveded"])).toEqual({ kind: "nothing" });
  });
});

describe("records", () => {
  it("a local path becomes a record of its folder", () => {
    expect(localMediaRecord("/m/剧/E01.mkv", { position: 5 })).toMatchObject({
      title: "E01.mkv",
      kind: "视频",
      source: "本地文件 / 剧",
      seriesKey: "local:/m/剧",
      seriesTitle: "剧",
      position: 5,
      posterOrigin: "fallback",
    });
    expect(localMediaRecord("/m/歌.flac")).toMatchObject({ kind: "音乐", musicFileId: "local:/m/歌.flac" });
  });

  it.each([
    [{ path: "/a.mkv" }, true],
    [{ path: "/a.txt", cloudFileName: "a.mkv" }, false],
    [{ cloudFileName: "a.srt" }, false],
    [{ cloudPickCode: "p", title: "无扩展名" }, false],
    [{ cloudPickCode: "p", title: "片.mkv" }, true],
    [{ src: "https://h/live" }, true],
  ])("%j playable %s", (fields, playable) => {
    expect(isPlayableMedia(fields)).toBe(playable);
  });
});
