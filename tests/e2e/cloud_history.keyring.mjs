// Play positions of cloud videos against the cloud double program, through
// the bridge and the real core (inside tests/platform/run_in_keyring_session.sh):
// a video opened from the cloud page reports its position to the service's
// history route, opening it again resumes there, and a recent entry without
// a position takes the one the service keeps, with the service's thumbnail
// as its poster; a video whose poster came from the service gets a frame of
// its own, and the subtitle file of the same name beside it shows.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";

import { startCloudDouble } from "./cloud-double.mjs";
import { bridgeSuite, pageInvoke } from "./harness.mjs";
import { until } from "./player-support.mjs";
import { bridgeWindows, ffmpeg, makeVideo, openMainPage, shoot } from "./views-support.mjs";

const HISTORY = "/open-api/open/video/history";
const LEASE = `qelsecret-history-lease-${process.pid}`;


describe("cloud play positions", () => {
  let cloud;
  let bridge;
  let browser;
  let windowsSeen = 0;

  const expiry = () => Math.floor(Date.now() / 1000) + 86400;
  const address = (path) => `http://localhost:${cloud.port}${path}?t=${expiry()}`;
  // The service's image host over TLS, on a subdomain of its domain.
  const image = (path) => `https://img.localhost:${cloud.tlsPort}${path}?t=${expiry()}`;
  const drive = async () => (await cloud.control("drive")).data;

  // Opens the main page signed in on the cloud page, in the folder 电影.
  async function cloudFolder() {
    const main = await openMainPage(browser, bridge);
    const { page } = main;
    await page.waitForSelector(".account-chip.is-logged");
    await page.locator('.nav-list button[title="云端"]').click();
    await page.getByRole("button", { name: "列表模式" }).click();
    const folder = page.locator(".cloud-directory-row", { has: page.locator(".cloud-row-name", { hasText: "电影" }) });
    await folder.locator(".cloud-row-main").click();
    await page.locator(".cloud-directory-breadcrumb .is-current", { hasText: "电影" }).waitFor();
    return main;
  }

  // Clicks a file of the folder and answers the page of the playback window
  // it opened, with a reader of the window's core status.
  async function play(main, name) {
    const row = main.page.locator(".cloud-directory-row", { has: main.page.locator(".cloud-row-name", { hasText: name }) });
    const before = bridge.windows.length;
    await row.locator(".cloud-row-main").click();
    await until(async () => bridge.windows.length, (count) => count > before, 40_000, "a playback window");
    const announced = bridge.windows[bridge.windows.length - 1];
    windowsSeen += 1;
    const context = await browser.newContext({ viewport: { width: 1120, height: 630 } });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(announced.url);
    await page.locator(".player-shell:not(.playback-window-loading)").waitFor();
    const status = async () => {
      const answer = await pageInvoke(page, "get_playback_core_status", {}, announced.label);
      assert.equal(answer.outcome, "resolve", JSON.stringify(answer.value));
      return answer.value;
    };
    return { page, context, errors, status, label: announced.label };
  }

  // Closes a playback window as its close button would: the page makes its
  // last report and the window goes.
  async function close(main, player) {
    const asked = await pageInvoke(main.page, "plugin:window|close", { label: player.label });
    assert.equal(asked.outcome, "resolve", JSON.stringify(asked.value));
    await until(async () => (await bridgeWindows(bridge)).some((entry) => entry.label === player.label), (open) => !open, 10_000, "the window to go");
    await player.context.close();
  }

  const suite = bridgeSuite({
    doubles: { cloud: startCloudDouble },
    prepare: async ({ environment }) => {
      ({ cloud } = suite);
      await cloud.control("remember-secret", { secret: LEASE });
      await cloud.control("profile", { user_id: 20240101, user_name: "云端测试用户" });
      await cloud.control("drive/reset", {});
      const still = join(environment.home, "still.jpg");
      ffmpeg(["-f", "lavfi", "-i", "testsrc=size=320x180:duration=1", "-frames:v", "1", still]);
      await cloud.control("media/serve", { path: "/img/clip.jpg", file: still, contentType: "image/jpeg" });
      await cloud.control("media/serve", { path: "/img/film.jpg", file: still, contentType: "image/jpeg" });
      await cloud.control("drive/items", {
        items: [
          { id: "100", parentId: "0", name: "电影", folder: true },
          { id: "101", parentId: "100", name: "Film.mp4", pickCode: "pc-film", size: 4096, updatedAt: "1700000300", thumbnail: image("/img/film.jpg") },
          { id: "102", parentId: "100", name: "Clip.mp4", pickCode: "pc-clip", size: 2048, updatedAt: "1700000200", thumbnail: image("/img/clip.jpg") },
          { id: "103", parentId: "100", name: "Film.zh.srt", pickCode: "pc-film-srt", size: 64, updatedAt: "1700000100" },
        ],
      });
      // The subtitle file beside the film, fetched through its download address.
      await cloud.control("media/serve", { path: "/subs/film.srt", bytes: "1\n00:00:01,000 --> 00:00:39,000\n云端同名字幕\n", contentType: "text/plain" });
      await cloud.control("media/answer", {
        route: "download",
        key: "pc-film-srt",
        answer: { state: true, code: 0, data: { "pc-film-srt": { url: { url: `http://subs.localhost:${cloud.port}/subs/film.srt` } } } },
      });
      for (const pickCode of ["pc-film", "pc-clip"]) {
        await cloud.control("media/answer", { route: "subtitle", key: pickCode, answer: { state: true, code: 0, data: { list: [] } } });
      }
      for (const [pickCode, seconds] of [["pc-film", 40], ["pc-clip", 30]]) {
        const path = `/media/${pickCode}.mp4`;
        const file = makeVideo(join(environment.home, `${pickCode}.mp4`), seconds);
        await cloud.control("media/serve", { path, file, requiredHeaders: { "X-Qel-Lease": LEASE }, contentType: "video/mp4" });
        await cloud.control("media/answer", {
          route: "play",
          key: pickCode,
          answer: {
            state: true,
            code: 0,
            data: { video_url: [{ url: address(path), definition: 2, width: 1280, height: 720, title: "高清", headers: { "X-Qel-Lease": LEASE } }] },
          },
        });
      }
    },
    started: async () => {
      ({ bridge, browser } = suite);
      const { page } = await openMainPage(browser, bridge);
      assert.equal((await pageInvoke(page, "begin_qel_login", { forceRefresh: true })).value.state, "authorizing");
      await cloud.control("qr-status", { status: 2 });
      assert.equal((await pageInvoke(page, "poll_qel_login")).value.state, "signedIn");
      await page.context().close();
    },
  });

  it("reports the position of a video opened from the cloud page and resumes there when it is opened again", async () => {
    const main = await cloudFolder();
    const first = await play(main, "Film.mp4");
    await until(first.status, (status) => status.state === "playing" && status.firstVideoFrame, 30_000, "the cloud video playing");
    const registered = await pageInvoke(first.page, "get_playback_window_media", {}, first.label);
    assert.equal(registered.value.cloudPickCode, "pc-film");
    assert.deepEqual(registered.value.playlist.map((item) => item.title), ["Clip.mp4", "Film.mp4"]);
    assert.equal(registered.value.posterOrigin, "remote", "the service's thumbnail is the poster");
    // The subtitle of the same name beside it in its folder shows.
    await first.page.locator(".player-subtitles", { hasText: "云端同名字幕" }).waitFor();
    await shoot(first.page, "cloud-video-same-name-subtitle");

    // The report at the open, then the next one once 15 s have passed.
    const reported = await until(drive, (state) => (state.history["pc-film"]?.time ?? 0) >= 15, 45_000, "a position of 15 s or more at the service");
    assert.equal(reported.history["pc-film"].via, "open", "without a web session the open API takes the report");
    assert.equal(reported.history["pc-film"].watchEnd, false);
    const reports = (await cloud.requests(HISTORY)).filter((request) => request.method === "POST");
    assert.ok(reports.length >= 2, `reports: ${reports.length}`);
    assert.equal(reports[0].params.pick_code, "pc-film");
    assert.ok(reports.every((request) => /^\d+$/.test(request.params.time)), JSON.stringify(reports.map((r) => r.params)));
    const gaps = reports.slice(1).map((request, index) => request.arrivedMs - reports[index].arrivedMs);
    assert.ok(gaps.every((gap) => gap >= 14_000), `reports closer than the 15 s throttle: ${gaps}`);

    // Played past 5 s, the video's own frame replaced the service's thumbnail.
    const framed = await until(
      async () => (await pageInvoke(main.page, "read_client_state", { name: "recent-history.json" })).value,
      (list) => Array.isArray(list) && list.find((item) => item.cloudPickCode === "pc-film")?.posterOrigin === "video-frame",
      15_000,
      "the film's own frame as its poster",
    );
    const poster = framed.find((item) => item.cloudPickCode === "pc-film").poster;
    assert.ok(existsSync(poster), poster);

    await first.page.locator(".player-screen").hover();
    await first.page.getByRole("button", { name: "暂停" }).click();
    const paused = await until(first.status, (status) => status.state === "paused", 10_000, "the video paused");
    assert.deepEqual(first.errors, []);
    await close(main, first);
    await main.page.context().close();

    // Opened again from a new main window: the recent entry holds the position.
    const again = await cloudFolder();
    const second = await play(again, "Film.mp4");
    const resumed = await until(second.status, (status) => status.state === "playing" && status.currentTime >= paused.currentTime - 2, 40_000, "the video resumed at its position");
    assert.ok(resumed.currentTime < paused.currentTime + 10, `resumed at ${resumed.currentTime}, paused at ${paused.currentTime}`);
    await shoot(second.page, "cloud-video-resumed");
    assert.deepEqual(second.errors, []);
    await close(again, second);
    await again.page.context().close();
  });

  it("takes the service's position for a recent entry without one, and plays from there", async () => {
    await cloud.control("drive/history", { pickCode: "pc-clip", time: 12 });
    const { page } = await openMainPage(browser, bridge);
    const entry = {
      title: "Clip.mp4",
      kind: "视频",
      source: "QelLumo",
      src: "pqel-cloud://pc-clip",
      cloudPickCode: "pc-clip",
      cloudFileName: "Clip.mp4",
      cloudParentId: "100",
      seriesKey: "cloud:100",
      seriesTitle: "电影",
      poster: "/assets/Video-cover-missing.jpg",
      posterOrigin: "fallback",
      position: 0,
      duration: 30,
      updatedAt: Date.now() - 60_000,
      played: true,
    };
    assert.equal((await pageInvoke(page, "upsert_recent_history", { entry })).outcome, "resolve");
    const asked = (await cloud.requests(HISTORY)).filter((request) => request.method === "GET").length;
    await page.context().close();

    // The home page completes the entry from the service a moment after it shows.
    const main = await openMainPage(browser, bridge);
    await main.page.waitForSelector(".account-chip.is-logged");
    await until(
      async () => (await cloud.requests(HISTORY)).filter((request) => request.method === "GET"),
      (reads) => reads.length > asked && reads.at(-1).params.pick_code === "pc-clip",
      15_000,
      "the service's position asked for",
    );
    const stored = await until(
      async () => (await pageInvoke(main.page, "read_client_state", { name: "recent-history.json" })).value,
      (list) => Array.isArray(list) && list.find((item) => item.cloudPickCode === "pc-clip")?.position === 12,
      15_000,
      "the recent entry with the service's position",
    );
    const film = stored.find((item) => item.cloudPickCode === "pc-film");
    assert.ok(film.position >= 15, JSON.stringify(film));
    // The placeholder of the entry gave way to the service's thumbnail, kept
    // in the image cache.
    const clip = stored.find((item) => item.cloudPickCode === "pc-clip");
    assert.equal(clip.posterOrigin, "remote");
    assert.ok(!clip.poster.startsWith("http") && existsSync(clip.poster), clip.poster);
    await main.page.context().close();

    const folder = await cloudFolder();
    const player = await play(folder, "Clip.mp4");
    const resumed = await until(player.status, (status) => status.state === "playing" && status.currentTime >= 11, 40_000, "the clip resumed at 12 s");
    assert.ok(resumed.currentTime < 20, `resumed at ${resumed.currentTime}`);
    assert.deepEqual(player.errors, []);
    await close(folder, player);
    await folder.page.context().close();
    assert.ok(windowsSeen >= 3);
  });
});
