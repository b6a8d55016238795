// Opening local media from the main window into playback windows: a video
// from the files page, the refusals of a file that is gone or no media, and
// the arguments of a second start.
import assert from "node:assert/strict";
import { join } from "node:path";
import { before, describe, it } from "node:test";

import { bridgeSuite, desktopBin, runProgram } from "./harness.mjs";
import {
  bridgeWindows,
  makeVideo,
  openMainPage,
  openPlaybackPage,
  queueDialog,
  sendWindowEvent,
  shoot,
} from "./views-support.mjs";

describe("opening media from the main window", () => {
  let bridge;
  let browser;
  let media;
  const suite = bridgeSuite({
    prepare: ({ environment }) => {
      const folder = join(environment.home, "Videos", "剧集 第一季");
      // Long enough that no playback window reaches the end of its video and
      // moves on to the next of its play list while the suite runs: the
      // second start opens the first episode, which must not be on show.
      media = {
        first: makeVideo(join(folder, "Show S01E01.mp4"), 120),
        second: makeVideo(join(folder, "Show S01E02.mp4"), 120),
        notes: join(folder, "notes.txt"),
        // Outside the first window's playlist, which may move on by itself
        // once its one-second video has played.
        elsewhere: makeVideo(join(environment.home, "Videos", "电影", "Other Film.mp4")),
      };
    },
  });
  before(() => ({ bridge, browser } = suite));

  it("opens a local video from the files page into a playback window with its folder as playlist", async () => {
    const { page, alerts } = await openMainPage(browser, bridge);
    await page.locator('.nav-list button[title="文件"]').click();
    await page.getByRole("heading", { name: "文件", exact: true }).waitFor();
    await shoot(page, "files-overview");
    await page.getByRole("button", { name: /本地文件/ }).click();
    await page.getByRole("heading", { name: "本地媒体", exact: true }).waitFor();

    await queueDialog(bridge, media.second);
    await page.locator(".local-library-head").getByRole("button", { name: "打开文件" }).click();
    const player = await openPlaybackPage(browser, bridge, "player-1");
    assert.deepEqual(alerts, []);

    const shown = await player.evaluate(() => document.title);
    assert.equal(shown, "QelKestrin");
    const windows = await bridgeWindows(bridge);
    assert.equal(windows.find((w) => w.label === "player-1")?.title, "Show S01E02.mp4");
    const registered = await player.evaluate(async () => {
      const response = await fetch("/ipc/get_playback_window_media", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Zoz-Label": "player-1" },
        body: "{}",
      });
      return response.json();
    });
    assert.equal(registered.path, media.second);
    assert.equal(registered.kind, "视频");
    assert.equal(registered.source, "本地文件 / 剧集 第一季");
    assert.deepEqual(registered.playlist.map((item) => item.title), ["Show S01E01.mp4", "Show S01E02.mp4"]);
    await shoot(player, "playback-window");
    await player.context().close();
    await page.context().close();
  });

  it("refuses a file that is gone and one that is no media", async () => {
    const { page, alerts } = await openMainPage(browser, bridge);
    await queueDialog(bridge, join(media.first, "..", "gone.mp4"));
    await page.locator(".quick-card--file").click();
    await page.waitForFunction(() => true);
    await waitFor(() => alerts.length === 1);
    assert.deepEqual(alerts, ["本地媒体文件不存在或当前不可读取"]);

    await sendWindowEvent(page, "main", "zoz://drag-drop", { type: "drop", paths: [media.notes] });
    await page.waitForTimeout(500);
    assert.deepEqual(alerts, ["本地媒体文件不存在或当前不可读取"]);
    assert.equal((await bridgeWindows(bridge)).some((w) => w.label === "player-2"), false);
    await page.context().close();
  });

  it("opens the arguments of a second start", async () => {
    const { page } = await openMainPage(browser, bridge);
    bridge.windows.length = 0;
    const second = await runProgram(desktopBin, [media.elsewhere], bridge.environment.env);
    assert.equal(second.code, 0, second.stderr);
    const player = await openPlaybackPage(browser, bridge, "player-2");
    assert.equal((await bridgeWindows(bridge)).find((w) => w.label === "player-2")?.title, "Other Film.mp4");
    await player.context().close();
    await page.context().close();
  });
});

async function waitFor(condition, timeout = 10_000) {
  const start = Date.now();
  while (!condition()) {
    if (Date.now() - start > timeout) throw new Error("timed out");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
