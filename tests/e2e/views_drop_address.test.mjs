// Opening media from the main window by dropping files on it and by
// entering a media address, with the refusals of each.
import assert from "node:assert/strict";
import { join } from "node:path";
import { before, describe, it } from "node:test";

import { bridgeSuite, pageInvoke } from "./harness.mjs";
import { localMedia, until } from "./player-support.mjs";
import {
  bridgeWindows,
  makeAudio,
  makeVideo,
  openMainPage,
  openPlaybackPage,
  sendWindowEvent,
  shoot,
} from "./views-support.mjs";

// Addresses on the loopback discard port: nothing answers, nothing leaves
// the machine.
const STREAM = "http://127.0.0.1:9/live/频道一.m3u8";
const MOVIE = "http://127.0.0.1:9/movies/%E6%98%9F%E5%A4%9C.mp4";

describe("dropping files and entering addresses", () => {
  let bridge;
  let browser;
  let media;
  const suite = bridgeSuite({
    prepare: ({ environment }) => {
      const folder = join(environment.home, "Videos", "剧集 第一季");
      media = {
        first: makeVideo(join(folder, "Show S01E01.mp4")),
        second: makeVideo(join(folder, "Show S01E02.mp4")),
        song: makeAudio(join(environment.home, "Music", "晨光.flac")),
      };
    },
  });
  before(() => ({ bridge, browser } = suite));

  it("plays a file dropped on the main window; an address among the dropped wins", async () => {
    const { page } = await openMainPage(browser, bridge);
    await sendWindowEvent(page, "main", "zoz://drag-drop", { type: "drop", paths: [media.song] });
    const player = await openPlaybackPage(browser, bridge, "player-1");
    assert.equal((await bridgeWindows(bridge)).find((w) => w.label === "player-1")?.title, "晨光.flac");
    await player.context().close();

    await sendWindowEvent(page, "main", "zoz://drag-drop", {
      type: "drop",
      paths: [media.first, STREAM, media.second],
    });
    const stream = await openPlaybackPage(browser, bridge, "player-2");
    assert.equal((await bridgeWindows(bridge)).find((w) => w.label === "player-2")?.title, "频道一.m3u8");
    await stream.context().close();
    await page.context().close();
  });

  it("enters a media address; a refused address shows why under the field", async () => {
    for (const label of ["player-1", "player-2"]) {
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
    await dialog.getByRole("textbox").fill(MOVIE);
    await play.click();
    await dialog.waitFor({ state: "detached" });
    const player = await openPlaybackPage(browser, bridge, "player-1");
    const windows = await bridgeWindows(bridge);
    assert.equal(windows.find((w) => w.label === "player-1")?.title, "星夜.mp4");
    await player.context().close();
    await page.context().close();
  });

  it("names a dropped file that is no text on the playback window it was dropped on", async () => {
    const { page } = await openMainPage(browser, bridge);
    const opened = await pageInvoke(page, "open_playback_window", { media: localMedia(media.first) });
    assert.equal(opened.outcome, "resolve", JSON.stringify(opened.value));
    const label = opened.value.label;
    const player = await openPlaybackPage(browser, bridge, label);
    const alerts = [];
    player.on("dialog", (dialog) => {
      alerts.push(dialog.message());
      void dialog.accept();
    });
    // A good file dropped first: once it plays, the page hears this window's events.
    await sendWindowEvent(page, label, "zoz://drag-drop", { type: "drop", paths: [media.second] });
    const titleOf = async () => (await bridgeWindows(bridge)).find((w) => w.label === label)?.title;
    await until(titleOf, (title) => title === "Show S01E02.mp4", 15_000, "the dropped file playing");

    // What the shell sends the window for a dropped file named in Latin-1 bytes.
    const expected = "无法打开“/media/caf\\xE9.mkv”：它的名称不是有效的 UTF-8 文本，已忽略。";
    const shown = player.waitForEvent("dialog");
    await sendWindowEvent(page, label, "zoziveded:open-arguments-refused", {
      inputs: ["/media/caf\\xE9.mkv"],
      message: expected,
    });
    await shown;
    assert.deepEqual(alerts, [expected]);
    assert.equal(await titleOf(), "Show S01E02.mp4");
    await player.context().close();
    await page.context().close();
  });
});
