// One user's way through the cloud drive, against the cloud double program,
// the bridge, the real playback core and a real Secret Service (inside
// tests/platform/run_in_keyring_session.sh), each step checked on the page
// and kept as a screenshot: signing in with the QR code, browsing, renaming,
// moving and sharing a file, playing an episode, switching its quality,
// seeing its same-name subtitle, and, once its window is closed, finding
// where it stopped, with a picture of its own, in the recent list and at
// the service's history route.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";

import { generateShare, storeCookie } from "./cloud-double.mjs";
import { pageInvoke } from "./harness.mjs";
import { cloudPlayerSuite, makeVideo, until } from "./player-support.mjs";
import { bridgeWindows, openMainPage, openPlaybackPage, shoot, watchNotices } from "./views-support.mjs";

const COOKIE = `UID=20240101_A1; CID=qelsecret-cid-${process.pid}; SEID=qelsecret-seid-${process.pid}; KID=qelsecret-kid`;
const CUE = "第一集的同名字幕";
const ok = (data) => ({ state: true, code: 0, message: "", data });

const DRIVE = [
  { id: "100", parentId: "0", name: "剧集", folder: true, updatedAt: "1700000300" },
  { id: "101", parentId: "100", name: "Show.S01E01.mp4", pickCode: "pc-e01", size: 4096, updatedAt: "1700000290" },
  { id: "102", parentId: "100", name: "Show.S01E01.zh.srt", pickCode: "pc-e01-srt", size: 64, updatedAt: "1700000280" },
  { id: "103", parentId: "100", name: "Show.S01E02.mp4", pickCode: "pc-e02", size: 4096, updatedAt: "1700000270" },
  { id: "200", parentId: "0", name: "收纳", folder: true, updatedAt: "1700000200" },
  { id: "300", parentId: "0", name: "草稿.mp4", pickCode: "pc-draft", size: 2048, updatedAt: "1700000100" },
];

describe("a user's way through the cloud drive", () => {
  const suite = cloudPlayerSuite(
    async ({ cloud, environment, playAnswer, serve }) => {
      await cloud.control("remember-secret", { secret: COOKIE });
      await cloud.control("drive/reset", {});
      await cloud.control("drive/items", { items: DRIVE });
      // The account's web session, kept from an earlier visit of the user's:
      // sharing and renaming go through the web API with it.
      await cloud.control("drive/cookie", { cookie: COOKIE });
      storeCookie(COOKIE);
      // Long enough that a busy machine's slow steps between the open and
      // the pause never reach its end.
      const episode = makeVideo(join(environment.home, "episode.mp4"), 120);
      for (const path of ["/media/e01-720.mp4", "/media/e01-2160.mp4"]) await serve(path, episode);
      const sources = [
        { path: "/media/e01-720.mp4", definition: 2, width: 1280, height: 720, title: "Qel 高清" },
        { path: "/media/e01-2160.mp4", definition: 4, width: 3840, height: 2160, title: "4K 超清" },
      ];
      await cloud.control("media/answer", { route: "play", key: "pc-e01", answer: playAnswer(sources) });
      await cloud.control("media/answer", { route: "subtitle", key: "pc-e01", answer: ok({ list: [] }) });
      await cloud.control("media/serve", {
        path: "/subs/e01.srt",
        bytes: `1\n00:00:00,500 --> 00:00:59,000\n${CUE}\n`,
        contentType: "text/plain",
      });
      await cloud.control("media/answer", {
        route: "download",
        key: "pc-e01-srt",
        answer: ok({ "pc-e01-srt": { url: { url: `http://subs.localhost:${cloud.port}/subs/e01.srt` } } }),
      });
    },
    { signIn: false },
  );

  it("signs in, manages files, plays an episode and finds where it stopped", async () => {
    const { browser, bridge, cloud } = suite;
    const { page, errors } = await openMainPage(browser, bridge);
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    const drive = async () => (await cloud.control("drive")).data;
    const nodeNamed = async (name) => (await drive()).nodes.find((node) => node.name === name);
    const row = (name) => page.locator(".cloud-directory-row", { has: page.locator(".cloud-row-name", { hasText: name }) });
    const rowNames = () => page.locator(".cloud-directory-row .cloud-row-name").allTextContents();
    const toolbar = () => page.getByRole("toolbar", { name: "文件操作" });
    const notices = await watchNotices(page, ".cloud-action-notice");
    const enter = async (name) => {
      await row(name).locator(".cloud-row-main").click();
      await page.locator(".cloud-directory-breadcrumb .is-current", { hasText: name }).waitFor();
    };

    // Signing in: the QR code, then the double confirms it as the phone would.
    assert.equal(await page.locator(".account-chip").textContent(), "登录QelLumo");
    await page.locator(".account-chip").click();
    const account = page.getByRole("dialog", { name: "Qel Lumo账号" });
    await account.getByRole("button", { name: "获取授权二维码" }).click();
    const qr = account.getByAltText("Qel 登录二维码");
    await qr.waitFor();
    assert.match(await qr.getAttribute("src"), /^data:image\/png;base64,/);
    await shoot(page, "journey-cloud-01-qr-code");
    await cloud.control("qr-status", { status: 2 });
    await account.locator(".account-profile .account-name", { hasText: "云端测试用户" }).waitFor();
    await page.locator(".account-chip.is-logged", { hasText: "云端测试用户" }).waitFor();
    await shoot(page, "journey-cloud-02-signed-in");
    await account.getByRole("button", { name: "关闭" }).click();
    await account.waitFor({ state: "detached" });

    // Browsing the drive's root.
    await page.locator('.nav-list button[title="云端"]').click();
    await page.getByRole("button", { name: "列表模式" }).click();
    await row("草稿.mp4").waitFor();
    assert.deepEqual(await rowNames(), ["剧集", "收纳", "草稿.mp4"]);
    await shoot(page, "journey-cloud-03-drive-root");

    // Renaming a file: the extension stays as it was.
    await row("草稿.mp4").getByRole("checkbox").check();
    await toolbar().getByRole("button", { name: "重命名" }).click();
    const rename = page.getByRole("dialog", { name: "重命名" });
    assert.equal(await rename.getByRole("textbox", { name: "新名称" }).inputValue(), "草稿");
    await rename.getByRole("textbox", { name: "新名称" }).fill("预告片");
    await shoot(page, "journey-cloud-04-rename");
    const renamed = await notices.mark();
    await rename.getByRole("button", { name: "确认重命名" }).click();
    await rename.waitFor({ state: "detached" });
    assert.equal(await notices.after(renamed), "重命名已完成");
    await row("预告片.mp4").waitFor();
    assert.deepEqual(await rowNames(), ["剧集", "收纳", "预告片.mp4"]);
    assert.equal((await nodeNamed("预告片.mp4"))?.id, "300");
    assert.equal(await nodeNamed("草稿.mp4"), undefined);
    await shoot(page, "journey-cloud-05-renamed");

    // Moving it into the folder 收纳 with the folder picker.
    await row("预告片.mp4").getByRole("checkbox").check();
    await toolbar().getByRole("button", { name: "移动" }).click();
    const picker = page.getByRole("dialog", { name: "选择移动到的文件夹" });
    await picker.getByRole("button", { name: "收纳" }).click();
    await picker.locator(".cloud-dialog-footer", { hasText: "当前目标：收纳" }).waitFor();
    await shoot(page, "journey-cloud-06-move-picker");
    const moved = await notices.mark();
    await picker.getByRole("button", { name: "选择此目录" }).click();
    await picker.waitFor({ state: "detached" });
    assert.equal(await notices.after(moved), "文件已移动");
    await row("预告片.mp4").waitFor({ state: "detached" });
    assert.equal((await nodeNamed("预告片.mp4"))?.parentId, "200");
    await enter("收纳");
    await row("预告片.mp4").waitFor();
    assert.deepEqual(await rowNames(), ["预告片.mp4"]);
    await shoot(page, "journey-cloud-07-moved");

    // Sharing it: the service's link, code and command, copied together.
    await row("预告片.mp4").getByRole("checkbox").check();
    await toolbar().getByRole("button", { name: "分享" }).click();
    const share = page.getByRole("dialog", { name: "分享文件" });
    const { url, command } = await generateShare(share, cloud, "300");
    await share.getByRole("button", { name: "复制分享信息" }).click();
    await page.waitForFunction(async () => (await navigator.clipboard.readText()).includes("\n"));
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), [url, "提取码：k3y9", command].join("\n"));
    await shoot(page, "journey-cloud-08-shared");
    await share.getByRole("button", { name: "关闭" }).click();
    await share.waitFor({ state: "detached" });
    await toolbar().getByRole("button", { name: "取消" }).click();

    // The series folder, and its first episode played from the list.
    await page.getByRole("button", { name: "返回根目录" }).click();
    await enter("剧集");
    await row("Show.S01E02.mp4").waitFor();
    assert.deepEqual(await rowNames(), ["Show.S01E01.mp4", "Show.S01E01.zh.srt", "Show.S01E02.mp4"]);
    await shoot(page, "journey-cloud-09-series-folder");
    await row("Show.S01E01.mp4").locator(".cloud-row-main").click();
    const player = await openPlaybackPage(browser, bridge, "player-1");
    const playerErrors = [];
    player.on("pageerror", (error) => playerErrors.push(error.message));
    const status = async () => {
      const answer = await pageInvoke(player, "get_playback_core_status", {}, "player-1");
      assert.equal(answer.outcome, "resolve", JSON.stringify(answer.value));
      return answer.value;
    };
    await until(status, (s) => s.state === "playing" && s.firstVideoFrame, 30_000, "the episode playing");
    const registered = (await pageInvoke(player, "get_playback_window_media", {}, "player-1")).value;
    assert.equal(registered.cloudPickCode, "pc-e01");
    assert.deepEqual(registered.playlist.map((item) => item.title), ["Show.S01E01.mp4", "Show.S01E02.mp4"]);
    await player.locator(".player-subtitles", { hasText: CUE }).waitFor();
    const quality = player.locator(".player-quality-button");
    // The default quality: the tallest up to 1200 lines.
    await until(() => quality.textContent(), (text) => text !== "读取中", 15_000, "the quality list");
    assert.equal(await quality.textContent(), "720P");
    await shoot(player, "journey-cloud-10-episode-playing");

    // Switching to 4K keeps the place and the subtitle.
    await until(status, (s) => s.currentTime >= 2, 15_000, "two seconds played");
    const before = (await status()).currentTime;
    await player.locator(".player-screen").hover();
    await quality.click();
    const menu = player.getByRole("listbox", { name: "选择视频清晰度" });
    await menu.waitFor();
    const offered = await menu.getByRole("option").evaluateAll((options) => options.map((option) => option.getAttribute("aria-label")));
    assert.deepEqual(offered, ["4K 4K，3840 × 2160", "720P，1280 × 720"]);
    await shoot(player, "journey-cloud-11-quality-menu");
    await menu.getByRole("option", { name: /4K/ }).click();
    await until(() => quality.textContent(), (text) => text === "4K", 30_000, "the 4K quality in use");
    const switched = await until(status, (s) => s.state === "playing", 15_000, "playing again at 4K");
    assert.equal(switched.activeQuality?.height, 2160);
    assert.ok(switched.currentTime >= before - 1, `reopened at ${switched.currentTime}, was at ${before}`);
    await player.locator(".player-subtitles", { hasText: CUE }).waitFor();
    await shoot(player, "journey-cloud-12-quality-4k");

    // The open was reported at 0 s; once the 15 s of the report throttle
    // have passed, the service holds where the episode is.
    const reported = await until(drive, (state) => (state.history["pc-e01"]?.time ?? 0) > 0, 45_000, "a position at the service");
    assert.equal(reported.history["pc-e01"].via, "web", "with a web session the web API takes the report");
    await player.locator(".player-screen").hover();
    await player.getByRole("button", { name: "暂停" }).click();
    const paused = await until(status, (s) => s.state === "paused", 10_000, "the episode paused");
    await shoot(player, "journey-cloud-13-paused");

    // Closing the window with its frame's close button: the request goes
    // to its page, which closes it.
    const closing = await pageInvoke(page, "plugin:window|close", { label: "player-1" });
    assert.equal(closing.outcome, "resolve", JSON.stringify(closing.value));
    await until(async () => (await bridgeWindows(bridge)).some((entry) => entry.label === "player-1"), (open) => !open, 10_000, "the window to go");
    await player.context().close();
    assert.deepEqual(playerErrors, []);

    // The recent list: the episode with its position and its own picture.
    await page.locator('.nav-list button[title="最近"]').click();
    const card = page.locator(".recent-page .media-card", { has: page.locator(".media-card-title", { hasText: "Show.S01E01.mp4" }) });
    await card.waitFor();
    const line = await card.locator(".media-card-line").textContent();
    const [, minutes, seconds] = /^上次播放 (\d+):(\d\d)$/.exec(line) ?? [];
    assert.ok(minutes !== undefined, line);
    const shown = Number(minutes) * 60 + Number(seconds);
    assert.equal(shown, Math.floor(paused.currentTime), `${line} after pausing at ${paused.currentTime}`);
    // The card shows the kind's placeholder until the picture has loaded.
    const picture = card.locator("img.poster:not(.is-fallback)");
    await picture.waitFor();
    await page.waitForFunction((image) => image.complete && image.naturalWidth > 0, await picture.elementHandle());
    const recent = (await pageInvoke(page, "read_client_state", { name: "recent-history.json" })).value;
    const entry = recent.find((item) => item.cloudPickCode === "pc-e01");
    assert.equal(entry.posterOrigin, "video-frame");
    assert.ok(existsSync(entry.poster), entry.poster);
    assert.ok(decodeURIComponent(await picture.getAttribute("src")).includes(entry.poster), await picture.getAttribute("src"));
    await shoot(page, "journey-cloud-14-recent");

    // The service's history route answers the position it was given.
    const kept = (await drive()).history["pc-e01"];
    assert.ok(kept.time > 0 && kept.time <= paused.currentTime + 1, `${JSON.stringify(kept)}, paused at ${paused.currentTime}`);
    const asked = await pageInvoke(page, "get_qel_playback_history", { pickCode: "pc-e01", kind: "视频" });
    assert.equal(asked.outcome, "resolve", JSON.stringify(asked.value));
    assert.equal(asked.value.time, kept.time);
    assert.ok((await cloud.requests("/web-api/files/history")).some((request) => request.method === "GET"));
    assert.deepEqual(errors, []);
  });
});
