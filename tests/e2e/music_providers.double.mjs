// The lyric and artwork rows through the browser bridge, from a page in
// Chromium, against the music services double program: every service the
// bridge asks is the double, set up over its control API.
import assert from "node:assert/strict";
import { before, describe, it } from "node:test";

import { bridgeSuite, openBlankPage, pageInvoke } from "./harness.mjs";
import { deezerArtist, kugouLyricCandidates, kugouSongSearch, png, startServicesDouble } from "./music-support.mjs";

describe("lyrics and artwork through the bridge", () => {
  let services;
  let bridge;
  let browser;
  let page;

  const suite = bridgeSuite({ doubles: { services: startServicesDouble } });
  before(async () => {
    ({ services, bridge, browser } = suite);
    page = await browser.newPage();
    await openBlankPage(page, bridge.url);
  });

  it("ranks the lyrics the services answer", async () => {
    await services.control("reset", {});
    await services.control("answer", {
      route: "/lrclib/api/get",
      standing: true,
      json: { trackName: "Song", artistName: "Singer", duration: 200, syncedLyrics: "[00:01.00]from lrclib" },
    });
    const songs = { data: { song: { list: [{ songmid: "m1", songname: "Song", singer: [{ name: "Singer" }] }] } } };
    await services.control("answer", {
      route: "/qqmusic/soso/fcgi-bin/client_search_cp",
      standing: true,
      body: `callback(${JSON.stringify(songs)})`,
    });
    await services.control("answer", {
      route: "/qqmusic/lyric/fcgi-bin/fcg_query_lyric_new.fcg",
      standing: true,
      body: `callback(${JSON.stringify({ lyric: "[00:01.00]from qq" })})`,
    });
    // A request of the test's own marks the double's clock before the call.
    await fetch(`${services.base}/test-clock-mark`);
    const answer = await pageInvoke(page, "music_lyric_candidates", { title: "Singer - Song.mp3", artist: "", durationMs: 200000 });
    assert.equal(answer.outcome, "resolve", JSON.stringify(answer));
    assert.deepEqual(answer.value, [
      { title: "Song", artist: "Singer", lyric: "[00:01.00]from qq", source: "QQ音乐", durationMs: 200000 },
      { title: "Song", artist: "Singer", lyric: "[00:01.00]from lrclib", source: "LRCLIB", durationMs: 200000 },
    ]);
    const recorded = await services.control("requests");
    const mark = recorded.find((r) => r.route === "/test-clock-mark");
    const requests = recorded.filter((r) => r !== mark);
    const first = (route) => requests.findIndex((r) => r.route.startsWith(route));
    const order = ["/qqmusic/", "/migu/", "/netease/", "/kuwo/", "/kugou-search/", "/lrclib/"].map(first);
    assert.deepEqual([...order].sort((a, b) => a - b), order, "the services asked in the candidate order");
    assert.ok(requests.every((r) => r.headers["User-Agent"] || r.headers["user-agent"]));
    // Spaced by the one throttle of the process: starts 250 ms apart, so the
    // i-th request cannot arrive before 250 ms times i after the mark, however
    // late a busy machine delivers the one before it.
    assert.ok(mark, "the clock mark was recorded");
    for (let i = 1; i < requests.length; i++) {
      const after = requests[i].arrivedMs - mark.arrivedMs;
      assert.ok(after >= 250 * i, `request ${i} came ${after} ms after the mark, before ${250 * i} ms`);
    }
  });

  it("finds Kugou's lyric in the shape its search really answers", async () => {
    await services.control("reset", {});
    await services.control("answer", {
      route: "/kugou-search/song_search_v2",
      standing: true,
      json: kugouSongSearch([
        { hash: "1543CB6EEBB01A574FB2957481445C9D", name: "<em>Song</em>", singer: "<em>Singer</em>", seconds: 200 },
        { hash: "AB", name: "Different", singer: "Singer", seconds: 200 },
      ]),
    });
    await services.control("answer", {
      route: "/kugou-lyrics/search",
      standing: true,
      json: kugouLyricCandidates("61641844", "A73A863722BB52E47E3175CF3B8C7F28", 200000),
    });
    await services.control("answer", {
      route: "/kugou-lyrics/download",
      standing: true,
      json: { status: 200, info: "OK", fmt: "lrc", charset: "utf8", content: Buffer.from("[00:01.00]from kugou\r\n").toString("base64"), id: "61641844" },
    });
    const answer = await pageInvoke(page, "music_lyric_candidates", { title: "Song", artist: "Singer", durationMs: 200000 });
    assert.equal(answer.outcome, "resolve", JSON.stringify(answer));
    assert.deepEqual(answer.value, [{ title: "Song", artist: "Singer", lyric: "[00:01.00]from kugou", source: "酷狗音乐", durationMs: 200000 }]);
    const download = (await services.control("requests")).filter((r) => r.route === "/kugou-lyrics/download");
    assert.equal(download.length, 1);
    assert.deepEqual(Object.fromEntries(download[0].params).id, "61641844");
  });

  it("takes no placeholder for an artist's picture, however many answers share it", async () => {
    await services.control("reset", {});
    const cdn = "https://cdn.example";
    await services.control("answer", {
      route: "/deezer/search/artist",
      standing: true,
      json: {
        data: [
          deezerArtist(cdn, 27, "Night Lamps", "f2bc007e9133c946ac3c3907ddc5d2ea"),
          deezerArtist(cdn, 1477045, "Night Lamps - Stardust", ""),
          deezerArtist(cdn, 4189975, "Made famous by Night Lamps", ""),
          deezerArtist(cdn, 1199887, "Night Lamps's Karaoke Band", ""),
        ],
        total: 4,
      },
    });
    const answer = await pageInvoke(page, "music_artist_image_candidates_by_name", { name: "Night Lamps" });
    assert.equal(answer.outcome, "resolve", JSON.stringify(answer));
    assert.deepEqual(
      answer.value.map((c) => c.url),
      [`${cdn}/images/artist/f2bc007e9133c946ac3c3907ddc5d2ea/1000x1000-000000-80-0-0.jpg`],
    );
  });

  it("answers the accent colour of a cover, and null for a page that is no picture", async () => {
    await services.control("reset", {});
    const { url } = await services.control("image", { name: "red.png", base64: png(16, [200, 20, 20]).toString("base64") });
    assert.deepEqual(await pageInvoke(page, "music_cover_accent", { url }), {
      status: 200,
      outcome: "resolve",
      value: { r: 200, g: 20, b: 20 },
    });
    const page404 = `${services.base}/images/none.png`;
    assert.equal((await pageInvoke(page, "music_cover_accent", { url: page404 })).value, null);
    assert.equal((await pageInvoke(page, "music_cover_accent", { url: "file:///etc/passwd" })).value, null);
    const routes = (await services.control("requests")).map((r) => r.route);
    assert.equal(routes.length, 2);
  });

  it("offers covers by name, matched ones first", async () => {
    await services.control("reset", {});
    await services.control("answer", {
      route: "/deezer/search/album",
      standing: true,
      json: {
        data: [
          { title: "Other", cover_xl: "https://d/other.jpg", artist: { name: "Nobody" } },
          { title: "Blue", cover_xl: "https://d/blue.jpg", artist: { name: "X" } },
        ],
      },
    });
    const answer = await pageInvoke(page, "music_cover_candidates_by_name", { name: "Blue", artist: "X" });
    assert.deepEqual(
      answer.value.map((c) => [c.url, c.matched]),
      [
        ["https://d/blue.jpg", true],
        ["https://d/other.jpg", false],
      ],
    );
  });
});
