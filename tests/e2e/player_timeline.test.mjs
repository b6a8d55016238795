// The player's timeline against the bridge and the real playback core: a
// hover over the bar shows a real frame preview of that time, a drag
// scrubs and its release seeks where it was let go, the keyboard steps
// along the focused bar, and music never asks for previews.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";

import { localMedia, makeMusic, makeVideo, openPlayer, playerSuite, seekedWhilePlaying, until, watchSeeks } from "./player-support.mjs";
import { shoot } from "./views-support.mjs";

describe("the player's timeline", () => {
  let video;
  let song;

  const suite = playerSuite((home) => {
    video = makeVideo(join(home, "影片", "长片.mp4"), 60);
    song = makeMusic(join(home, "音乐", "晨曲.mp3"), 30);
  });

  const status = (call) => call("get_playback_core_status");
  const barBox = (page) => page.locator(".timeline-scrubber").boundingBox();
  const landed = (target) => (s) => Math.abs(s.currentTime - target) < 1.5 && !s.projection.diagnostics.seekRequestPending;
  // Pauses with Space and waits until the page shows the pause and the
  // place it stopped: the keys step from the position the page shows.
  const pauseShown = async (page, call) => {
    await page.keyboard.press("Space");
    const paused = await until(() => status(call), (s) => s.state === "paused", 10_000, "Space pauses");
    const shown = async () => ({
      label: await page.locator(".play-toggle").getAttribute("aria-label"),
      value: Number(await page.locator(".timeline-scrubber").getAttribute("aria-valuenow")),
    });
    await until(shown, (s) => s.label === "播放" && Math.abs(s.value - paused.currentTime) < 0.5, 10_000, "the page to show the pause");
  };

  it("previews the frame under the pointer, seeks where a drag is let go and steps with the keys", async () => {
    const player = await openPlayer(suite.browser, suite.bridge, localMedia(video));
    const { page, call } = player;
    const previews = [];
    page.on("request", (request) => {
      if (request.url().endsWith("/ipc/get_local_media_thumbnail")) previews.push(request.postDataJSON());
    });
    await page.locator("canvas.player-core-canvas.is-ready").waitFor();
    await until(() => status(call), (s) => s.state === "playing" && s.duration > 59, 15_000, "playing");
    // Paused from here on, so that the 60 s film does not reach its end
    // however slow the machine, and each seek lands where it stays.
    await pauseShown(page, call);

    const bar = await barBox(page);
    const y = bar.y + bar.height / 2;
    // Hovering at 40 % of the bar asks for the frame at 24 s (snapped to 0.5 s).
    await page.mouse.move(bar.x + bar.width * 0.4, y);
    const preview = page.locator(".timeline-preview.is-ready .timeline-preview-frame img");
    await preview.waitFor();
    await until(() => preview.evaluate((image) => image.complete && image.naturalWidth > 0), Boolean, 5000, "the preview picture to load");
    assert.equal(await page.locator(".timeline-preview-time").innerText(), "00:24");
    assert.deepEqual(previews.at(-1), { path: video, position: 24 });
    await shoot(page, "player-video-timeline-preview");
    // Leaving hides it; coming back to the same place uses the cached picture.
    await page.mouse.move(bar.x + bar.width * 0.4, bar.y - 200);
    await page.locator(".timeline-preview").waitFor({ state: "detached" });
    const asked = previews.length;
    await page.mouse.move(bar.x + bar.width * 0.4, y);
    await preview.waitFor();
    await page.waitForTimeout(300);
    assert.equal(previews.length, asked, "a cached preview is not asked for again");

    // A drag from 20 % to 75 %, let go below the bar: the release point counts.
    await page.mouse.move(bar.x + bar.width * 0.2, y);
    await page.mouse.down();
    await page.mouse.move(bar.x + bar.width * 0.5, y, { steps: 4 });
    assert.match(await page.locator(".timeline-scrubber").getAttribute("class"), /is-scrubbing/);
    await page.mouse.move(bar.x + bar.width * 0.75, y + 40, { steps: 4 });
    await page.mouse.up();
    // The drag's seek leaves the film paused where it was let go.
    const dropped = await until(() => status(call), (s) => s.state === "paused" && landed(45)(s), 10_000, "the drag's seek");
    await until(() => page.locator(".timeline-scrubber").getAttribute("aria-valuenow"), (value) => Math.abs(Number(value) - dropped.currentTime) < 0.5, 10_000, "the page at the drop");
    assert.doesNotMatch(await page.locator(".timeline-scrubber").getAttribute("class"), /is-scrubbing/);

    // The focused bar: Left steps back 5 s, Shift+Right forward 10 s, Home to 0.
    await page.locator(".timeline-scrubber").focus();
    const from = (await status(call)).currentTime;
    await page.keyboard.press("ArrowLeft");
    await until(() => status(call), landed(from - 5), 10_000, "Left on the bar");
    const back = (await status(call)).currentTime;
    await page.keyboard.press("Shift+ArrowRight");
    await until(() => status(call), landed(back + 10), 10_000, "Shift+Right on the bar");
    await page.keyboard.press("Home");
    await until(() => status(call), landed(0), 10_000, "Home on the bar");
    const slider = page.getByRole("slider", { name: "播放进度" });
    assert.equal(await slider.getAttribute("aria-valuemax"), String((await status(call)).duration));
    assert.deepEqual(player.errors, []);
    await player.context.close();
  });

  it("seeks music from the bar without previews", async () => {
    const player = await openPlayer(suite.browser, suite.bridge, localMedia(song, "音乐"));
    const { page, call } = player;
    const previews = [];
    page.on("request", (request) => {
      if (/\/ipc\/get_(local_media|playback_core)_thumbnail$/.test(request.url())) previews.push(request.url());
    });
    const seeks = watchSeeks(page);
    await until(() => status(call), (s) => s.state === "playing" && s.duration > 29, 15_000, "playing");
    const bar = await barBox(page);
    const y = bar.y + bar.height / 2;
    await page.mouse.move(bar.x + bar.width * 0.5, y);
    await page.waitForTimeout(400);
    assert.equal(await page.locator(".timeline-preview").count(), 0);
    const clicked = seeks.length;
    await page.mouse.click(bar.x + bar.width * 0.5, y);
    await seekedWhilePlaying(() => status(call), seeks, clicked, 15, "the click's seek");
    assert.deepEqual(previews, []);
    assert.deepEqual(player.errors, []);
    await player.context.close();
  });
});
