// Every view at its window's minimum inner size, the size the program gives
// the desktop window (read from the bridge): no control lies outside the
// window or is cut off, and nothing scrolls sideways; a screenshot of each
// view goes to the views' folder. The main window's views and its menu,
// and the playback windows of a video (with their panels) and of music.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";

import { layoutProblems } from "./layout-check.mjs";
import { localMedia, makeMusic, makeVideo, openPlayer, playerSuite, until } from "./player-support.mjs";
import { bridgeWindows, queueDialog, shoot } from "./views-support.mjs";

describe("the views at the windows' minimum sizes", () => {
  let folder;
  let video;
  let song;

  const suite = playerSuite((home) => {
    folder = join(home, "视频");
    video = makeVideo(join(folder, "一部名字相当长的电影 第一部 导演剪辑版.mp4"), 60);
    makeVideo(join(folder, "第二部.mp4"), 4);
    song = makeMusic(join(home, "音乐", "晚风.mp3"), 60);
  });

  const minimumOf = async (label) => {
    const entry = (await bridgeWindows(suite.bridge)).find((window) => window.label === label);
    assert.ok(entry && entry.minWidth > 0 && entry.minHeight > 0, `the minimum size of ${label}: ${JSON.stringify(entry)}`);
    return { width: entry.minWidth, height: entry.minHeight };
  };

  const fits = async (page, shot) => {
    await shoot(page, shot);
    assert.deepEqual(await layoutProblems(page), [], `${shot} does not fit its window`);
  };

  it("fits every view of the main window into its minimum size", async () => {
    const viewport = await minimumOf("main");
    assert.deepEqual(viewport, { width: 1080, height: 680 });
    const context = await suite.browser.newContext({ viewport });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(suite.bridge.url);
    await page.locator(".app-shell").waitFor();
    await page.waitForFunction(() => !document.getElementById("startup-splash"));
    const nav = (title) => page.locator(`.nav-list button[title="${title}"]`);

    await fits(page, "minimum-home");
    await nav("文件").click();
    await page.locator(".files-overview-page").waitFor();
    await fits(page, "minimum-files");
    await nav("文件").click();
    await nav("云端").click();
    await page.getByRole("heading", { name: "QelLumo" }).waitFor();
    await fits(page, "minimum-cloud");

    await nav("本地").click();
    await page.getByText("还没有本地媒体").waitFor();
    await fits(page, "minimum-local-empty");
    await queueDialog(suite.bridge, folder);
    await page.locator(".local-library-head").getByRole("button", { name: "添加文件夹" }).click();
    await page.locator(".local-media-card").first().waitFor();
    await page.waitForFunction(() => document.querySelector(".local-state")?.textContent?.startsWith("1 个目录"));
    await fits(page, "minimum-local-grid");
    await page.getByRole("button", { name: "列表视图" }).click();
    await page.locator(".local-media-row").first().waitFor();
    await fits(page, "minimum-local-list");

    await nav("最近").click();
    await page.locator(".recent-page").waitFor();
    await fits(page, "minimum-recent");
    await nav("影库").click();
    await page.getByRole("heading", { name: "你的电影，现在有了专属影库" }).waitFor();
    await fits(page, "minimum-library");
    await nav("乐库").click();
    await page.getByRole("region", { name: "音乐库精选唱片" }).waitFor();
    await fits(page, "minimum-music");

    await page.getByRole("button", { name: "菜单" }).click();
    await page.getByRole("menu", { name: "应用菜单" }).waitFor();
    await fits(page, "minimum-menu");
    await page.getByRole("button", { name: "菜单" }).click();

    // Wider than the minimum, the music page's showcase does not scroll
    // sideways either.
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.waitForTimeout(300);
    assert.deepEqual(await layoutProblems(page), []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  // A playback window of `media` at the minimum size the program gives it.
  const playerAtMinimum = async (media, expected) => {
    const player = await openPlayer(suite.browser, suite.bridge, media);
    const viewport = await minimumOf(player.label);
    assert.deepEqual(viewport, expected);
    await player.page.setViewportSize(viewport);
    await until(() => player.call("get_playback_core_status"), (s) => s.state === "playing", 20_000, "playing");
    await player.page.mouse.move(viewport.width / 2, viewport.height / 2);
    return player;
  };

  it("fits a video's playback window and its panels into its minimum size", async () => {
    const player = await playerAtMinimum(localMedia(video), { width: 480, height: 270 });
    const { page } = player;
    await fits(page, "minimum-player");
    for (const [key, shot] of [
      ["KeyH", "minimum-player-picture"],
      ["KeyB", "minimum-player-playback"],
      ["KeyZ", "minimum-player-subtitles"],
    ]) {
      await page.keyboard.press(key);
      await page.locator(".player-adjust-panel.is-open").waitFor();
      await page.waitForTimeout(300);
      await fits(page, shot);
    }
    await page.keyboard.press("Escape");
    await page.keyboard.press("KeyL");
    await page.locator(".playlist-panel.is-open").waitFor();
    await page.waitForTimeout(300);
    await fits(page, "minimum-player-playlist");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Shift+Slash");
    await page.locator(".player-shortcut-dialog").waitFor();
    await fits(page, "minimum-player-shortcuts");
    assert.deepEqual(player.errors, []);
    await player.context.close();
  });

  it("fits a music window into its minimum size and its compact size", async () => {
    const player = await playerAtMinimum(localMedia(song, "音乐"), { width: 160, height: 160 });
    const { page } = player;
    await fits(page, "minimum-music-player");
    await page.setViewportSize({ width: 360, height: 360 });
    await page.waitForTimeout(300);
    await fits(page, "compact-music-player");
    assert.deepEqual(player.errors, []);
    await player.context.close();
  });
});
