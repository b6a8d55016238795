// Services that hold their answer, against the real program: a TMDB search
// and subtitle searches and downloads whose answers trickle just above the
// rate floor (ten or eight kilobytes a second, minutes from any cap), a
// subtitle file behind a redirect whose body never ends, and lyric look-ups
// while every music service but one stays silent. The main thread keeps
// answering (`greet` within a second) while each holds its answer, and each
// call ends by its deadline (set short here through the settings) with its
// error, saying it ran out of time, or with what the services that answered
// gave. (This file runs inside tests/platform/run_in_keyring_session.sh:
// the TMDB key is kept in the keyring.)
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { bridgeSuite, openBlankPage, pageInvoke, startSubtitlesDouble } from "./harness.mjs";
import { startTmdbDouble } from "./library-support.mjs";
import { startServicesDouble } from "./music-support.mjs";

const GREETING = "Hello, x! You've been greeted from C++!";
const TIMED_OUT = "请求超时，服务没有在限定时间内答完";
// Eight kilobytes a second, without end: twice the rate floor. Sent as
// they are: the doubles compress JSON and text for a client that accepts
// it, which would make the trickle a few bytes.
const ABOVE_FLOOR = { contentLength: false, chunkBytes: 8192, chunkDelayMs: 1000, endless: true };
const OCTETS = "application/octet-stream";
// Far below what the trickles would take to reach a cap (minutes), far
// above the deadlines (seconds): the bound a call must end within.
const BOUND_MS = 40_000;

// The main thread answers a greeting within a second, measured in the
// page; the outer wait only bounds a hang.
async function greetsWithinASecond(page) {
  const timed = await Promise.race([
    page.evaluate(async () => {
      const sent = performance.now();
      const response = await fetch("/ipc/greet", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Zoz-Label": "main" },
        body: JSON.stringify({ name: "x" }),
      });
      const value = await response.json();
      return { ms: performance.now() - sent, value };
    }),
    new Promise((wake) => setTimeout(() => wake(null), 30_000)),
  ]);
  assert.ok(timed, "no greeting within 30 s: the main thread is held");
  assert.ok(timed.ms <= 1000, `no greeting within a second (${Math.round(timed.ms)} ms): the main thread is held`);
  assert.equal(timed.value, GREETING);
}

describe("service deadlines", () => {
  let tmdb;
  let subtitles;
  let music;
  let page;
  const invoke = (command, args) => pageInvoke(page, command, args);

  const suite = bridgeSuite({
    doubles: { tmdb: startTmdbDouble, subtitles: startSubtitlesDouble, music: startServicesDouble },
    // The stall limits and rate floors as they ship; only the deadlines
    // are short.
    env: {
      ZOZIVEDED_TMDB_DEADLINE_SECONDS: "3",
      ZOZIVEDED_SUBTITLE_DEADLINE_SECONDS: "3",
      ZOZIVEDED_SUBTITLE_FILE_DEADLINE_SECONDS: "4",
      ZOZIVEDED_LYRIC_SEARCH_DEADLINE_SECONDS: "4",
    },
    started: async (started) => {
      ({ tmdb, subtitles, music } = started);
      page = await started.browser.newPage();
      await openBlankPage(page, started.bridge.url);
    },
  });

  // Starts the call, greets while it is held, and answers its outcome and
  // how long it took.
  async function heldCall(call) {
    const started = Date.now();
    const calling = call();
    await greetsWithinASecond(page);
    const answer = await calling;
    return { answer, ms: Date.now() - started };
  }

  it("ends a TMDB search whose answer trickles above the floor, and keeps answering", async () => {
    assert.equal((await invoke("test_tmdb_api_key", { apiKey: tmdb.v3Key })).value?.verified, true);
    // Ten kilobytes a second, sent as they are (not compressed).
    await tmdb.control("answer", { route: "/3/search/multi", trickle: true, trickleBytes: 1024, contentType: "application/octet-stream" });
    const { answer, ms } = await heldCall(() => invoke("search_library_match_candidates", { query: "Alien" }));
    assert.equal(answer.outcome, "reject", JSON.stringify(answer));
    assert.equal(answer.value.code, "tmdb_search_failed");
    assert.ok(ms < BOUND_MS, `the search took ${ms} ms`);
  });

  it("ends subtitle searches and a download that trickle above the floor, saying they ran out of time", async () => {
    const cases = [
      {
        what: "the OpenSubtitles search",
        script: () =>
          subtitles.control("answer", { route: "/opensubtitles/api/v1/subtitles", status: 200, body: " ", contentType: OCTETS, delivery: ABOVE_FLOOR }),
        call: () => invoke("search_opensubtitles", { apiKey: subtitles.openSubtitlesKey, query: "Alien", language: "" }),
        error: { code: "subtitle_search_network_failed", message: `OpenSubtitles 搜索失败：${TIMED_OUT}` },
      },
      {
        what: "the ASSRT search",
        script: () =>
          subtitles.control("answer", { route: "/assrt/v1/sub/search", status: 200, body: " ", contentType: OCTETS, delivery: ABOVE_FLOOR }),
        call: () => invoke("search_assrt", { token: subtitles.assrtToken, query: "Alien", language: "" }),
        error: { code: "subtitle_search_network_failed", message: `ASSRT 搜索失败：${TIMED_OUT}` },
      },
      {
        what: "the OpenSubtitles download",
        script: () =>
          subtitles.control("opensubtitles-item", {
            id: "801",
            language: "zh-cn",
            release: "Alien",
            files: [{ fileId: 8001, fileName: "slow.srt", text: "1", delivery: ABOVE_FLOOR }],
          }),
        call: () => invoke("download_opensubtitles", { apiKey: subtitles.openSubtitlesKey, fileId: 8001, fileName: "slow.srt", requestId: "d1" }),
        error: { code: "subtitle_file_read_failed", message: `字幕文件下载失败：${TIMED_OUT}` },
      },
    ];
    for (const c of cases) {
      await c.script();
      const { answer, ms } = await heldCall(c.call);
      assert.equal(answer.outcome, "reject", `${c.what}: ${JSON.stringify(answer)}`);
      assert.deepEqual({ code: answer.value.code, message: answer.value.message }, c.error, c.what);
      assert.ok(ms < BOUND_MS, `${c.what} took ${ms} ms`);
    }
    await subtitles.control("reset", {});
  });

  it("ends a subtitle download behind a redirect whose body never ends, without following it", async () => {
    const { url: target } = await subtitles.control("file", { name: "target.srt", text: "1\n00:00:01,000 --> 00:00:02,000\n字幕\n" });
    const { url: moved } = await subtitles.control("file", { name: "moved.srt", text: "1" });
    await subtitles.control("answer", {
      route: moved.slice(subtitles.base.length),
      status: 302,
      headers: { Location: target },
      body: "r".repeat(65536),
      delivery: { contentLength: false, endless: true },
    });
    await subtitles.control("assrt-entry", {
      id: 802,
      nativeName: "异形",
      filename: "moved.srt",
      files: [{ f: "moved.srt", url: moved, text: "1" }],
    });
    const { answer, ms } = await heldCall(() =>
      invoke("download_assrt", { token: subtitles.assrtToken, subtitleId: 802, fileName: "moved.srt", requestId: "d2" }),
    );
    assert.equal(answer.outcome, "reject", JSON.stringify(answer));
    assert.equal(answer.value.code, "subtitle_file_network_failed");
    assert.equal(answer.value.message, "ASSRT 字幕文件下载失败：服务返回的内容过大");
    assert.ok(ms < BOUND_MS, `the download took ${ms} ms`);
    const requests = await subtitles.control("requests");
    assert.equal(requests.filter((r) => r.route === target.slice(subtitles.base.length)).length, 0, "the redirect was not followed");
    await subtitles.control("reset", {});
  });

  it("answers lyric look-ups by the deadline with what the one service that answered gave, and keeps answering", async () => {
    await music.control("reset", {});
    const silent = [
      "/lrclib/api/get",
      "/lrclib/api/search",
      "/qqmusic/soso/fcgi-bin/client_search_cp",
      "/qqmusic/lyric/fcgi-bin/fcg_query_lyric_new.fcg",
      "/kuwo/search/searchMusicBykeyWord",
      "/kuwo-mobile/newh5/singles/songinfoandlrc",
      "/migu/v1.0/content/search_all.do",
      "/migu-app/MIGUM3.0/strategy/pc/listen/v1.0",
      "/kugou-search/song_search_v2",
      "/kugou-lyrics/search",
      "/kugou-lyrics/download",
    ];
    for (const route of silent) await music.control("answer", { route, standing: true, json: {}, delayMs: 3_600_000 });
    await music.control("answer", {
      route: "/netease/api/cloudsearch/pc",
      standing: true,
      json: { result: { songs: [{ id: 1, name: "Song", ar: [{ name: "Singer" }] }] } },
    });
    await music.control("answer", { route: "/netease-interface/api/song/lyric", standing: true, json: { lrc: { lyric: "[00:01.00]found" } } });

    const candidates = await heldCall(() => invoke("music_lyric_candidates", { title: "Song", artist: "Singer", durationMs: null }));
    assert.equal(candidates.answer.outcome, "resolve", JSON.stringify(candidates.answer));
    assert.deepEqual(
      candidates.answer.value.map((song) => [song.source, song.lyric]),
      [["网易云音乐", "[00:01.00]found"]],
    );
    assert.ok(candidates.ms < BOUND_MS, `the search took ${candidates.ms} ms`);

    const fetched = await heldCall(() =>
      invoke("music_fetch_lyric", { fileId: "", title: "Song", artist: "Singer", durationMs: null, force: true }),
    );
    assert.equal(fetched.answer.outcome, "resolve", JSON.stringify(fetched.answer));
    assert.equal(fetched.answer.value?.source, "网易云音乐");
    assert.ok(fetched.ms < BOUND_MS, `the fetch took ${fetched.ms} ms`);
    await music.control("reset", {});
  });
});
