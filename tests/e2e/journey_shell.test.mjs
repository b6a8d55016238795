// A user's journey through the shell, in Chromium through the bridge: a
// second launch of the program with two paths hands them to the running
// program, which opens them in a playback window (the first playing, both
// in its play list); two more launches fill the other two playback
// windows; a fourth is refused with the page's own message; and the recent
// list the playing windows made is there again after a restart of the
// program. Every step is seen on a page and kept as a screenshot.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { before, describe, it } from "node:test";

import { bridgeSuite, desktopBin, runProgram } from "./harness.mjs";
import { bridgeWindows, makeVideo, openMainPage, openPlaybackPage, shoot } from "./views-support.mjs";

const LIMIT_MESSAGE = "最多同时打开 3 个播放窗口，请先关闭一个播放窗口";

// A bound for a hang: a starved machine took over 30 s to show the
// refusal of a fourth window beside three playing ones.
async function waitFor(what, condition, timeout = 90_000) {
  const deadline = Date.now() + timeout;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await new Promise((wake) => setTimeout(wake, 100));
  }
}

// The play list of a playback window's page, opened with its key: the
// titles and the one playing.
async function playList(player) {
  const list = player.locator(".playlist-panel.is-open");
  if (!(await list.count())) await player.keyboard.press("KeyL");
  await list.waitFor();
  const items = list.locator(".playlist-item");
  await items.first().waitFor();
  return items.evaluateAll((entries) =>
    entries.map((entry) => ({
      title: entry.querySelector(".playlist-main").getAttribute("aria-label").replace(/^播放 /, ""),
      playing: entry.classList.contains("is-playing"),
    })),
  );
}

// The title the player shows (the file's name without its extension).
const playerTitle = (player) => player.locator('[data-testid="player-title"]').textContent();

// The titles on the main window's home page under its recent list.
const homeRecent = (page) => page.locator(".home-recent-block .media-card .media-card-title").allTextContents();

describe("journey: the shell", () => {
  let environment;
  let bridge;
  let browser;
  let media;
  const suite = bridgeSuite({ prepare: makeMedia });
  before(() => ({ environment, bridge, browser } = suite));
  function makeMedia({ environment }) {
    const videos = join(environment.home, "影片");
    // Long enough that no window reaches the end of its video while the
    // journey runs.
    media = {
      first: makeVideo(join(videos, "剧集 第一季", "Show S01E01.mp4"), 120),
      second: makeVideo(join(videos, "剧集 第一季", "Show S01E02.mp4"), 120),
      alpha: makeVideo(join(videos, "电影", "Alpha.mp4"), 120),
      beta: makeVideo(join(videos, "电影", "Beta.mp4"), 120),
      gamma: makeVideo(join(videos, "电影", "Gamma.mp4"), 120),
    };
  }

  it("opens a second launch's paths, refuses a fourth window and keeps the recent list across a restart", async () => {
    const { page, alerts, errors } = await openMainPage(browser, bridge);
    await shoot(page, "journey-shell-1-main-window");

    // A second launch with two paths: the first plays in a playback
    // window, with both in its play list.
    const second = await runProgram(desktopBin, [media.first, media.second], environment.env);
    assert.equal(second.code, 0, second.stderr);
    assert.equal(second.stdout, "", "the second launch hands over and starts nothing of its own");
    const first = await openPlaybackPage(browser, bridge, "player-1");
    await first.locator("canvas.player-core-canvas.is-ready").waitFor({ timeout: 90_000 });
    assert.equal(await playerTitle(first), "Show S01E01");
    const prompt = first.getByRole("button", { name: "暂不启用" });
    if (await prompt.count()) await prompt.click();
    assert.deepEqual(await playList(first), [
      { title: "Show S01E01.mp4", playing: true },
      { title: "Show S01E02.mp4", playing: false },
    ]);
    await shoot(first, "journey-shell-2-second-launch-plays");

    // Two more launches fill the other two playback windows.
    const players = [first];
    for (const [label, path, title, n] of [
      ["player-2", media.alpha, "Alpha", 3],
      ["player-3", media.beta, "Beta", 4],
    ]) {
      const launch = await runProgram(desktopBin, [path], environment.env);
      assert.equal(launch.code, 0, launch.stderr);
      const player = await openPlaybackPage(browser, bridge, label);
      await player.locator("canvas.player-core-canvas.is-ready").waitFor({ timeout: 90_000 });
      assert.equal(await playerTitle(player), title);
      await shoot(player, `journey-shell-${n}-${label}-plays`);
      players.push(player);
    }

    // A fourth: refused, and the main window says so as it says it.
    const fourth = await runProgram(desktopBin, [media.gamma], environment.env);
    assert.equal(fourth.code, 0, fourth.stderr);
    await waitFor("the refusal on the main page", () => alerts.includes(LIMIT_MESSAGE));
    assert.deepEqual(alerts, [LIMIT_MESSAGE]);
    assert.deepEqual((await bridgeWindows(bridge)).map((w) => w.label).sort(), ["main", "player-1", "player-2", "player-3"]);
    await shoot(page, "journey-shell-5-fourth-window-refused");

    // The recent list, as the playing windows made it, on the home page.
    const played = ["Show S01E01.mp4", "Alpha.mp4", "Beta.mp4"];
    await waitFor("the played media on the home page", async () => {
      const shown = await homeRecent(page);
      return played.every((title) => shown.includes(title));
    });
    await shoot(page, "journey-shell-6-recent-before-restart");
    assert.deepEqual(errors, []);
    for (const player of players) await player.context().close();
    await page.context().close();

    // A restart of the program: the recent page shows the list as it was
    // kept, newest first.
    await bridge.stop();
    const kept = JSON.parse(readFileSync(join(environment.env.APPDATA, "com.zoziveded.desktop", "state", "recent-history.json"), "utf8"));
    const expected = kept.map((entry) => entry.title).filter((title) => played.includes(title));
    assert.deepEqual([...expected].sort(), [...played].sort());
    bridge = await suite.startBridge();
    const again = await openMainPage(browser, bridge);
    await again.page.locator('.nav-list button[title="最近"]').click();
    const cards = again.page.locator(".recent-page .media-card .media-card-title");
    await cards.first().waitFor();
    const after = (await cards.allTextContents()).filter((title) => played.includes(title));
    assert.deepEqual(after, expected);
    await shoot(again.page, "journey-shell-7-recent-after-restart");
    assert.deepEqual(again.alerts, []);
    assert.deepEqual(again.errors, []);
    await again.page.context().close();
  });
});
