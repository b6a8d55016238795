// One user's way through the video library, against the TMDB double, the
// cloud double, real files and the bridge (inside
// tests/platform/run_in_keyring_session.sh), each step checked on the page
// and kept as a screenshot: TMDB set up, a local folder and a cloud folder
// added, scanned and scraped, an unmatched file re-matched with a real
// rename on disk and rolled back from the rename history, an NFO written
// beside the media, and an episode played from the series' detail.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, readFileSync, realpathSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";

import { pageInvoke } from "./harness.mjs";
import { cardTitles, librarySuite, showLibrary, signIn } from "./library-support.mjs";
import { until } from "./player-support.mjs";
import { makeVideo, openMainPage, openPlaybackPage, queueDialog, shoot } from "./views-support.mjs";

describe("a user's way through the video library", () => {
  let root;

  const suite = librarySuite(async ({ cloud, environment: { home } }) => {
    await cloud.control("drive/reset", {});
    await cloud.control("drive/items", {
      items: [
        { id: "5001", parentId: "0", name: "影视", folder: true },
        { id: "5002", parentId: "5001", name: "Arrival.2016.1080p.mkv", size: 4096, pickCode: "pc-arrival" },
        { id: "6001", parentId: "0", name: "杂项", folder: true },
      ],
    });
    root = join(home, "Videos", "片库");
    const video = makeVideo(join(home, "source.mp4"), 3);
    mkdirSync(join(root, "Dark"), { recursive: true });
    for (const name of ["Dark.S01E01.mp4", "Dark.S01E02.mp4"]) copyFileSync(video, join(root, "Dark", name));
    copyFileSync(video, join(root, "Qzxv.Unknown.mp4"));
    root = realpathSync(root);
  });

  it("adds, scans and scrapes two sources, re-matches with a rename, rolls it back, writes an NFO and plays an episode", async () => {
    const { browser, bridge, cloud, tmdb } = suite;
    const { page, errors, alerts } = await openMainPage(browser, bridge);
    await signIn(page, cloud);
    await showLibrary(page);
    const manager = page.locator(".library-source-manager");
    const sourceRow = (name) => manager.locator(".library-source-row", { hasText: name });
    const card = (title) => page.locator(".library-poster-card", { has: page.locator(".library-poster-overlay-copy strong", { hasText: title }) });

    // TMDB set up from the panel the library shows first.
    const panel = page.locator(".library-config-panel");
    await panel.getByLabel("TMDB 凭证").fill(tmdb.v3Key);
    await shoot(page, "journey-library-01-tmdb-setup");
    await panel.getByRole("button", { name: "保存配置" }).click();
    await page.locator(".library-empty").getByText("暂无已刮削内容").waitFor();
    await shoot(page, "journey-library-02-empty");

    // A local folder from the shell's folder dialog: added, then scanned.
    await page.locator(".library-empty").getByRole("button", { name: "添加文件源" }).click();
    const picker = page.locator(".library-source-picker");
    await queueDialog(bridge, root);
    await picker.getByRole("button", { name: "选择目录" }).click();
    await page.waitForFunction(() => document.querySelector(".library-source-picker input")?.value !== "");
    assert.equal(await picker.locator("input").inputValue(), root);
    await shoot(page, "journey-library-03-local-folder");
    await picker.getByRole("button", { name: "添加本地目录" }).click();
    await sourceRow("片库").getByRole("button", { name: "重新扫描" }).waitFor();
    assert.match(await sourceRow("片库").textContent(), /已扫描/);

    // A cloud folder chosen by browsing the drive: added, then scanned.
    await manager.getByRole("button", { name: "添加存储" }).click();
    await picker.getByRole("tab", { name: "Qel 网盘目录" }).click();
    await picker.locator(".library-cloud-folders").getByText("影视").click();
    await picker.locator(".library-cloud-breadcrumb", { hasText: "影视" }).waitFor();
    await picker.getByText("当前目录没有可添加的子目录，可以直接添加当前目录。").waitFor();
    await shoot(page, "journey-library-04-cloud-folder");
    await picker.getByRole("button", { name: "添加当前目录：影视" }).click();
    await sourceRow("影视").getByRole("button", { name: "重新扫描" }).waitFor();
    assert.equal(await manager.locator(".library-source-row").count(), 2);
    await shoot(page, "journey-library-05-sources-scanned");

    // Both scraped against the TMDB double: the unknown file stays unmatched.
    await sourceRow("片库").getByRole("button", { name: "开始刮削" }).click();
    await sourceRow("片库").getByRole("button", { name: "处理失败 1" }).waitFor();
    await sourceRow("影视").getByRole("button", { name: "开始刮削" }).click();
    await sourceRow("影视").getByRole("button", { name: "刮削完成" }).waitFor();
    await shoot(page, "journey-library-06-sources-scraped");
    await manager.getByRole("button", { name: "关闭媒体来源" }).click();
    await card("Dark").waitFor();
    assert.deepEqual((await cardTitles(page)).sort(), ["Arrival", "Dark"]);
    assert.match(await card("Arrival").locator(".library-poster-overlay-copy").textContent(), /QelLumo/);
    assert.match(await card("Dark").locator(".library-poster-overlay-copy").textContent(), /本地文件/);
    await card("Dark").locator(".library-poster-episode-count").getByText("2 集").waitFor();
    await shoot(page, "journey-library-07-grid");

    // The unmatched file re-matched as Heat, renaming the real file.
    await page.locator(".library-source-entry").click();
    await sourceRow("片库").getByRole("button", { name: "处理失败 1" }).click();
    const failed = page.locator(".library-failed-dialog");
    await failed.getByText("Qzxv.Unknown.mp4").waitFor();
    await failed.getByRole("button", { name: "修改名称" }).click();
    const rematch = page.locator(".library-rematch-dialog");
    await rematch.locator(".library-parse-preview").waitFor();
    await rematch.getByRole("combobox").selectOption("电影");
    await rematch.getByRole("textbox").first().fill("Heat");
    await rematch.getByRole("button", { name: "搜索候选" }).click();
    await rematch.locator(".library-candidate").first().click();
    await rematch.locator(".library-candidate-selected").getByText("已选择：Heat（1995，TMDB 949）").waitFor();
    await rematch.locator(".library-field", { hasText: "原始文件名" }).locator("input").fill("Heat.1995.mp4");
    await rematch.getByRole("checkbox").check();
    await shoot(page, "journey-library-08-rematch");
    await rematch.getByRole("button", { name: "保存并重新刮削" }).click();
    await rematch.waitFor({ state: "detached" });
    assert.deepEqual(alerts, ["确认修改原始文件名吗？ 修改后会影响本地文件路径。"]);
    assert.ok(existsSync(join(root, "Heat.1995.mp4")), "the file was not renamed on disk");
    assert.ok(!existsSync(join(root, "Qzxv.Unknown.mp4")));
    await card("Heat").waitFor();
    assert.deepEqual((await cardTitles(page)).sort(), ["Arrival", "Dark", "Heat"]);
    await shoot(page, "journey-library-09-rematched");

    // The rename rolled back from the film's rename history.
    await card("Heat").click();
    await page.locator(".library-file-info").getByText("Heat.1995.mp4").waitFor();
    await page.getByRole("button", { name: "改名记录" }).click();
    const history = page.locator(".library-history-dialog");
    const record = history.locator(".library-history-entry");
    await record.waitFor();
    assert.match(await record.textContent(), /Heat\.1995\.mp4原名称：Qzxv\.Unknown\.mp4本地真实文件/);
    await shoot(page, "journey-library-10-rename-history");
    await record.getByRole("button", { name: "回滚" }).click();
    await record.getByRole("button", { name: "已回滚" }).waitFor();
    assert.equal(alerts.at(-1), "确认将“Heat.1995.mp4”恢复为“Qzxv.Unknown.mp4”吗？这会同步修改真实文件名。");
    assert.ok(existsSync(join(root, "Qzxv.Unknown.mp4")), "the rollback did not restore the name on disk");
    assert.ok(!existsSync(join(root, "Heat.1995.mp4")));
    await history.getByRole("button", { name: "关闭" }).last().click();
    await page.locator(".library-asset-notice").getByText("真实文件名与影库索引已回滚。").waitFor();
    await page.locator(".library-file-info").getByText("Qzxv.Unknown.mp4").waitFor();
    await shoot(page, "journey-library-11-rolled-back");

    // An NFO written beside the media file, named after it.
    const alertsBefore = alerts.length;
    await page.getByRole("button", { name: "写出 NFO" }).click();
    const notice = page.locator(".library-asset-notice");
    await notice.getByText(/^NFO 已写入：/).waitFor();
    const nfo = join(root, "Qzxv.Unknown.nfo");
    assert.equal(await notice.textContent(), `NFO 已写入：${nfo}`);
    assert.ok(existsSync(nfo), nfo);
    assert.match(readFileSync(nfo, "utf8"), /<title>Heat<\/title>/);
    assert.equal(alerts.length, alertsBefore, "a first NFO asked to overwrite");
    await shoot(page, "journey-library-12-nfo");

    // The series' second episode played from its detail.
    await page.getByRole("button", { name: "返回影库列表" }).click();
    await card("Dark").click();
    const episodes = page.locator(".library-episode-list li");
    await episodes.nth(1).waitFor();
    assert.deepEqual(await page.locator(".library-episode-list .library-episode-text strong").allTextContents(), ["秘密", "谎言"]);
    await shoot(page, "journey-library-13-series-detail");
    await episodes.nth(1).getByRole("button", { name: "播放" }).click();
    const player = await openPlaybackPage(browser, bridge, "player-1");
    const media = (await pageInvoke(player, "get_playback_window_media", {}, "player-1")).value;
    assert.equal(media.path, join(root, "Dark", "Dark.S01E02.mp4"));
    assert.deepEqual(media.playlist.map((item) => item.path), ["Dark.S01E01.mp4", "Dark.S01E02.mp4"].map((name) => join(root, "Dark", name)));
    const status = async () => (await pageInvoke(player, "get_playback_core_status", {}, "player-1")).value;
    const playing = await until(status, (s) => s.state === "playing" && s.firstVideoFrame, 30_000, "the episode playing");
    assert.equal(playing.mediaPath, join(root, "Dark", "Dark.S01E02.mp4"));
    await shoot(player, "journey-library-14-episode-playing");
    await player.context().close();
    assert.deepEqual(errors, []);
  });
});
