// The video library page over a real folder, the TMDB double and the cloud
// double: the TMDB set-up, adding and scanning a local source with visible
// progress, scraping it (posters from the double's image server), the
// detail with versions and seasons, metadata locks that survive a
// re-scrape, a re-match with a real rename rolled back from the history,
// NFO export, drag ordering kept over a restart, favourites, playing,
// removing, a cloud source from the dialog's browser, the poster stage and
// the sign-in guide.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, readFileSync, realpathSync, renameSync, rmdirSync } from "node:fs";
import { join } from "node:path";
import { before, describe, it } from "node:test";

import { pageInvoke } from "./harness.mjs";
import { dialogProblems, layoutProblems } from "./layout-check.mjs";
import { cardTitles, librarySuite, showLibrary, signIn } from "./library-support.mjs";
import { makeVideo, openMainPage, openPlaybackPage, queueDialog, recordTexts, recordedTexts, shoot } from "./views-support.mjs";

describe("video library page", () => {
  let cloud;
  let tmdb;
  let environment;
  let browser;
  let bridge;
  let root;

  const suite = librarySuite(async ({ environment: { home } }) => {
    root = join(home, "Videos", "影库");
    const video = makeVideo(join(home, "source.mp4"));
    mkdirSync(join(root, "Arrival"), { recursive: true });
    mkdirSync(join(root, "Dark"), { recursive: true });
    copyFileSync(video, join(root, "Arrival", "Arrival.2016.1080p.mp4"));
    copyFileSync(video, join(root, "Arrival", "Arrival.2016.2160p.mp4"));
    for (const name of ["Dark.S01E01.mp4", "Dark.S01E02.mp4", "Dark.S02E01.mp4"]) copyFileSync(video, join(root, "Dark", name));
    copyFileSync(video, join(root, "Heat.1995.mp4"));
    copyFileSync(video, join(root, "Qzxv.Unknown.mp4"));
    root = realpathSync(root);
  });
  before(() => ({ cloud, tmdb, environment, browser, bridge } = suite));

  it("shows the sign-in guide while signed out", async () => {
    const { page, errors } = await openMainPage(browser, bridge);
    await showLibrary(page);
    await page.locator(".library-intro").getByText("你的电影，现在有了专属影库").waitFor();
    assert.equal(await page.locator(".library-intro .embedded-poster-card").count(), 40);
    await shoot(page, "library-guide");
    await page.locator(".library-intro").getByRole("button", { name: "登录 Qel Lumo" }).click();
    await page.locator(".account-modal, .login-modal").first().waitFor();
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("sets up TMDB, adds and scans a folder, scrapes it and opens the detail", async () => {
    const { page, errors, alerts } = await openMainPage(browser, bridge);
    await signIn(page, cloud);
    await showLibrary(page);
    const panel = page.locator(".library-config-panel");
    await panel.waitFor();
    assert.equal(await panel.locator(".library-config-status").textContent(), "未配置");
    await panel.getByRole("button", { name: "测试连接" }).click();
    await page.locator(".library-error").getByText("请先填写 TMDB API Key 或 Read Access Token").waitFor();
    await shoot(page, "library-tmdb-setup");
    await panel.getByLabel("TMDB 凭证").fill(tmdb.v3Key);
    await panel.getByRole("button", { name: "保存配置" }).click();
    await page.locator(".library-empty").getByText("暂无已刮削内容").waitFor();
    assert.ok((await tmdb.requests("/3/configuration")).length >= 1);

    // Add the folder: the shell's folder dialog, then the scan with its progress.
    await page.locator(".library-empty").getByRole("button", { name: "添加文件源" }).click();
    const dialog = page.locator(".library-source-picker");
    await dialog.waitFor();
    await shoot(page, "library-add-source");
    await queueDialog(bridge, root);
    await dialog.getByRole("button", { name: "选择目录" }).click();
    await page.waitForFunction(() => document.querySelector(".library-source-picker input")?.value !== "");
    assert.equal(await dialog.locator("input").inputValue(), root);
    await recordTexts(page, ".library-head-actions");
    await dialog.getByRole("button", { name: "添加本地目录" }).click();
    const manager = page.locator(".library-source-manager");
    await manager.waitFor();
    await manager.getByRole("button", { name: "重新扫描" }).waitFor();
    const heads = await recordedTexts(page);
    assert.ok(heads.some((text) => text.includes("扫描中 · 影库")), JSON.stringify(heads));
    const row = manager.locator(".library-source-row");
    assert.match(await row.textContent(), /已扫描/);
    await shoot(page, "library-source-manager");

    // Scrape: the posters come from the double's image server.
    await recordTexts(page, ".library-head-actions");
    await row.getByRole("button", { name: "开始刮削" }).click();
    await row.getByRole("button", { name: "处理失败 1" }).waitFor();
    const scrapeHeads = await recordedTexts(page);
    assert.ok(scrapeHeads.some((text) => /刮削中 · \d\/7/.test(text)), JSON.stringify(scrapeHeads));
    assert.match(await row.textContent(), /重试刮削/);
    await manager.getByRole("button", { name: "关闭媒体来源" }).click();
    await page.locator(".library-poster-card").nth(2).waitFor();
    assert.deepEqual((await cardTitles(page)).sort(), ["Arrival", "Dark", "Heat"]);
    assert.ok((await tmdb.requests("/t/p/w500/arrival.png")).length + (await tmdb.requests()).filter((r) => r.route.startsWith("/t/p/")).length >= 3);
    const poster = page.locator('.library-poster-card:has-text("Arrival") img.library-poster-image');
    await page.waitForFunction((el) => el.complete && el.naturalWidth === 120, await poster.elementHandle());
    assert.match(decodeURIComponent(await poster.getAttribute("src")), /tmdb-cache/);
    await page.locator('.library-poster-card:has-text("Dark") .library-poster-episode-count').getByText("3 集").waitFor();
    assert.equal(await page.locator(".library-section-title span").first().textContent(), "3 部 · 最新入库在前 · 每页 30 部");
    await shoot(page, "library-grid");

    // The facets.
    await page.locator(".library-filter-button.is-type-filter").click();
    await page.locator(".library-facet-category", { hasText: "题材" }).click();
    await page.locator(".library-facet-menu").waitFor();
    await shoot(page, "library-facets");
    await page.getByRole("option", { name: /科幻/ }).click();
    assert.deepEqual(await cardTitles(page), ["Dark"]);
    assert.equal(await page.locator(".library-section-title h2").textContent(), "题材：科幻");
    await page.locator(".library-filter-button", { hasText: "最近添加" }).click();

    // The series detail: seasons; the film: two versions.
    await page.locator('.library-poster-card:has-text("Dark")').click();
    await page.locator(".library-episodes").waitFor();
    assert.deepEqual(await page.locator(".library-season-tabs button").allTextContents(), ["第 1 季2 集", "第 2 季1 集"]);
    assert.deepEqual(await page.locator(".library-episode-list .library-episode-label").allTextContents(), ["S01 · E01", "S01 · E02"]);
    assert.equal(await page.locator(".library-versions").count(), 0);
    await shoot(page, "library-detail-series");
    await page.getByRole("button", { name: "返回影库列表" }).click();
    await page.locator('.library-poster-card:has-text("Arrival")').click();
    const versions = page.locator(".library-versions li");
    await versions.nth(1).waitFor();
    assert.equal(await versions.count(), 2);
    assert.equal(await page.locator(".library-episodes").count(), 0);
    await shoot(page, "library-detail-film");
    assert.deepEqual(errors, []);
    assert.deepEqual(alerts, []);
    await page.context().close();
  });

  it("fits every dialog into the window's minimum size: its head and action row in view, only its body scrolls", async () => {
    const { page, errors } = await openMainPage(browser, bridge, { viewport: { width: 1080, height: 680 } });
    await showLibrary(page);
    await page.locator(".library-poster-card").nth(2).waitFor();
    const fits = async (selector, shot) => {
      await page.locator(selector).waitFor();
      await shoot(page, shot);
      assert.deepEqual(await dialogProblems(page, selector), [], `${shot} does not fit its window`);
      assert.deepEqual(await layoutProblems(page), [], `${shot} leaves a control outside its window`);
    };

    await page.locator(".library-source-entry").click();
    const manager = page.locator(".library-source-manager");
    await fits(".library-source-manager", "library-fit-sources");
    await manager.getByRole("button", { name: "添加存储" }).first().click();
    const picker = page.locator(".library-source-picker");
    await fits(".library-source-picker", "library-fit-add-local");
    await picker.getByRole("tab", { name: "Qel 网盘目录" }).click();
    await picker.getByRole("button", { name: /^添加当前目录/ }).waitFor();
    await fits(".library-source-picker", "library-fit-add-cloud");
    await picker.getByRole("button", { name: "关闭" }).click();

    await page.locator(".library-source-entry").click();
    await manager.getByRole("button", { name: "处理失败 1" }).click();
    const failed = page.locator(".library-failed-dialog");
    await failed.getByText("Qzxv.Unknown.mp4").waitFor();
    await fits(".library-failed-dialog", "library-fit-unmatched");

    // The re-match dialog at its tallest: candidates, the rename fields and
    // the long file name, which its field shows whole.
    await failed.getByRole("button", { name: "修改名称" }).click();
    const rematch = page.locator(".library-rematch-dialog");
    await rematch.locator(".library-parse-preview").waitFor();
    await rematch.getByRole("combobox").selectOption("电影");
    await rematch.getByRole("textbox").first().fill("Arrival");
    await rematch.getByRole("button", { name: "搜索候选" }).click();
    await rematch.locator(".library-candidate").first().waitFor();
    const name = rematch.locator(".library-field", { hasText: "原始文件名" }).locator("input");
    await name.fill("Arrival.2016.1080p.BluRay.x264.mkv");
    await rematch.getByRole("checkbox").check();
    await fits(".library-rematch-dialog", "library-fit-rematch");
    const field = await name.evaluate((input) => ({
      cut: input.scrollWidth > input.clientWidth + 1,
      share: input.getBoundingClientRect().width / input.closest(".library-rename-fields").getBoundingClientRect().width,
    }));
    assert.equal(field.cut, false, "the file name shows whole");
    assert.ok(field.share > 0.95, `the file-name field takes its row: ${JSON.stringify(field)}`);
    await rematch.getByRole("button", { name: "取消" }).click();
    await rematch.waitFor({ state: "detached" });

    // A batch, from a series' detail; then the film's editor and history.
    await page.locator('.library-poster-card:has-text("Dark")').click();
    await page.getByRole("button", { name: "编辑匹配" }).click();
    await rematch.getByText("批量范围：当前影集").waitFor();
    await rematch.getByRole("button", { name: "搜索候选" }).click();
    await rematch.locator(".library-candidate").first().waitFor();
    await fits(".library-rematch-dialog", "library-fit-rematch-batch");
    await rematch.getByRole("button", { name: "取消" }).click();
    await page.getByRole("button", { name: "返回影库列表" }).click();
    await page.locator('.library-poster-card:has-text("Arrival")').click();
    await page.getByRole("button", { name: "编辑元数据" }).click();
    await fits(".library-metadata-dialog", "library-fit-metadata");
    await page.locator(".library-metadata-dialog").getByRole("button", { name: "取消" }).click();
    await page.getByRole("button", { name: "改名记录" }).click();
    await page.locator(".library-history-dialog .library-history-empty").waitFor();
    await fits(".library-history-dialog", "library-fit-history");
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("keeps locked metadata over a re-scrape and exports an NFO", async () => {
    const { page, errors, alerts } = await openMainPage(browser, bridge);
    await showLibrary(page);
    await page.locator('.library-poster-card:has-text("Arrival")').click();
    await page.getByRole("button", { name: "编辑元数据" }).click();
    const editor = page.locator(".library-metadata-dialog");
    await editor.getByLabel("标题", { exact: true }).fill("降临");
    await editor.getByRole("checkbox", { name: "锁定标题" }).click();
    await editor.getByRole("checkbox", { name: "锁定合集" }).click();
    assert.equal(await editor.locator(".library-metadata-locks span").textContent(), "标题、合集");
    await shoot(page, "library-metadata-editor");
    await editor.getByRole("button", { name: "保存元数据" }).click();
    await page.locator(".library-asset-notice").getByText("元数据与字段锁定已保存。").waitFor();
    assert.equal(await page.locator(".library-detail-copy h1").textContent(), "降临");

    // A re-scrape of the film keeps the locked title.
    const before = (await tmdb.requests("/3/movie/329865")).length;
    await page.getByRole("button", { name: "重新刮削当前影片" }).click();
    await page.getByRole("button", { name: "重新刮削当前影片" }).waitFor();
    await page.waitForFunction(() => !document.querySelector(".library-detail-actions .library-spinner"));
    assert.ok((await tmdb.requests("/3/movie/329865")).length > before);
    assert.equal(await page.locator(".library-detail-copy h1").textContent(), "降临");
    assert.ok(alerts.some((text) => text.startsWith("仅重新刮削当前影片的 2 个文件")), JSON.stringify(alerts));

    // NFO: no prompt without one; after the index finds it, the overwrite prompt.
    alerts.length = 0;
    await page.getByRole("button", { name: "写出 NFO" }).click();
    const written = page.locator(".library-asset-notice");
    await written.getByText(/^NFO 已写入：/).waitFor();
    const path = (await written.textContent()).slice("NFO 已写入：".length);
    assert.ok(existsSync(path), path);
    assert.match(readFileSync(path, "utf8"), /降临/);
    assert.deepEqual(alerts, []);
    // The detail says what was written, and the entry names it from now on.
    await page.locator(".library-asset-status").getByText("NFO：已写出").waitFor();
    const stored = (await pageInvoke(page, "get_library_snapshot")).value.entries;
    assert.equal(stored.filter((e) => e.metadata?.nfoPath === path).length, 1, JSON.stringify(stored.map((e) => e.metadata?.nfoPath)));
    await page.getByRole("button", { name: "返回影库列表" }).click();
    await page.getByRole("button", { name: "刷新影库" }).click();
    await page.locator(".library-refresh-notice").getByText("影库刷新完成").waitFor();
    await page.locator('.library-poster-card:has-text("降临")').click();
    await page.locator(".library-asset-status").getByText("NFO：已导入").waitFor();
    await page.getByRole("button", { name: "写出 NFO" }).click();
    await written.getByText(/^NFO 已写入：/).waitFor();
    assert.deepEqual(alerts, ["同名 NFO 已存在，确认使用当前影库信息覆盖吗？"]);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("re-matches an unmatched file with a real rename and rolls it back", async () => {
    const { page, errors, alerts } = await openMainPage(browser, bridge);
    await showLibrary(page);
    await page.locator(".library-source-entry").click();
    await page.locator(".library-source-manager").getByRole("button", { name: "处理失败 1" }).click();
    const failed = page.locator(".library-failed-dialog");
    await failed.getByText("Qzxv.Unknown.mp4").waitFor();
    assert.equal(await failed.getByRole("button", { name: "批量修改" }).isDisabled(), true);
    await shoot(page, "library-unmatched");
    await failed.getByRole("button", { name: "修改名称" }).click();
    const dialog = page.locator(".library-rematch-dialog");
    await dialog.waitFor();
    await dialog.locator(".library-parse-preview").waitFor();
    // An unmatched file has no kind yet: "其他" hides the TMDB search.
    assert.equal(await dialog.getByRole("button", { name: "搜索候选" }).count(), 0);
    await dialog.getByRole("combobox").selectOption("电影");
    await dialog.getByRole("textbox").first().fill("Heat");
    await dialog.getByRole("button", { name: "搜索候选" }).click();
    await dialog.locator(".library-candidate").first().click();
    await dialog.locator(".library-candidate-selected").getByText("已选择：Heat（1995，TMDB 949）").waitFor();
    await dialog.locator(".library-field", { hasText: "原始文件名" }).locator("input").fill("Heat.1995.Copy.mp4");
    await dialog.getByRole("checkbox").check();
    await shoot(page, "library-rematch");
    await dialog.getByRole("button", { name: "保存并重新刮削" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.ok(alerts.includes("确认修改原始文件名吗？ 修改后会影响本地文件路径。"), JSON.stringify(alerts));
    assert.ok(existsSync(join(root, "Heat.1995.Copy.mp4")));
    assert.ok(!existsSync(join(root, "Qzxv.Unknown.mp4")));

    // The history of the Heat group rolls the name back.
    await page.locator('.library-poster-card:has-text("Heat")').click();
    await page.getByRole("button", { name: "改名记录" }).click();
    const history = page.locator(".library-history-dialog");
    const record = history.locator(".library-history-entry");
    await record.waitFor();
    assert.match(await record.textContent(), /Heat\.1995\.Copy\.mp4原名称：Qzxv\.Unknown\.mp4本地真实文件/);
    await shoot(page, "library-rename-history");
    await record.getByRole("button", { name: "回滚" }).click();
    await record.getByRole("button", { name: "已回滚" }).waitFor();
    assert.ok(existsSync(join(root, "Qzxv.Unknown.mp4")));
    assert.ok(!existsSync(join(root, "Heat.1995.Copy.mp4")));
    await history.getByRole("button", { name: "关闭" }).last().click();
    await page.locator(".library-asset-notice").getByText("真实文件名与影库索引已回滚。").waitFor();
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("keeps a folder whose drive is away, says so, and finds it again", async () => {
    const { page, errors } = await openMainPage(browser, bridge);
    await showLibrary(page);
    await page.locator(".library-poster-card").nth(2).waitFor();
    const titles = (await cardTitles(page)).sort();
    await page.locator(".library-source-entry").click();
    const manager = page.locator(".library-source-manager");
    const row = manager.locator(".library-source-row", { hasText: "影库" });

    // The drive unplugged: its mount point is an empty folder.
    renameSync(root, `${root}.away`);
    mkdirSync(root);
    await row.getByRole("button", { name: "重新扫描" }).click();
    await row.getByRole("button", { name: "重试扫描" }).waitFor();
    assert.equal(await row.locator(".library-source-state").textContent(), "来源不可用");
    assert.match(await row.locator(".library-source-error").first().textContent(), /^来源目录不可用（未挂载或已断开），已保留 7 个条目$/);
    await page.locator(".library-error").getByText(/来源目录不可用/).waitFor();
    await shoot(page, "library-source-unavailable");
    await manager.getByRole("button", { name: "关闭媒体来源" }).click();
    assert.deepEqual((await cardTitles(page)).sort(), titles, "every entry is still shown");

    // Plugged in again: scanned as ever.
    rmdirSync(root);
    renameSync(`${root}.away`, root);
    await page.locator(".library-source-entry").click();
    await row.getByRole("button", { name: "重试扫描" }).click();
    await row.getByRole("button", { name: "重新扫描" }).waitFor();
    assert.equal(await row.locator(".library-source-state").textContent(), "已扫描");
    assert.equal(await row.locator(".library-source-error", { hasText: "来源目录" }).count(), 0);
    await manager.getByRole("button", { name: "关闭媒体来源" }).click();
    assert.deepEqual((await cardTitles(page)).sort(), titles);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("orders by drag, keeps the order over a restart, marks favourites and plays", async () => {
    let { page, errors, alerts } = await openMainPage(browser, bridge);
    await showLibrary(page);
    await page.locator(".library-poster-card").nth(2).waitFor();
    const start = await cardTitles(page);
    const orderFile = join(environment.home, ".local", "share");
    const grip = (n) => page.locator(".library-poster-card").nth(n).locator(".library-poster-sort");

    // A press that moves less than 6 px saves nothing.
    await page.locator(".library-poster-card").first().hover();
    const box = await grip(0).boundingBox();
    await page.mouse.move(box.x + 10, box.y + 10);
    await page.mouse.down();
    await page.mouse.move(box.x + 14, box.y + 12);
    await page.mouse.up();
    assert.deepEqual(await cardTitles(page), start);
    assert.equal(await page.locator(".library-sort-reset").count(), 0);

    // The last card dropped before the first.
    const target = await page.locator(".library-poster-card").first().boundingBox();
    await page.locator(".library-poster-card").nth(2).hover();
    const from = await grip(2).boundingBox();
    await page.mouse.move(from.x + 10, from.y + 10);
    await page.mouse.down();
    await page.mouse.move(from.x + 40, from.y, { steps: 4 });
    await page.mouse.move(target.x + 10, target.y + 20, { steps: 8 });
    assert.ok(await page.evaluate(() => document.body.classList.contains("library-is-sorting")));
    await page.locator(".library-poster-card.is-drop-before").waitFor();
    await page.mouse.up();
    const moved = [start[2], start[0], start[1]];
    await page.waitForFunction((want) => [...document.querySelectorAll(".library-poster-card strong")].map((e) => e.textContent).join("|") === want, moved.join("|"));
    await page.locator(".library-sort-reset").waitFor();
    assert.match(await page.locator(".library-section-title span").first().textContent(), /手动排序/);
    void orderFile;

    // Favourites through the card menu.
    await page.locator(".library-poster-card").first().click({ button: "right" });
    await page.locator(".library-poster-menu").waitFor();
    await shoot(page, "library-card-menu");
    await page.getByRole("menuitem", { name: "添加到收藏夹" }).click();
    await page.locator(".library-filter-button", { hasText: "收藏夹" }).click();
    assert.deepEqual(await cardTitles(page), [moved[0]]);
    await page.context().close();

    // After a restart of the program the order and the favourite stay.
    bridge = await suite.restartBridge();
    ({ page, errors, alerts } = await openMainPage(browser, bridge));
    await showLibrary(page);
    await page.locator(".library-poster-card").nth(2).waitFor();
    assert.deepEqual(await cardTitles(page), moved);

    // Playing a card opens a playback window.
    await page.locator(".library-poster-card").first().hover();
    await page.locator(".library-poster-card").first().locator(".library-poster-play").click();
    const player = await openPlaybackPage(browser, bridge, "player-1");
    await player.context().close();
    assert.deepEqual(errors, []);
    void alerts;
    await page.context().close();
  });

  it("opens the poster stage whose controls hide after 2.2 s and Escape closes", async () => {
    const { page, errors } = await openMainPage(browser, bridge);
    await page.clock.install();
    await showLibrary(page);
    await page.locator(".library-poster-card").nth(2).waitFor();
    await page.getByRole("button", { name: "沉浸模式" }).click();
    const stage = page.locator(".library-immersion-backdrop");
    await stage.waitFor();
    assert.equal(await stage.locator(".library-immersion-sequence").first().locator(".library-immersion-poster").count(), 3);
    assert.match(await stage.getAttribute("class"), /is-controls-visible/);
    await shoot(page, "library-stage");
    await page.clock.runFor(2300);
    await page.waitForFunction(() => !document.querySelector(".library-immersion-backdrop").classList.contains("is-controls-visible"));
    await page.keyboard.press("Space");
    await page.locator(".library-immersion-track.is-paused").waitFor();
    assert.match(await stage.getAttribute("class"), /is-controls-visible/);
    await page.keyboard.press("Escape");
    await stage.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("marks a failed action's notice as a failure, without the success mark", async () => {
    const { page, errors } = await openMainPage(browser, bridge);
    await showLibrary(page);
    await page.locator(".library-poster-card").nth(2).waitFor();
    await page.locator(".library-source-entry").click();
    const row = page.locator(".library-source-manager .library-source-row", { hasText: "影库" });
    // The source's folder is gone: its scan fails.
    renameSync(root, `${root}.away`);
    try {
      await row.getByRole("button", { name: "重新扫描" }).click();
      const notice = page.locator(".library-refresh-notice", { hasText: "影库操作失败" });
      await notice.waitFor();
      await shoot(page, "library-notice-failure");
      assert.equal(await notice.getAttribute("class"), "library-refresh-notice is-failure");
      assert.equal(await notice.locator(".library-notice-mark").textContent(), "!");
      assert.ok(!(await notice.textContent()).includes("✓"), await notice.textContent());
    } finally {
      renameSync(`${root}.away`, root);
    }
    // Back in place, the scan succeeds and its notice has the mark.
    await row.getByRole("button", { name: "重试扫描" }).click();
    const done = page.locator(".library-refresh-notice:not(.is-failure)", { hasText: "扫描 影库完成" });
    await done.waitFor();
    await row.getByRole("button", { name: "重新扫描" }).waitFor();
    assert.equal(await done.locator(".library-notice-mark").textContent(), "✓");
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it("adds a cloud folder from the dialog's browser, removes a group and the sources", async () => {
    await cloud.control("drive/items", {
      items: [
        { id: "5001", parentId: "0", name: "电影", folder: true },
        { id: "5002", parentId: "5001", name: "Heat.1995.mkv", size: 1000, pickCode: "pc5002" },
      ],
    });
    const { page, errors, alerts } = await openMainPage(browser, bridge);
    await showLibrary(page);
    await page.locator(".library-source-entry").click();
    await page.locator(".library-source-manager").getByRole("button", { name: "添加存储" }).click();
    const dialog = page.locator(".library-source-picker");
    await dialog.getByRole("tab", { name: "Qel 网盘目录" }).click();
    await dialog.locator(".library-cloud-folders").getByText("电影").waitFor();
    assert.equal(await dialog.locator(".library-cloud-breadcrumb").textContent(), "根目录");
    await shoot(page, "library-add-cloud-source");
    await dialog.getByRole("button", { name: "添加当前目录：根目录" }).click();
    const manager = page.locator(".library-source-manager");
    const cloudRow = manager.locator(".library-source-row", { hasText: "QelLumo根目录" });
    await cloudRow.getByRole("button", { name: "重新扫描" }).waitFor();

    // Remove the Dark group from the grid, then both sources.
    await manager.getByRole("button", { name: "关闭媒体来源" }).click();
    await page.locator('.library-poster-card:has-text("Dark")').click({ button: "right" });
    await page.getByRole("menuitem", { name: "从影库中移除" }).click();
    await page.locator('.library-poster-card:has-text("Dark")').waitFor({ state: "detached" });
    assert.ok(alerts.includes("从影库中移除“Dark”及其 3 个文件？原始文件不会被删除。"), JSON.stringify(alerts));
    await page.locator(".library-source-entry").click();
    for (const name of ["QelLumo根目录", "影库"]) {
      await manager.getByRole("button", { name: `移除 ${name}` }).click();
      await manager.getByRole("button", { name: `移除 ${name}` }).waitFor({ state: "detached" });
    }
    await manager.getByText("还没有添加文件源").waitFor();
    await manager.getByRole("button", { name: "关闭媒体来源" }).click();
    await page.locator(".library-empty").waitFor();
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});
