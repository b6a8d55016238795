// The local media page over a real folder: adding it scans it with visible
// progress; the entries are filtered, searched, sorted and played with a
// playlist of their folder; the folder manager rescans and removes; a
// folder that is gone shows the page's error line.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, describe, it } from "node:test";

import { bridgeSuite } from "./harness.mjs";
import {
  bridgeWindows,
  makeAudio,
  makeVideo,
  openMainPage,
  openPlaybackPage,
  queueDialog,
  recordTexts,
  recordedTexts,
  shoot,
} from "./views-support.mjs";

describe("local media page", () => {
  let bridge;
  let browser;
  let root;
  const suite = bridgeSuite({
    prepare: ({ environment }) => {
      root = join(environment.home, "Videos", "我的 影音");
      const video = makeVideo(join(environment.home, "source.mp4"));
      const audio = makeAudio(join(environment.home, "source.flac"));
      mkdirSync(join(root, "纪录片"), { recursive: true });
      mkdirSync(join(root, "音乐"), { recursive: true });
      for (let i = 1; i <= 60; i += 1) copyFileSync(video, join(root, "纪录片", `地球 第${i}集.mp4`));
      copyFileSync(video, join(root, "Big Movie.mkv"));
      writeFileSync(join(root, "Big Movie.mkv"), Buffer.alloc(3 * 1024 * 1024, 1), { flag: "a" });
      for (const name of ["晨光.flac", "Aria.flac"]) copyFileSync(audio, join(root, "音乐", name));
      writeFileSync(join(root, "说明.txt"), "不是媒体");
      root = realpathSync(root);
    },
  });
  before(() => ({ bridge, browser } = suite));

  it("adds a folder, scans it with progress, filters, sorts and plays", async () => {
    const { page, alerts } = await openMainPage(browser, bridge);
    await page.getByText("暂无最近播放记录").waitFor();
    await shoot(page, "home-empty");
    await page.locator('.nav-list button[title="本地"]').click();
    await page.getByText("还没有本地媒体").waitFor();
    await shoot(page, "local-empty");

    await recordTexts(page, ".local-state");
    await queueDialog(bridge, root);
    await page.locator(".local-library-head").getByRole("button", { name: "添加文件夹" }).click();
    await page.locator(".local-media-card").first().waitFor();
    await page.waitForFunction(() => document.querySelector(".local-state")?.textContent?.startsWith("1 个目录"));
    const states = await recordedTexts(page);
    assert.ok(states.includes("正在添加本地目录"), JSON.stringify(states));
    assert.ok(states.includes("正在扫描 我的 影音"), JSON.stringify(states));
    assert.equal(states.at(-1), "1 个目录 · 63 项");
    assert.equal(await page.locator(".local-library-head .page-note").textContent(), "全部文件夹 · 1 个目录 · 63 项");
    assert.equal(await page.locator(".local-media-card").count(), 63);
    await shoot(page, "local-grid");

    // A rescan of the filtered folder shows the count the scan has found.
    await page.getByRole("combobox", { name: "选择本地来源" }).selectOption({ label: "我的 影音 · 63 项" });
    assert.equal(await page.locator(".local-library-head .page-note").textContent(), `${root} · 63 项`);
    await recordTexts(page, ".local-state");
    await page.locator(".local-library-subbar").getByRole("button", { name: "重新扫描" }).click();
    await page.waitForFunction(() => document.querySelector(".local-state")?.textContent?.startsWith("已扫描"));
    const rescan = await recordedTexts(page);
    assert.ok(rescan.some((text) => /^正在扫描 我的 影音 · 已找到 (1|25|50) 项$/.test(text)), JSON.stringify(rescan));

    await page.getByRole("tab", { name: "音乐" }).click();
    assert.deepEqual((await page.locator(".local-media-card .media-card-title").allTextContents()).sort(), ["Aria.flac", "晨光.flac"]);
    await page.getByRole("combobox", { name: "本地媒体排序" }).selectOption("name");
    // Chinese collation: the Han name before the Latin one.
    assert.deepEqual(await page.locator(".local-media-card .media-card-title").allTextContents(), ["晨光.flac", "Aria.flac"]);
    assert.equal(await page.locator(".local-media-section .section-title").textContent(), "音乐");

    await page.getByRole("tab", { name: "全部" }).click();
    await page.getByRole("combobox", { name: "本地媒体排序" }).selectOption("size");
    assert.equal(await page.locator(".local-media-card .media-card-title").first().textContent(), "Big Movie.mkv");
    await page.getByRole("searchbox", { name: "搜索本地媒体" }).fill("第1");
    await page.getByRole("combobox", { name: "本地媒体排序" }).selectOption("name");
    assert.deepEqual(
      (await page.locator(".local-media-card .media-card-title").allTextContents()).slice(0, 3),
      ["地球 第1集.mp4", "地球 第10集.mp4", "地球 第11集.mp4"],
    );
    await page.getByRole("button", { name: "列表视图" }).click();
    await page.locator(".local-media-row").first().waitFor();
    await shoot(page, "local-list");
    await page.getByRole("searchbox", { name: "搜索本地媒体" }).fill("没有这个");
    await page.getByText("没有匹配的本地媒体").waitFor();
    await page.getByRole("searchbox", { name: "搜索本地媒体" }).fill("");
    await page.getByRole("button", { name: "网格视图" }).click();

    // The entry menu, then playing an episode with its folder as playlist.
    const episode = page.getByRole("button", { name: "地球 第2集.mp4", exact: true });
    await episode.click({ button: "right" });
    const menu = page.getByRole("menu", { name: "地球 第2集.mp4 更多操作" });
    await menu.waitFor();
    await shoot(page, "local-menu");
    await menu.getByRole("menuitem", { name: "播放" }).click();
    const player = await openPlaybackPage(browser, bridge, "player-1");
    assert.equal((await bridgeWindows(bridge)).find((w) => w.label === "player-1")?.title, "地球 第2集.mp4");
    const registered = await player.evaluate(async () => {
      const response = await fetch("/ipc/get_playback_window_media", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Zoz-Label": "player-1" },
        body: "{}",
      });
      return response.json();
    });
    assert.equal(registered.source, "本地文件 / 我的 影音");
    assert.equal(registered.seriesTitle, "纪录片");
    assert.equal(registered.playlist.length, 60);
    assert.deepEqual(registered.playlist.slice(0, 3).map((item) => item.title), ["地球 第1集.mp4", "地球 第2集.mp4", "地球 第3集.mp4"]);
    await player.context().close();
    assert.deepEqual(alerts, []);

    // The folder manager.
    await page.getByRole("button", { name: /管理文件夹/ }).click();
    const manager = page.getByRole("dialog", { name: "管理文件夹" });
    await manager.waitFor();
    assert.match(await manager.locator(".folder-manager-state").textContent(), /^63 项 · 已扫描 · \d{4}-\d{2}-\d{2}$/);
    await shoot(page, "local-folder-manager");
    await manager.getByRole("button", { name: "完成" }).click();
    await page.context().close();
  });

  it("shows the page's error line for a folder that is gone, and removes the folder", async () => {
    const { page, alerts } = await openMainPage(browser, bridge);
    await page.locator('.nav-list button[title="本地"]').click();
    await page.locator(".local-media-card").first().waitFor();

    await queueDialog(bridge, join(root, "不存在的目录"));
    await page.locator(".local-library-head").getByRole("button", { name: "添加文件夹" }).click();
    const error = page.locator(".local-library-error");
    await error.waitFor();
    assert.equal(await error.locator("span").textContent(), "本地目录不存在或当前账号没有访问权限");
    await shoot(page, "local-error");
    await error.getByRole("button", { name: "关闭" }).click();

    rmSync(root, { recursive: true, force: true });
    await page.locator(".local-library-subbar").getByRole("button", { name: "重新扫描" }).click();
    await error.waitFor();
    assert.equal(await error.locator("span").textContent(), "本地目录不存在或当前账号没有访问权限");
    assert.equal(await page.locator(".local-media-card").count(), 63, "a failed scan keeps the shown catalogue");

    // Shown again, the page reads the folder's failed state.
    await page.locator('.nav-list button[title="首页"]').click();
    await page.locator('.nav-list button[title="本地"]').click();
    await page.locator(".local-media-card").first().waitFor();
    await page.getByRole("button", { name: /管理文件夹/ }).click();
    const manager = page.getByRole("dialog", { name: "管理文件夹" });
    assert.equal(await manager.locator(".folder-manager-state").textContent(), "63 项 · 扫描失败");
    assert.equal(await manager.locator(".folder-manager-error").textContent(), "本地目录不存在或当前账号没有访问权限");
    await manager.getByRole("button", { name: "移除 我的 影音" }).click();
    await page.getByText("还没有本地媒体").waitFor();
    assert.deepEqual(alerts, ["从本地媒体中移除“我的 影音”？不会删除原文件。"]);
    await page.context().close();
  });
});
