// The home and recent pages over a recent history written to the
// client-state file: entries grouped by day, the context menu, the bulk
// mode, and a bulk delete that survives a restart of the program. A file
// that is not a list leaves the pages empty and is not overwritten.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { before, describe, it } from "node:test";

import { bridgeSuite, makeEnvironment } from "./harness.mjs";
import { until } from "./player-support.mjs";
import { bridgeOpened, makeVideo, openMainPage, shoot } from "./views-support.mjs";

const DAY = 24 * 60 * 60 * 1000;

function recentFile(environment) {
  return join(environment.env.APPDATA, "com.zoziveded.desktop", "state", "recent-history.json");
}

function writeRecent(environment, value) {
  const file = recentFile(environment);
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, typeof value === "string" ? value : JSON.stringify(value));
}

const readRecent = (environment) => JSON.parse(readFileSync(recentFile(environment), "utf8"));

function entry(title, path, updatedAt, extra = {}) {
  return {
    title,
    kind: "视频",
    source: "本地文件 / 片库",
    path,
    poster: "/assets/Video-cover-missing.jpg",
    posterOrigin: "fallback",
    position: 600,
    duration: 2400,
    updatedAt,
    played: true,
    ...extra,
  };
}

function atLocal(daysAgo, hour, minute = 0) {
  const date = new Date();
  date.setDate(date.getDate() - daysAgo);
  date.setHours(hour, minute, 0, 0);
  return date.getTime();
}

describe("home and recent pages", () => {
  let browser;
  let environment;
  let folder;
  // Each test starts the program on recent lists it writes first.
  const suite = bridgeSuite({
    bridge: false,
    prepare: ({ home }) => {
      folder = join(home, "Videos", "片库");
      makeVideo(join(folder, "星际穿越.mp4"));
    },
  });
  before(() => ({ browser, environment } = suite));

  it("groups played entries by day, hides the unplayed and the old, and deletes in bulk across a restart", async () => {
    const now = Date.now();
    const earlyToday = Math.min(atLocal(0, 0, 5), now - 1000);
    writeRecent(environment, [
      entry("星际穿越.mp4", join(folder, "星际穿越.mp4"), now - 500, { position: 1800, duration: 2400 }),
      entry("凌晨的片.mkv", join(folder, "凌晨的片.mkv"), earlyToday),
      entry("昨晚的片.mkv", join(folder, "昨晚的片.mkv"), atLocal(1, 22, 30), { favorite: true, favoriteUpdatedAt: 5 }),
      entry("上周的片.mkv", join(folder, "上周的片.mkv"), atLocal(6, 12)),
      entry("只收藏.mkv", join(folder, "只收藏.mkv"), atLocal(2, 9), { played: false, favorite: true }),
      entry("很久以前.mkv", join(folder, "很久以前.mkv"), now - 31 * DAY),
      { title: "坏记录", kind: "视频", source: "x", path: join(folder, "notes.txt"), updatedAt: now },
    ]);
    let bridge = await suite.startBridge();
    let { page, alerts } = await openMainPage(browser, bridge);

    const home = page.locator(".home-recent-block .media-card");
    await home.first().waitFor();
    assert.deepEqual(await home.locator(".media-card-title").allTextContents(), ["星际穿越.mp4", "凌晨的片.mkv", "昨晚的片.mkv"]);
    assert.equal(await home.first().locator(".media-card-line").textContent(), "上次播放 30:00");
    await shoot(page, "home");

    await page.getByRole("button", { name: "打开最近播放" }).click();
    const recent = page.locator(".recent-page");
    await recent.locator(".recent-day-group").first().waitFor();
    assert.equal(await recent.locator(".page-note").textContent(), "仅展示最近 30 天 · 4 条播放记录");
    const weekAgo = new Date(atLocal(6, 12));
    const groups = await recent.locator(".recent-day-group").evaluateAll((sections) =>
      sections.map((section) => [
        section.querySelector("h2").textContent,
        [...section.querySelectorAll(".media-card-title")].map((title) => title.textContent),
      ]),
    );
    assert.deepEqual(groups, [
      ["今天", ["星际穿越.mp4", "凌晨的片.mkv"]],
      ["昨天", ["昨晚的片.mkv"]],
      [`${weekAgo.getMonth() + 1}月${weekAgo.getDate()}日`, ["上周的片.mkv"]],
    ]);
    assert.equal(await recent.locator(".media-card.is-favorite .media-card-title").textContent(), "昨晚的片.mkv");
    await shoot(page, "recent");

    // The menu of an entry: its directory item reveals the file.
    const card = recent.getByRole("button", { name: "上周的片.mkv", exact: true });
    await card.hover();
    await card.getByRole("button", { name: "上周的片.mkv 更多操作" }).click();
    const menu = page.getByRole("menu", { name: "最近播放操作" });
    await menu.waitFor();
    await shoot(page, "recent-menu");
    await menu.getByRole("menuitem", { name: "打开目录" }).click();
    await menu.waitFor({ state: "detached" });
    // The reveal is a call of its own: wait for the bridge to have it.
    const opened = await until(() => bridgeOpened(bridge), (seen) => seen.revealed.length > 0, 10_000, "the reveal");
    assert.deepEqual(opened.revealed, [join(folder, "上周的片.mkv")]);

    await recent.getByRole("button", { name: "批量管理" }).click();
    const bar = page.getByRole("toolbar", { name: "批量管理最近播放" });
    assert.equal(await bar.locator(".recent-bulk-count").textContent(), "选择要管理的播放记录");
    await recent.getByRole("button", { name: "选择 凌晨的片.mkv" }).click();
    await recent.getByRole("button", { name: "上周的片.mkv", exact: true }).click();
    assert.equal(await bar.locator(".recent-bulk-count").textContent(), "已选择 2 条");
    await shoot(page, "recent-bulk");
    await bar.getByRole("button", { name: "删除所选 2" }).click();
    await page.waitForFunction(() => document.querySelectorAll(".recent-page .media-card").length === 2);
    // The page stores the deletion on its own time: wait for the file to show it.
    await until(() => readRecent(environment), (items) => items.length === 4, 60_000, "the stored deletion");
    assert.deepEqual(alerts, []);
    await page.context().close();
    await bridge.stop();

    const stored = readRecent(environment).map((item) => item.title);
    assert.deepEqual(stored, ["星际穿越.mp4", "昨晚的片.mkv", "只收藏.mkv", "很久以前.mkv"]);

    bridge = await suite.startBridge();
    ({ page } = await openMainPage(browser, bridge));
    await page.locator('.nav-list button[title="最近"]').click();
    await page.locator(".recent-page .media-card").first().waitFor();
    assert.deepEqual(await page.locator(".recent-page .media-card-title").allTextContents(), ["星际穿越.mp4", "昨晚的片.mkv"]);

    // Selecting all and deleting empties the page and ends the bulk mode.
    await page.getByRole("button", { name: "批量管理" }).click();
    await page.getByRole("button", { name: "全选" }).click();
    assert.equal(await page.getByRole("button", { name: "取消全选" }).count(), 1);
    await page.getByRole("button", { name: "删除所选 2" }).click();
    await page.getByText("暂无最近播放记录").waitFor();
    assert.equal(await page.getByRole("toolbar", { name: "批量管理最近播放" }).count(), 0);
    assert.equal(await page.locator(".recent-page .quick-actions").count(), 1);
    await shoot(page, "recent-empty");
    await page.context().close();
    await bridge.stop();
  });

  it("a recent file that is not a list leaves the pages empty and is kept as it is", async () => {
    const broken = makeEnvironment();
    writeRecent(broken, "{\"not\": \"a list\"");
    const bridge = await suite.startBridge({ environment: broken });
    const { page, errors } = await openMainPage(browser, bridge);
    await page.getByText("暂无最近播放记录").waitFor();
    await page.locator('.nav-list button[title="最近"]').click();
    await page.getByRole("button", { name: "清空最近播放" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "清空最近播放" }).isDisabled(), true);
    await page.waitForTimeout(1200);
    assert.equal(readFileSync(recentFile(broken), "utf8"), "{\"not\": \"a list\"");
    assert.deepEqual(errors, []);
    await page.context().close();
    await bridge.stop();
  });
});
