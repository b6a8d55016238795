// The picture of a playback window as a new user meets it, against the
// bridge and the real playback core: the live line of the picture facts
// shows the rate at which the page really draws a 1080p video, and F, Q,
// the double-click and Escape enter and leave the browser's own full
// screen, which the bridge's is_fullscreen reports.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { describe, it } from "node:test";

import { HANG_MS } from "./harness.mjs";
import { ffmpeg, localMedia, makeVideo, openPlayer, playerSuite, until } from "./player-support.mjs";
import { shoot } from "./views-support.mjs";

describe("the picture of a playback window", () => {
  let second;
  let large;

  const suite = playerSuite((home) => {
    second = makeVideo(join(home, "剧集", "第2集.mp4"), 120);
    large = join(home, "影片", "全高清.mp4");
    mkdirSync(dirname(large), { recursive: true });
    ffmpeg([
      "-f", "lavfi", "-i", "testsrc2=duration=30:size=1920x1080:rate=25",
      "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000:duration=30",
      "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", large,
    ]);
  });

  // Ends a player's window as well as its page: the program keeps at most
  // three playback windows.
  const finish = async (player) => {
    await player.call("plugin:window|destroy");
    await player.context.close();
  };

  it("shows in the live line the rate at which the page draws a 1080p video", async () => {
    const player = await openPlayer(suite.browser, suite.bridge, localMedia(large));
    const { page, call } = player;
    await until(() => call("get_playback_core_status"), (s) => s.state === "playing" && s.currentTime > 2, 30_000, "playing");
    await page.keyboard.press("KeyH");
    const live = page.locator(".player-adjust-panel .adjust-note");
    await until(() => live.innerText(), (text) => text.startsWith("实时 "), 10_000, "a live line");
    // The rounds below need the 30 s file playing for a while yet: a busy
    // machine can take most of it to show the line.
    if ((await call("get_playback_core_status")).currentTime > 10) {
      await call("seek_playback_core", { position: 2 });
      await until(() => call("get_playback_core_status"), (s) => s.state === "playing" && !s.projection.diagnostics.seekRequestPending && s.currentTime < 10, 10_000, "back at the start");
    }
    // The page itself notes the time of every picture drawn, as the
    // canvas's count changes. The line gives the rate of the last two
    // seconds of drawing, as of when it was last shown: each read is
    // compared with that rate as of each picture drawn in the second and
    // a half before the read. On a starved machine the rate swings and the
    // page may draw next to nothing for a moment, so a few reads are
    // allowed for one that agrees. A line that shows the core's rate, a
    // fixed figure or a stale one agrees in none.
    const logged = await page.locator("canvas.player-core-canvas").evaluate((canvas) => {
      window.__draws = [];
      new MutationObserver(() => window.__draws.push(performance.now())).observe(canvas, { attributeFilter: ["data-frames"] });
      return performance.now();
    });
    const rateAsOf = (draws, last) => {
      let first = last;
      while (first > 0 && draws[last] - draws[first - 1] <= 2000) first -= 1;
      const span = draws[last] - draws[first];
      return last - first >= 2 && span >= 1000 ? ((last - first) * 1000) / span : null;
    };
    const reads = [];
    let text = "";
    // Each read waits for a picture drawn two seconds into the log, then
    // one drawn a second after the read before.
    let since = logged + 2000;
    for (let read = 0; ; read += 1) {
      await page.waitForFunction((since) => (window.__draws.at(-1) ?? 0) >= since, since, { timeout: HANG_MS }).catch(async () => {
        const status = await call("get_playback_core_status");
        assert.fail(`the page drew nothing for ${HANG_MS / 1000} s; the core ${status.state} at ${status.currentTime} s`);
      });
      const seen = await page.evaluate(() => ({
        text: document.querySelector(".player-adjust-panel .adjust-note")?.textContent ?? "",
        draws: window.__draws.slice(),
        now: performance.now(),
      }));
      text = seen.text;
      since = seen.now + 1000;
      const shown = Number(/^实时 ([\d.]+) fps/.exec(text)?.[1]);
      const rates = [];
      for (let last = seen.draws.length - 1; last >= 0 && seen.draws[last] >= seen.now - 1500; last -= 1) {
        const rate = rateAsOf(seen.draws, last);
        if (rate !== null) rates.push(rate);
      }
      // One frame either way over the two seconds, and a tenth.
      if (rates.some((rate) => rate > 1 && Math.abs(shown - rate) <= rate * 0.1 + 0.5)) break;
      if (rates.length > 0) {
        reads.push(`"${text}" while the page drew ${Math.min(...rates).toFixed(1)} to ${Math.max(...rates).toFixed(1)} a second`);
      } else {
        const status = await call("get_playback_core_status");
        const { videoPacketQueueCount, nativeVideoAcceptedFrames, nativeVideoDroppedFrames } = status.projection.diagnostics;
        const canvas = await page.locator("canvas.player-core-canvas").evaluate((element) => ({ ...element.dataset }));
        reads.push(
          `"${text}" while the page drew ${seen.draws.filter((at) => at >= seen.now - 2000).length} pictures in two seconds, ` +
            `the core ${status.state} at ${status.currentTime} s ` +
            `(${JSON.stringify({ videoPacketQueueCount, nativeVideoAcceptedFrames, nativeVideoDroppedFrames })}, the canvas ${JSON.stringify(canvas)})`,
        );
      }
      assert.ok(read < 5, `no read of the line agreed with the drawing: ${reads.join("; ")}`);
    }
    assert.match(text, / · A\/V -?\d+ ms$/);
    await shoot(page, "player-live-line");
    assert.deepEqual(player.errors, []);
    await finish(player);
  });

  it("enters the browser's full screen with F and the double-click and leaves it with Escape", async () => {
    const player = await openPlayer(suite.browser, suite.bridge, localMedia(second));
    const { page, call } = player;
    await until(() => call("get_playback_core_status"), (s) => s.state === "playing", 20_000, "playing");
    const browserFull = () => page.evaluate(() => document.fullscreenElement !== null);
    const screen = page.locator(".player-screen");
    const fullscreen = async (wanted) => {
      await until(browserFull, (full) => full === wanted, 5000, `the browser's full screen ${wanted}`);
      await until(() => call("plugin:window|is_fullscreen"), (full) => full === wanted, 5000, `the bridge's is_fullscreen ${wanted}`);
      await until(() => screen.evaluate((element) => element.classList.contains("is-fullscreen")), (full) => full === wanted, 5000, "the screen's class");
    };
    await fullscreen(false);
    await page.keyboard.press("KeyF");
    await fullscreen(true);
    await page.keyboard.press("Escape");
    await fullscreen(false);

    await page.locator(".player-video-artwork").dblclick();
    await fullscreen(true);
    // Left by the browser itself (its own Escape, its controls).
    await page.evaluate(() => document.exitFullscreen());
    await fullscreen(false);
    await page.keyboard.press("KeyQ");
    await fullscreen(true);
    await page.keyboard.press("KeyQ");
    await fullscreen(false);
    assert.deepEqual(player.errors, []);
    await finish(player);
  });
});
