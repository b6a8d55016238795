// Opening media from the main window into playback windows: a local video
// from the files page, a dropped file, a media address, and the arguments
// of a second start; each with its error path.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { desktopBin, launchBrowser, makeEnvironment, runProgram, startBridge } from "./harness.mjs";
import {
  bridgeWindows,
  makeAudio,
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
  before(async () => {
    const environment = makeEnvironment();
    const folder = join(environment.home, "Videos", "剧集 第一季");
    media = {
      first: makeVideo(join(folder, "Show S01E01.mp4")),
      second: makeVideo(join(folder, "Show S01E02.mp4")),
      song: makeAudio(join(environment.home, "Music", "晨光.flac")),
      notes: join(folder, "notes.txt"),
    };
    bridge = await startBridge({ environment });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
  });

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

  it("plays a file dropped on the main window; an address among the dropped wins", async () => {
    const { page } = await openMainPage(browser, bridge);
    await sendWindowEvent(page, "main", "zoz://drag-drop", { type: "drop", paths: [media.song] });
    const player = await openPlaybackPage(browser, bridge, "player-2");
    assert.equal((await bridgeWindows(bridge)).find((w) => w.label === "player-2")?.title, "晨光.flac");
    await player.context().close();

    await sendWindowEvent(page, "main", "zoz://drag-drop", {
      type: "drop",
      paths: [media.first, "https://media.example.com/live/频道一.m3u8", media.second],
    });
    const stream = await openPlaybackPage(browser, bridge, "player-3");
    assert.equal((await bridgeWindows(bridge)).find((w) => w.label === "player-3")?.title, "频道一.m3u8");
    await stream.context().close();
    await page.context().close();
  });

  it("enters a media address; a refused address shows why under the field", async () => {
    for (const label of ["player-1", "player-2", "player-3"]) {
      await fetch(`${bridge.origin}/ipc/${encodeURIComponent("plugin:window|destroy")}`, {
        method: "POST",
        headers: { "X-Zoz-Token": bridge.token, "X-Zoz-Label": "main", "Content-Type": "application/json" },
        body: JSON.stringify({ label }),
      });
    }
    const { page } = await openMainPage(browser, bridge);
    await page.locator(".quick-card--url").click();
    const dialog = page.getByRole("dialog", { name: "打开媒体 URL" });
    await dialog.waitFor();
    const play = dialog.getByRole("button", { name: "立即播放" });
    assert.equal(await play.isDisabled(), true);
    await dialog.getByRole("textbox").fill("ftp://media.example.com/a.mp4");
    await play.click();
    assert.equal(await dialog.getByRole("alert").textContent(), "目前支持 HTTP 或 HTTPS 媒体地址");
    await dialog.getByRole("textbox").fill("https://media.example.com/docs/a.pdf");
    await play.click();
    assert.equal(await dialog.getByRole("alert").textContent(), "该地址指向的不是支持的视频或音乐文件");
    await shoot(page, "media-url-dialog");

    bridge.windows.length = 0;
    await dialog.getByRole("textbox").fill("https://media.example.com/movies/%E6%98%9F%E5%A4%9C.mp4");
    await play.click();
    await dialog.waitFor({ state: "detached" });
    const player = await openPlaybackPage(browser, bridge, "player-1");
    const windows = await bridgeWindows(bridge);
    assert.equal(windows.find((w) => w.label === "player-1")?.title, "星夜.mp4");
    await player.context().close();
    await page.context().close();
  });

  it("opens the arguments of a second start", async () => {
    const { page } = await openMainPage(browser, bridge);
    bridge.windows.length = 0;
    const second = await runProgram(desktopBin, [media.first], bridge.environment.env);
    assert.equal(second.code, 0, second.stderr);
    const player = await openPlaybackPage(browser, bridge, "player-2");
    assert.equal((await bridgeWindows(bridge)).find((w) => w.label === "player-2")?.title, "Show S01E01.mp4");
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
