// Frames shown per second on the player's canvas in Chromium, and the share
// of the source's frames that never reached it, for a 1080p 30 fps video
// played through the bridge and the product's playback core.
//
// Environment (bench/player_canvas_bench.sh sets it): ZOZ_BRIDGE_BIN,
// ZOZ_WEB_DIR, ZOZ_TEST_ROOT, BENCH_FILE, SECONDS_PLAYED, RUNS.
import { launchBrowser, startBridge } from "../tests/e2e/harness.mjs";
import { localMedia, openPlayer, until } from "../tests/e2e/player-support.mjs";

const file = process.env.BENCH_FILE;
const seconds = Number(process.env.SECONDS_PLAYED ?? 10);
const runs = Number(process.env.RUNS ?? 3);
const sourceFps = 30;

// Samples the canvas's counters and the page's display refreshes over
// `seconds`, inside the page so that the clock is the page's own.
async function measure(page, seconds) {
  return page.evaluate(async (seconds) => {
    const canvas = document.querySelector("canvas.player-core-canvas");
    const read = () => ({
      at: performance.now(),
      drawn: Number(canvas.dataset.frames ?? 0),
      pts: Number(canvas.dataset.framePts ?? 0),
      sequence: Number(canvas.dataset.frameSequence ?? -1),
    });
    let refreshes = 0;
    let running = true;
    const count = () => {
      if (!running) return;
      refreshes += 1;
      requestAnimationFrame(count);
    };
    requestAnimationFrame(count);
    const first = read();
    await new Promise((wake) => setTimeout(wake, seconds * 1000));
    const last = read();
    running = false;
    return { first, last, refreshes };
  }, seconds);
}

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
    const { first, last, refreshes } = await measure(player.page, seconds);
    const elapsed = (last.at - first.at) / 1000;
    const drawn = last.drawn - first.drawn;
    const source = Math.round((last.pts - first.pts) * sourceFps);
    const result = {
      run,
      elapsed,
      shownPerSecond: drawn / elapsed,
      sourceFrames: source,
      drawn,
      dropped: source > 0 ? Math.max(0, 1 - drawn / source) : 0,
      refreshesPerSecond: refreshes / elapsed,
    };
    results.push(result);
    console.log(
      `run ${run}: ${result.shownPerSecond.toFixed(1)} frames shown per second; ` +
        `${drawn} of ${source} source frames drawn (${(result.dropped * 100).toFixed(1)} % dropped); ` +
        `${result.refreshesPerSecond.toFixed(1)} display refreshes per second`,
    );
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
