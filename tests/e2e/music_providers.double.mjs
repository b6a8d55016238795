// The lyric and artwork rows through the browser bridge, from a page in
// Chromium, against the music services double program: every service the
// bridge asks is the double, set up over its control API.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { launchBrowser, makeEnvironment, openBlankPage, pageInvoke, startBridge } from "./harness.mjs";
import { png, startServicesDouble } from "./music-support.mjs";

describe("lyrics and artwork through the bridge", () => {
  let services;
  let bridge;
  let browser;
  let page;

  before(async () => {
    services = await startServicesDouble();
    bridge = await startBridge({ environment: makeEnvironment(services.environment) });
    browser = await launchBrowser();
    page = await browser.newPage();
    await openBlankPage(page, bridge.url);
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    await services?.stop();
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
    const answer = await pageInvoke(page, "music_lyric_candidates", { title: "Singer - Song.mp3", artist: "", durationMs: 200000 });
    assert.equal(answer.outcome, "resolve", JSON.stringify(answer));
    assert.deepEqual(answer.value, [
      { title: "Song", artist: "Singer", lyric: "[00:01.00]from qq", source: "QQ音乐", durationMs: 200000 },
      { title: "Song", artist: "Singer", lyric: "[00:01.00]from lrclib", source: "LRCLIB", durationMs: 200000 },
    ]);
    const requests = await services.control("requests");
    const first = (route) => requests.findIndex((r) => r.route.startsWith(route));
    const order = ["/qqmusic/", "/migu/", "/netease/", "/kuwo/", "/kugou-search/", "/lrclib/"].map(first);
    assert.deepEqual([...order].sort((a, b) => a - b), order, "the services asked in the candidate order");
    assert.ok(requests.every((r) => r.headers["User-Agent"] || r.headers["user-agent"]));
    // Spaced by the one throttle of the process: starts 250 ms apart, the
    // arrivals as even as the machine's load lets them be.
    for (let i = 1; i < requests.length; i++) {
      const gap = requests[i].arrivedMs - requests[i - 1].arrivedMs;
      assert.ok(gap >= 100, `request ${i} came ${gap} ms after the one before`);
    }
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
