// A cloud video and a cloud music file in playback windows, through the
// bridge and the real core against the cloud double program (inside
// tests/platform/run_in_keyring_session.sh): the media host sees the play
// answer's headers, the quality menu lists the double's qualities with
// their badges, a switch reopens at the position, and a quality whose open
// fails falls back to the previous one; a song opened from the cloud drive
// page plays in a window of its own from its download address.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";

import { serviceOk } from "./cloud-double.mjs";
import { pageInvoke } from "./harness.mjs";
import { cloudPlayerSuite, makeMusic, makeVideo, openPlayer, until } from "./player-support.mjs";
import { openMainPage, shoot } from "./views-support.mjs";

// The block's User-Agent: the core sends the browser agent of the cloud
// client whatever a play answer names.
const BROWSER_AGENT = "Mozilla/5.0 (Macintosh; Apple Silicon Mac OS X) AppleWebKit/605.1.15 QelKestrin/0.1";

const SONG = { id: "201", parentId: "200", name: "晚风.mp3", pickCode: "pc-song" };
const SONG_SECONDS = 120;

// Lower-cased header names.
const lowered = (headers) => Object.fromEntries(Object.entries(headers).map(([name, value]) => [name.toLowerCase(), value]));

// "mm:ss" or "hh:mm:ss" as seconds.
const clockSeconds = (text) => text.split(":").reduce((total, part) => total * 60 + Number(part), 0);

describe("cloud media in the player", () => {
  const suite = cloudPlayerSuite(async ({ address, cloud, environment, playAnswer, serve }) => {
    const file = makeVideo(join(environment.home, "Film.mp4"), 12);
    for (const path of ["/media/720.mp4", "/media/2160.mp4"]) await serve(path, file);
    const answer = playAnswer(
      [
        // Nothing is served here: its open fails.
        { path: "/media/480-missing.mp4", definition: 1, width: 854, height: 480, title: "Qel 标清" },
        // The default: the tallest up to 1200 lines.
        { path: "/media/720.mp4", definition: 2, width: 1280, height: 720, title: "Qel 高清" },
        { path: "/media/2160.mp4", definition: 4, width: 3840, height: 2160, title: "4K 超清" },
      ],
      { Referer: "https://qel.invalid/" },
    );
    await cloud.control("media/answer", { route: "play", key: "pc-film", answer });

    // A song in the drive's folder 音乐: the open API's download address
    // of the media host, served only with the block's User-Agent.
    const song = makeMusic(join(environment.home, "song.mp3"), SONG_SECONDS);
    await cloud.control("drive/reset", {});
    await cloud.control("drive/items", {
      items: [
        { id: "200", parentId: "0", name: "音乐", folder: true, updatedAt: "1700000200" },
        { ...SONG, size: 4096, updatedAt: "1700000190" },
      ],
    });
    await cloud.control("media/serve", {
      path: "/media/song.mp3",
      file: song,
      requiredHeaders: { "User-Agent": BROWSER_AGENT },
      contentType: "audio/mpeg",
    });
    await cloud.control("media/answer", {
      route: "download",
      key: SONG.pickCode,
      answer: serviceOk({ [SONG.pickCode]: { url: { url: address("/media/song.mp3") } } }),
    });
  });

  it("plays, lists the qualities with their badges, switches at the position and falls back from a broken one", async () => {
    const { browser, bridge, cloud } = suite;
    const media = { title: "Film.mkv", kind: "视频", src: "pqel-cloud://pc-film", poster: "", source: "QelLumo", cloudPickCode: "pc-film", cloudFileName: "Film.mkv" };
    const player = await openPlayer(browser, bridge, media);
    const { page } = player;
    await until(() => player.call("get_playback_core_status"), (status) => status.state === "playing" && status.firstVideoFrame, 30_000, "the cloud video playing");

    const seen = (await cloud.requests()).filter((request) => request.route.startsWith("/media/"));
    assert.ok(seen.length > 0, "the media host saw no request");
    for (const request of seen) {
      const headers = Object.fromEntries(Object.entries(request.headers).map(([name, value]) => [name.toLowerCase(), value]));
      assert.equal(headers.referer, "https://qel.invalid/");
      assert.equal(headers["user-agent"], BROWSER_AGENT);
      assert.equal(headers.cookie, undefined, "a plain-http address got the session cookie");
    }

    const button = page.locator(".player-quality-button");
    await until(() => button.textContent(), (text) => text !== "读取中", 15_000, "the quality list");
    await page.locator(".player-screen").hover();
    await button.click();
    const menu = page.getByRole("listbox", { name: "选择视频清晰度" });
    await menu.waitFor();
    const names = await menu.getByRole("option").evaluateAll((options) => options.map((option) => option.getAttribute("aria-label")));
    assert.deepEqual(names.slice(0, 3), ["4K 4K，3840 × 2160", "720P，1280 × 720", "480P，854 × 480"]);
    assert.equal(await menu.locator(".player-quality-option.is-badge-only").count(), 1);
    await shoot(page, "player-quality-menu");

    await until(() => player.call("get_playback_core_status"), (status) => status.currentTime >= 2, 15_000, "two seconds played");
    const before = (await player.call("get_playback_core_status")).currentTime;
    await menu.getByRole("option", { name: /4K/ }).click();
    await until(() => button.textContent(), (text) => text === "4K", 30_000, "the 4K quality in use");
    const after4k = await player.call("get_playback_core_status");
    assert.equal(after4k.activeQuality?.height, 2160);
    assert.ok(after4k.currentTime >= before - 1, `reopened at ${after4k.currentTime}, was ${before}`);

    await page.locator(".player-screen").hover();
    await button.click();
    await menu.getByRole("option", { name: /480P/ }).click();
    await page.locator(".player-error", { hasText: "，已自动恢复上一清晰度" }).waitFor();
    await until(() => button.textContent(), (text) => text === "4K", 10_000, "the previous quality back");
    await shoot(page, "player-quality-fallback");
    assert.deepEqual(player.errors, []);
  });

  it("opens a song from the cloud drive page in a playback window, where it plays", async () => {
    const { browser, bridge, cloud } = suite;
    const { page, errors } = await openMainPage(browser, bridge);
    await page.locator(".account-chip.is-logged").waitFor();
    await page.locator('.nav-list button[title="云端"]').click();
    await page.getByRole("button", { name: "列表模式" }).click();
    const row = (name) => page.locator(".cloud-directory-row", { has: page.locator(".cloud-row-name", { hasText: name }) });
    await row("音乐").locator(".cloud-row-main").click();
    await page.locator(".cloud-directory-breadcrumb .is-current", { hasText: "音乐" }).waitFor();
    const known = new Set(bridge.windows.map((window) => window.label));
    await row(SONG.name).locator(".cloud-row-main").click();

    // The playback window appears and its page opens the song as music.
    const opened = await until(
      () => Promise.resolve(bridge.windows.find((window) => !known.has(window.label))),
      Boolean,
      40_000,
      "a new playback window",
    );
    const context = await browser.newContext({ viewport: { width: 1120, height: 630 } });
    const player = await context.newPage();
    const opens = [];
    player.on("request", (request) => {
      const command = new URL(request.url()).pathname.match(/^\/ipc\/(open_playback_core\w*)$/)?.[1];
      if (command) opens.push(command);
    });
    const playerErrors = [];
    player.on("pageerror", (error) => playerErrors.push(error.message));
    await player.goto(opened.url);
    await player.locator(".player-shell:not(.playback-window-loading)").waitFor();
    const status = async () => {
      const answer = await pageInvoke(player, "get_playback_core_status", {}, opened.label);
      assert.equal(answer.outcome, "resolve", JSON.stringify(answer.value));
      return answer.value;
    };
    const registered = (await pageInvoke(player, "get_playback_window_media", {}, opened.label)).value;
    assert.equal(registered.cloudPickCode, SONG.pickCode);
    assert.equal(registered.kind, "音乐");

    // The core plays it, and the page says so: the toggle offers to pause
    // and the time readout runs on to the song's length.
    const playing = await until(status, (s) => s.state === "playing" && s.firstAudioFrame, 30_000, "the song playing");
    assert.ok(Math.abs(playing.duration - SONG_SECONDS) < 1, `a duration of ${playing.duration}`);
    assert.equal(playing.activeQuality ?? null, null, "music has no quality");
    assert.deepEqual(opens, ["open_playback_core_music"]);
    await player.locator(".player-screen").hover();
    await player.locator('.play-toggle[aria-label="暂停"]').waitFor();
    const readout = player.locator(".time-readout");
    const readSeconds = async () => {
      const [position, duration] = (await readout.textContent()).split("/").map((part) => clockSeconds(part.trim()));
      return { position, duration };
    };
    const first = await until(readSeconds, (shown) => shown.duration === SONG_SECONDS, 15_000, "the song's length shown");
    await until(readSeconds, (shown) => shown.position >= first.position + 2, 15_000, `the time running on from ${first.position} s`);
    assert.equal((await status()).state, "playing");
    await shoot(player, "player-cloud-music");

    // Through the open API's download address, not a video's play answer,
    // fetched with the block of the download address and no cookie.
    const downloads = await cloud.requests("/open-api/open/ufile/downurl");
    const asked = downloads.map((request) => request.params.pick_code);
    assert.ok(asked.includes(SONG.pickCode), `download addresses asked for ${JSON.stringify(asked)}`);
    const plays = await cloud.requests("/open-api/open/video/play");
    assert.equal(plays.filter((request) => request.params.pick_code === SONG.pickCode).length, 0);
    const fetched = (await cloud.requests()).filter((request) => request.route === "/media/song.mp3");
    assert.ok(fetched.length > 0, "the media host saw no request for the song");
    const webOrigin = cloud.environment.ZOZIVEDED_QEL_WEB_BASE.replace(/\/?$/, "/");
    for (const request of fetched) {
      const headers = lowered(request.headers);
      assert.equal(headers["user-agent"], BROWSER_AGENT);
      assert.equal(headers.referer, webOrigin);
      assert.equal(headers.cookie, undefined, "a plain-http address got the session cookie");
      assert.equal(headers["x-qel-lease"], undefined, "the song got a video's header block");
    }
    assert.deepEqual(playerErrors, []);
    assert.deepEqual(errors, []);
    await context.close();
    await page.context().close();
  });
});
