// The subtitle journey as a user makes it, through the bridge and the real
// playback core (inside tests/platform/run_in_keyring_session.sh, for the
// cloud session's tokens): the OpenSubtitles key entered in the settings,
// a local video opened from the home page, an online subtitle searched on
// the subtitles double, downloaded and shown over the picture; an AI window
// of that video made with FFmpeg and the stand-in recognition tool; then a
// cloud video opened from the cloud page, played from the HLS rendition the
// cloud double's media host serves, and its AI window made from that
// rendition.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";

import { offerCloudVideo, startCloudDouble } from "./cloud-double.mjs";
import { askToClose, playbackPageOpenedBy, windowClosed } from "./journey-support.mjs";
import { signIn } from "./library-support.mjs";
import { canvasGrey, ffmpeg, playerSuite, until } from "./player-support.mjs";
import { startSubtitlesDouble } from "./harness.mjs";
import { openMainPage, openSettings, queueDialog, recordTexts, recordedTexts, shoot } from "./views-support.mjs";

const LEASE = `qelsecret-lease-${process.pid}`;
const ONLINE_CUE = "在线字幕行";
const AI_CUE = /^【简体中文】第 \d+ 句 auto$/;

// The ffmpeg tool's arguments for a testsrc video of `seconds` with a tone.
const testsrc = (seconds) => [
  "-f", "lavfi", "-i", `testsrc=duration=${seconds}:size=320x240:rate=10`,
  "-f", "lavfi", "-i", `sine=frequency=440:sample_rate=22050:duration=${seconds}`,
  "-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "32k",
];

// A two-minute video as an HLS rendition of 4-second MPEG-TS segments.
function makeRendition(folder) {
  mkdirSync(folder, { recursive: true });
  ffmpeg([
    ...testsrc(120),
    "-f", "hls", "-hls_time", "4", "-hls_playlist_type", "vod",
    "-hls_segment_filename", join(folder, "seg%03d.ts"), join(folder, "index.m3u8"),
  ]);
  return folder;
}

describe("the subtitle journey over a local and a cloud video", () => {
  let cloud;
  let subtitles;
  let main;
  let video;
  let controlFile;
  const control = (switches) => writeFileSync(controlFile, JSON.stringify(switches));

  const suite = playerSuite(async (home) => {
    ({ cloud, subtitles } = suite);
    controlFile = join(home, "standin-control.json");
    control({});
    Object.assign(suite.environment.env, {
      ZOZIVEDED_VIDEOCAPTIONER_BIN: process.env.ZOZ_VIDEOCAPTIONER_STANDIN,
      ZOZ_VIDEOCAPTIONER_STANDIN_CONTROL: controlFile,
    });
    // Long enough that it still plays when its AI window is ready.
    video = join(home, "影片", "夜行.mp4");
    mkdirSync(join(home, "影片"));
    ffmpeg([...testsrc(150), video]);

    await subtitles.control("opensubtitles-item", {
      id: "801",
      language: "zh-cn",
      release: "夜行 中文字幕",
      downloadCount: 40,
      ratings: 9,
      files: [{ fileId: 8801, fileName: "夜行.chs.srt", text: `1\n00:00:00,000 --> 00:01:00,000\n${ONLINE_CUE}\n` }],
    });

    await cloud.control("remember-secret", { secret: LEASE });
    await cloud.control("profile", { user_id: 20240101, user_name: "云端测试用户" });
    await cloud.control("media/serve", {
      path: "/media/film/",
      folder: makeRendition(join(home, "hls")),
      requiredHeaders: { "X-Qel-Lease": LEASE },
    });
    await offerCloudVideo(cloud, { pickCode: "pc-film", path: "/media/film/index.m3u8", lease: LEASE, width: 320, height: 240, definition: 1, title: "Qel 标清" });
    await cloud.control("drive/items", {
      items: [
        { id: "500", parentId: "0", name: "电影", folder: true },
        { id: "501", parentId: "500", name: "云端影片.mp4", size: 900000, pickCode: "pc-film" },
      ],
    });
  }, { doubles: { cloud: startCloudDouble, subtitles: startSubtitlesDouble } });

  const aiTab = async (page) => {
    await page.keyboard.press("KeyZ");
    const panel = page.locator(".player-adjust-panel");
    await panel.getByRole("tablist", { name: "字幕来源" }).getByRole("tab", { name: "AI字幕" }).click();
    const tab = panel.locator(".ai-subtitle-panel");
    await until(() => tab.locator(".ai-subtitle-status").getAttribute("data-state"), (state) => state === "idle", 10_000, "the AI tools found");
    return tab;
  };
  // Generates the window at the start and waits for it: the texts the
  // status showed meanwhile. The window of five minutes ends with the video
  // (`label`).
  const generate = async (tab, label) => {
    await recordTexts(tab.page(), ".ai-subtitle-status");
    await tab.getByRole("button", { name: "开始生成" }).click();
    const status = tab.locator(".ai-subtitle-status");
    await until(() => status.getAttribute("data-state"), (state) => state === "ready", 90_000, "the AI window");
    assert.equal(await status.locator("strong").innerText(), "AI字幕已启用");
    assert.equal(await status.locator(".ai-subtitle-window").innerText(), label);
    return recordedTexts(tab.page());
  };
  const pictureMoves = async (page) => {
    const first = await canvasGrey(page);
    await until(() => canvasGrey(page), (grey) => !grey.equals(first), 10_000, "the picture to change");
  };
  // The cue drawn now ("" for none), read at once rather than waited for.
  const shownCue = (page) => page.evaluate(() => document.querySelector(".player-subtitles")?.innerText ?? "");

  it("downloads an online subtitle for a local video and then has an AI window made", async () => {
    main = await openMainPage(suite.browser, suite.bridge);
    const { page } = main;

    // The key, entered once in the settings, reaches the player.
    const settings = await openSettings(page);
    await settings.getByRole("tab", { name: "字幕" }).click();
    await settings.getByLabel("OpenSubtitles API Key").fill(subtitles.openSubtitlesKey);
    await settings.getByRole("button", { name: "保存并启用" }).nth(1).click();
    assert.equal(await settings.getByRole("switch", { name: "启用OpenSubtitles" }).getAttribute("aria-checked"), "true");
    await shoot(page, "journey-subtitles-settings");
    await settings.getByRole("button", { name: "完成" }).click();

    await queueDialog(suite.bridge, video);
    const player = await playbackPageOpenedBy(page, suite.bridge, () => page.locator(".quick-card--file").click());
    const screen = player.page;
    await screen.locator("canvas.player-core-canvas.is-ready").waitFor();
    await until(() => player.call("get_playback_core_status"), (s) => s.state === "playing" && s.currentTime > 0.5, 20_000, "playing");
    await pictureMoves(screen);
    assert.equal(await shownCue(screen), "");

    // The search window names the title; the service finds the subtitle.
    await screen.keyboard.press("KeyZ");
    await screen.locator(".player-adjust-panel").getByRole("tablist", { name: "字幕来源" }).getByRole("tab", { name: "搜索" }).click();
    const search = screen.locator(".subtitle-search-window");
    await search.waitFor();
    assert.equal(await search.getByLabel("影片名称").inputValue(), "夜行");
    assert.equal(await search.locator(".subtitle-search-status").innerText(), "OpenSubtitles · 等待搜索");
    await search.getByRole("button", { name: "搜索", exact: true }).click();
    const row = search.getByRole("table", { name: "在线字幕搜索结果" }).locator("tbody tr");
    await row.waitFor();
    assert.match(await row.innerText(), /夜行 中文字幕[\s\S]*OpenSubtitles[\s\S]*简体中文[\s\S]*SRT/);
    assert.equal(await search.locator(".subtitle-search-status").innerText(), "OpenSubtitles · “夜行”找到 1 条字幕");
    await shoot(screen, "journey-subtitles-search");

    // Downloaded, it is applied: its cue shows over the picture.
    await row.getByRole("button").click();
    await until(() => row.getByRole("button").innerText(), (text) => text === "已启动", 20_000, "the applied subtitle");
    assert.equal(await search.locator(".subtitle-search-status").innerText(), "已下载并自动启用“夜行 中文字幕”");
    await until(() => shownCue(screen), (text) => text === ONLINE_CUE, 10_000, "the downloaded cue");
    await shoot(screen, "journey-subtitles-downloaded");
    await screen.keyboard.press("Escape");
    await search.waitFor({ state: "detached" });

    // An AI window from the start: its cues replace the downloaded ones.
    control({ translate: { sleepMs: 1500 } });
    const tab = await aiTab(screen);
    const texts = await generate(tab, "00:00–02:30");
    assert.ok(texts.some((text) => text.includes("正在生成AI字幕，请稍候")), JSON.stringify(texts));
    assert.ok(texts.some((text) => text.includes("正在通过免费翻译服务生成简体中文")), JSON.stringify(texts));
    await until(() => shownCue(screen), (text) => AI_CUE.test(text), 10_000, "an AI cue");
    await shoot(screen, "journey-subtitles-ai-local");
    control({});

    await askToClose(page, player.label);
    await windowClosed(suite.bridge, player.label);
    assert.deepEqual(player.errors, []);
    await screen.close();
  });

  it("plays a cloud video from its HLS rendition and has an AI window made from it", async () => {
    const { page } = main;
    await signIn(page, cloud);
    await page.locator('.nav-list button[title="云端"]').click();
    const row = (name) => page.locator(".cloud-directory-row, .cloud-directory-card", { hasText: name });
    await row("电影").click();
    await row("云端影片.mp4").waitFor();
    await shoot(page, "journey-subtitles-cloud-folder");

    const player = await playbackPageOpenedBy(page, suite.bridge, () => row("云端影片.mp4").click());
    const screen = player.page;
    await screen.locator("canvas.player-core-canvas.is-ready").waitFor();
    await until(() => player.call("get_playback_core_status"), (s) => s.state === "playing" && s.currentTime > 1, 30_000, "the cloud video playing");
    await pictureMoves(screen);
    const played = (await cloud.requests()).filter((request) => request.route.startsWith("/media/film/"));
    assert.ok(played.some((request) => request.route.endsWith(".ts")), "no segment of the rendition was read");
    await shoot(screen, "journey-subtitles-cloud-playing");

    const asked = [];
    screen.on("request", (request) => {
      if (request.url().endsWith("/ipc/generate_ai_subtitle_window")) asked.push(request.postDataJSON().request);
    });
    const before = (await cloud.requests()).length;
    const tab = await aiTab(screen);
    const texts = await generate(tab, "00:00–02:00");
    assert.ok(texts.some((text) => text.includes("正在读取当前云端音频片段")), JSON.stringify(texts));
    assert.equal(asked.length, 1);
    assert.equal(asked[0].cloudPickCode, "pc-film");
    // The window was read from the rendition: its playlist and segments,
    // each with the play answer's header.
    const fetched = (await cloud.requests()).slice(before).filter((request) => request.route.startsWith("/media/film/"));
    assert.ok(fetched.some((request) => request.route === "/media/film/index.m3u8"), JSON.stringify(fetched.map((r) => r.route)));
    assert.ok(fetched.some((request) => request.route.endsWith(".ts")));
    for (const request of fetched) {
      const headers = Object.fromEntries(Object.entries(request.headers).map(([name, value]) => [name.toLowerCase(), value]));
      assert.equal(headers["x-qel-lease"], LEASE, request.route);
    }
    await until(() => shownCue(screen), (text) => AI_CUE.test(text), 10_000, "an AI cue of the cloud video");
    await shoot(screen, "journey-subtitles-ai-cloud");

    await askToClose(page, player.label);
    await windowClosed(suite.bridge, player.label);
    assert.deepEqual(player.errors, []);
    assert.deepEqual(main.errors, []);
    assert.ok(!(await screen.locator("body").innerText()).includes(LEASE));
    await page.context().close();
  });
});
