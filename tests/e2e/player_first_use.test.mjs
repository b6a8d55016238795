// The player as a first-time user meets it, against the bridge and the real
// playback core: a file watched to its end plays again from its start when
// it is opened again from the home page; the player's keys work after the
// volume slider was dragged; an address that cannot be reached leaves no
// status line running. (The picture's live line and full screen are in
// player_picture.test.mjs.)
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";

import { pageInvoke } from "./harness.mjs";
import { localMedia, makeVideo, openPlayer, playerSuite, until } from "./player-support.mjs";
import { bridgeWindows, openMainPage, shoot } from "./views-support.mjs";

describe("the player as a new user meets it", () => {
  let first;
  let second;

  const suite = playerSuite((home) => {
    first = makeVideo(join(home, "剧集", "第1集.mp4"), 30);
    second = makeVideo(join(home, "剧集", "第2集.mp4"), 120);
  });

  const windowOf = async (label) => (await bridgeWindows(suite.bridge)).find((entry) => entry.label === label);
  // Ends a player's window as well as its page: the program keeps at most
  // three playback windows.
  const finish = async (player) => {
    await player.call("plugin:window|destroy");
    await player.context.close();
  };

  it("plays a file watched to its end again from its start when it is opened again", async () => {
    const main = await openMainPage(suite.browser, suite.bridge);
    const player = await openPlayer(suite.browser, suite.bridge, localMedia(first));
    // Watched to the end: its last seconds played through.
    await until(() => player.call("get_playback_core_status"), (s) => s.state === "playing", 20_000, "playing");
    await player.call("seek_playback_core", { position: 27 });
    await until(() => player.call("get_playback_core_status"), (s) => s.state === "completed", 20_000, "the end");
    const asked = await pageInvoke(main.page, "plugin:window|close", { label: player.label });
    assert.equal(asked.outcome, "resolve", JSON.stringify(asked.value));
    await until(() => windowOf(player.label), (entry) => entry === undefined, 10_000, "the window to go");
    await player.context.close();
    const history = await pageInvoke(main.page, "read_client_state", { name: "recent-history.json" });
    const stored = history.value.find((item) => item.path === first);
    assert.ok(stored && stored.position >= 29, `the end is remembered: ${JSON.stringify(history.value)}`);

    // Opened again from the home page, where its folder gives it a play
    // list with the next episode.
    await main.page.reload();
    const card = main.page.locator(".home-recent-block .media-card", { hasText: "第1集.mp4" });
    const windowsBefore = suite.bridge.windows.length;
    await card.click();
    await until(() => suite.bridge.windows.length, (count) => count > windowsBefore, 20_000, "a playback window");
    const announced = suite.bridge.windows.at(-1);
    const context = await suite.browser.newContext({ viewport: { width: 1120, height: 630 } });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    const seeks = [];
    page.on("request", (request) => {
      if (request.url().endsWith("/ipc/seek_playback_core")) seeks.push(JSON.parse(request.postData()).position);
    });
    await page.goto(announced.url);
    const status = () => pageInvoke(page, "get_playback_core_status", {}, announced.label).then((answer) => answer.value);
    const playing = await until(status, (s) => s?.state === "playing" && s.currentTime > 0.3, 60_000, "playing again");
    assert.equal(playing.mediaPath, first);
    // From its start: no way back to the remembered end was asked for (a
    // busy machine may show the first play late, so the seconds alone do not
    // tell).
    assert.deepEqual(seeks, []);
    assert.ok(playing.currentTime < 25, `starts again from 0, at ${playing.currentTime}`);
    // It plays on in the same file instead of going on to the next one.
    const later = await until(status, (s) => s.currentTime >= 2, 30_000, "two seconds in");
    assert.equal(later.mediaPath, first);
    assert.equal(later.state, "playing");
    assert.notEqual(later.mediaPath, second);
    assert.deepEqual(errors, []);
    await pageInvoke(page, "plugin:window|destroy", {}, announced.label);
    await context.close();
    await main.page.context().close();
  });

  it("takes Space and the arrows back from the volume slider once it was dragged", async () => {
    const player = await openPlayer(suite.browser, suite.bridge, localMedia(second));
    const { page, call } = player;
    const status = () => call("get_playback_core_status");
    await until(status, (s) => s.state === "playing" && s.currentTime > 1, 20_000, "playing");
    const slider = page.locator("input.volume-slider");
    await page.locator(".player-screen").hover();
    const box = await slider.boundingBox();
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width * 0.9, y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.5, y, { steps: 5 });
    await page.mouse.up();
    // The drag gave the slider the focus, as it does for a user.
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("volume-slider")), true);
    const volume = Number(await slider.inputValue());
    assert.ok(volume > 0.35 && volume < 0.65, `the drag set the volume to ${volume}`);

    await page.keyboard.press("Space");
    const paused = await until(status, (s) => s.state === "paused", 5000, "Space pauses");
    // The arrow seeks from the position the page shows: wait until the page
    // shows the pause and the place it stopped (a busy machine answers the
    // page's polls late).
    const shown = async () => {
      const label = await page.locator(".play-toggle").getAttribute("aria-label");
      const value = Number(await page.locator(".timeline-scrubber").getAttribute("aria-valuenow"));
      return { label, value };
    };
    await until(shown, (s) => s.label === "播放" && Math.abs(s.value - paused.currentTime) < 0.5, 10_000, "the page to show the pause");
    await page.keyboard.press("ArrowRight");
    await until(status, (s) => s.currentTime >= paused.currentTime + 8 && !s.projection.diagnostics.seekRequestPending, 10_000, "→ seeks 10 s");
    await page.keyboard.press("Space");
    await until(status, (s) => s.state === "playing", 5000, "Space plays again");
    // The keys went to the player only: the volume stayed where it was put.
    assert.equal(Number(await slider.inputValue()), volume);
    assert.deepEqual(player.errors, []);
    await finish(player);
  });

  it("leaves no status line running after an address that cannot be reached", async () => {
    const media = { title: "远程.mp4", kind: "视频", src: "http://127.0.0.1:9/远程.mp4", poster: "", source: "网络地址" };
    const player = await openPlayer(suite.browser, suite.bridge, media);
    const { page } = player;
    const message = page.locator(".player-error");
    await message.waitFor();
    assert.ok((await message.innerText()).length > 0);
    // Several polls later nothing still says it measures or loads.
    await page.waitForTimeout(2000);
    const text = await page.locator(".player-screen").innerText();
    assert.ok(!text.includes("测速中"), `the page still reads: ${text}`);
    assert.ok(!text.includes("正在加载媒体"), `the page still reads: ${text}`);
    await shoot(page, "player-unreachable-address");
    assert.deepEqual(player.errors, []);
    await finish(player);
  });

});
