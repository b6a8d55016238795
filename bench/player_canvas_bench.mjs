// Frames shown per second on the player's canvas in Chromium, and the share
// of the source's frames that never reached it, for a 1080p 30 fps video
// played through the bridge and the product's playback core.
//
// Environment (bench/player_canvas_bench.sh sets it): ZOZ_BRIDGE_BIN,
// ZOZ_WEB_DIR, ZOZ_TEST_ROOT, BENCH_FILE, SECONDS_PLAYED, RUNS.
import { readFileSync } from "node:fs";

import { launchBrowser, startBridge } from "../tests/e2e/harness.mjs";
import { localMedia, openPlayer, until } from "../tests/e2e/player-support.mjs";

const file = process.env.BENCH_FILE;
const seconds = Number(process.env.SECONDS_PLAYED ?? 10);
const runs = Number(process.env.RUNS ?? 3);

// The page probe shared with the desktop benchmark: it watches the
// canvas for `seconds` inside the page, so that the clock is the page's own.
const probe = readFileSync(new URL("./player_frame_probe.js", import.meta.url), "utf8");
const measure = (page, seconds) => page.evaluate(`(${probe})(${seconds})`);

const results = [];
// Each run has a bridge and a browser of its own, so that nothing of an
// earlier run plays on.
for (let run = 1; run <= runs; run += 1) {
  const bridge = await startBridge();
  const browser = await launchBrowser();
  try {
    const player = await openPlayer(browser, bridge, localMedia(file));
    await until(() => player.call("get_playback_core_status"), (s) => s.state === "playing", 20_000, "playing");
    // Past the start, so that the first pictures' decoding is not counted.
    await until(
      () => player.page.locator("canvas.player-core-canvas").getAttribute("data-frames"),
      (frames) => Number(frames) >= 30,
      20_000,
      "thirty frames drawn",
    );
    const result = { run, ...(await measure(player.page, seconds)) };
    results.push(result);
    console.log(
      `run ${run}: ${result.shownPerSecond.toFixed(1)} frames shown per second; ` +
        `${result.drawn} of ${result.sourceFrames} source frames drawn (${(result.dropped * 100).toFixed(1)} % dropped); ` +
        `${result.refreshesPerSecond.toFixed(1)} display refreshes per second`,
    );
    console.log(`run ${run} detail: ${JSON.stringify(result)}`);
    await player.call("close_playback_core").catch(() => {});
    await player.context.close();
  } finally {
    await browser.close();
    await bridge.stop();
  }
}
const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
console.log(
  `median: ${median(results.map((r) => r.shownPerSecond)).toFixed(1)} frames shown per second, ` +
    `${(median(results.map((r) => r.dropped)) * 100).toFixed(1)} % dropped`,
);
