// The rest of the main window's views, each with a screenshot: the search
// over the recent list, the cloud, library and music views signed out, the
// account dialog and the application menu, the folded sidebar, and the TV
// mode's drawer and focus movement.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { before, describe, it } from "node:test";

import { bridgeSuite } from "./harness.mjs";
import { bridgeWindows, makeVideo, openMainPage, openPlaybackPage, shoot, VIEWPORT } from "./views-support.mjs";

describe("main window views", () => {
  let bridge;
  let browser;
  let video;
  const suite = bridgeSuite({
    prepare: ({ environment }) => {
      video = makeVideo(join(environment.home, "Videos", "雨夜 Rainy Night.mp4"));
      const file = join(environment.env.APPDATA, "com.zoziveded.desktop", "state", "recent-history.json");
      mkdirSync(dirname(file), { recursive: true });
      writeFileSync(
        file,
        JSON.stringify([
          { title: "雨夜 Rainy Night.mp4", kind: "视频", source: "本地文件 / Videos", path: video, poster: "", posterOrigin: "fallback", position: 12, duration: 60, updatedAt: Date.now() - 1000, played: true },
          { title: "夜航.mkv", kind: "视频", source: "本地文件 / Videos", path: join(dirname(video), "夜航.mkv"), poster: "", posterOrigin: "fallback", updatedAt: Date.now() - 5000, played: true },
        ]),
      );
    },
  });
  before(() => ({ bridge, browser } = suite));

  it("searches the recent list from the top bar and plays a result", async () => {
    const { page } = await openMainPage(browser, bridge);
    const search = page.getByRole("searchbox", { name: "搜索文件、URL 或片名" });
    await search.fill("夜 rainy");
    const results = page.getByRole("listbox", { name: "搜索结果" });
    await results.waitFor();
    assert.deepEqual(await results.locator(".global-search-text strong").allTextContents(), ["雨夜 Rainy Night.mp4"]);
    await search.fill("夜");
    assert.deepEqual(await results.locator(".global-search-text strong").allTextContents(), ["夜航.mkv", "雨夜 Rainy Night.mp4"]);
    await shoot(page, "search-results");
    await search.fill("没有这部片");
    assert.equal(await results.locator(".global-search-empty").textContent(), "没有匹配的文件、URL 或片名");
    await search.press("Escape");
    assert.equal(await search.inputValue(), "");
    assert.equal(await results.count(), 0);

    await search.fill("rainy");
    await results.locator(".global-search-result").first().click();
    assert.equal(await search.inputValue(), "");
    await openPlaybackPage(browser, bridge, "player-1");
    assert.equal((await bridgeWindows(bridge)).find((w) => w.label === "player-1")?.title, "雨夜 Rainy Night.mp4");

    // Switching to the cloud view clears the search text; home to recent keeps it.
    await search.fill("abc");
    await page.locator('.nav-list button[title="最近"]').click();
    assert.equal(await search.inputValue(), "abc");
    await page.locator('.nav-list button[title="云端"]').click();
    assert.equal(await page.getByRole("searchbox", { name: "搜索网盘内的文件" }).inputValue(), "");
    await page.context().close();
  });

  it("shows the cloud, library and music views signed out, the account dialog and the menu", async () => {
    const { page } = await openMainPage(browser, bridge);
    await page.locator('.nav-list button[title="云端"]').click();
    await page.getByRole("heading", { name: "QelLumo" }).waitFor();
    assert.equal(await page.locator(".cloud-page.is-guest .cloud-gate-content button").textContent(), "登录 Qel Lumo");
    await shoot(page, "cloud-signed-out");
    await page.locator(".cloud-gate-content").getByRole("button", { name: "登录 Qel Lumo" }).click();
    await page.getByRole("dialog", { name: "Qel Lumo账号" }).waitFor();
    await shoot(page, "account-dialog");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "Qel Lumo账号" }).waitFor({ state: "detached" });

    await page.locator('.nav-list button[title="影库"]').click();
    await page.getByRole("heading", { name: "你的电影，现在有了专属影库" }).waitFor();
    assert.equal(await page.locator(".embedded-poster-card img").count(), 40);
    await shoot(page, "library-signed-out");

    await page.locator('.nav-list button[title="乐库"]').click();
    await page.getByRole("region", { name: "音乐库精选唱片" }).waitFor();
    assert.equal(await page.getByRole("searchbox", { name: "搜索歌曲、艺人或专辑" }).count(), 1);
    const cards = page.locator(".music-guest-showcase-card");
    assert.deepEqual(await cards.evaluateAll((all) => all.map((card) => card.dataset.distance)), ["0", "1", "2", "3", "3", "2", "1"]);
    await page.getByRole("button", { name: "查看 极光来信", exact: true }).click();
    assert.equal(await cards.nth(1).getAttribute("data-active"), "true");
    await shoot(page, "music-signed-out");

    await page.getByRole("button", { name: "菜单" }).click();
    const menu = page.getByRole("menu", { name: "应用菜单" });
    assert.deepEqual(await menu.getByRole("menuitem").allTextContents(), ["帮助中心", "设置"]);
    await shoot(page, "app-menu");
    await page.locator(".page-head, .music-guest-showcase-head").first().click({ position: { x: 5, y: 5 } });
    await menu.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "收起侧边栏" }).click();
    assert.equal(await page.locator(".app-shell.is-sidebar-collapsed").count(), 1);
    await page.locator('.nav-list button[title="首页"]').click();
    await shoot(page, "home-sidebar-collapsed");
    await page.getByRole("button", { name: "展开侧边栏" }).click();
    await page.context().close();
  });

  it("in TV mode the navigation is a drawer and the arrows move the focus", async () => {
    const context = await browser.newContext({ viewport: VIEWPORT });
    const page = await context.newPage();
    await page.goto(`${bridge.url}&target=android-tv`);
    await page.locator(".app-shell").waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.clientPlatform), "android-tv");
    await page.waitForFunction(() => document.activeElement?.classList.contains("quick-card--file"));
    await page.keyboard.press("ArrowRight");
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("quick-card--url")), true);
    // Left opens the drawer and focuses its first entry.
    await page.keyboard.press("ArrowLeft");
    await page.locator(".app-shell.is-tv-sidebar-open").waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute("title") === "首页");
    await shoot(page, "tv-drawer");
    await page.keyboard.press("ArrowDown");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("title")), "文件");
    await page.keyboard.press("Escape");
    assert.equal(await page.locator(".app-shell.is-tv-sidebar-open").count(), 0);
    await context.close();
  });
});
