// The player's AI subtitle tab against the bridge, the real playback core,
// the real FFmpeg and the stand-in recognition tool (found through
// ZOZIVEDED_VIDEOCAPTIONER_BIN and steered through its control file): the
// capability, a window generated and its cues drawn, the next window asked
// for while playing, the cache restored on reopening, cancelling, a failure
// with its friendly message and copied diagnostic, and clearing.
import assert from "node:assert/strict";
import { existsSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";

import { ffmpeg, localMedia, openPlayer, playerSuite, until } from "./player-support.mjs";
import { shoot } from "./views-support.mjs";

describe("the player's AI subtitles", () => {
  let video;
  let controlFile;
  let aiCache;
  const control = (switches) => writeFileSync(controlFile, JSON.stringify(switches));

  const suite = playerSuite((home) => {
    video = join(home, "AI影片.mp4");
    ffmpeg([
      "-f", "lavfi", "-i", "testsrc=duration=330:size=320x240:rate=5",
      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=330",
      "-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "32k", video,
    ]);
    controlFile = join(home, "standin-control.json");
    control({});
    aiCache = join(home, "roaming", "com.zoziveded.desktop", "subtitles", "ai");
    Object.assign(suite.audio.environment.env, {
      ZOZIVEDED_VIDEOCAPTIONER_BIN: process.env.ZOZ_VIDEOCAPTIONER_STANDIN,
      ZOZ_VIDEOCAPTIONER_STANDIN_CONTROL: controlFile,
    });
  });

  const aiTab = async (page) => {
    await page.keyboard.press("KeyZ");
    const panel = page.locator(".player-adjust-panel");
    await panel.getByRole("tablist", { name: "字幕来源" }).getByRole("tab", { name: "AI字幕" }).click();
    return panel.locator(".ai-subtitle-panel");
  };
  const stateOf = (tab) => tab.locator(".ai-subtitle-status").getAttribute("data-state");

  it("generates windows, follows the playing position and restores the cache", async () => {
    const player = await openPlayer(suite.browser, suite.bridge, localMedia(video));
    const { page, call } = player;
    await until(() => call("get_playback_core_status"), (s) => s.state === "playing" && s.currentTime > 0.5, 20_000, "playing");
    const tab = await aiTab(page);
    await until(() => stateOf(tab), (state) => state === "idle", 10_000, "the capability check");
    const status = tab.locator(".ai-subtitle-status");
    assert.equal(await status.locator("strong").innerText(), "流式AI字幕");
    assert.equal(await status.locator("p").innerText(), "AI 字幕组件已就绪");
    await shoot(page, "player-ai-subtitles-idle");

    // A window of five minutes from the start, its progress, then its cues.
    control({ translate: { sleepMs: 1500 } });
    const requests = [];
    page.on("request", (request) => {
      if (request.url().endsWith("/ipc/generate_ai_subtitle_window")) requests.push(JSON.parse(request.postData()).request);
    });
    await tab.getByRole("button", { name: "开始生成" }).click();
    await until(() => stateOf(tab), (state) => ["extracting", "transcribing", "translating"].includes(state), 20_000, "a busy state");
    assert.equal(await status.locator("strong").innerText(), "正在生成AI字幕，请稍候");
    await tab.getByRole("button", { name: "取消生成" }).waitFor();
    await shoot(page, "player-ai-subtitles-generating");
    await until(() => stateOf(tab), (state) => state === "ready", 60_000, "the window's cues");
    assert.equal(await status.locator("strong").innerText(), "AI字幕已启用");
    assert.equal(await status.locator(".ai-subtitle-window").innerText(), "00:00–05:00");
    assert.equal(requests.length, 1);
    assert.equal(requests[0].startSeconds, 0);
    assert.equal(requests[0].windowSeconds, 300);
    assert.equal(requests[0].mediaPath, video);
    const cue = page.locator(".player-subtitles");
    await until(() => cue.innerText().catch(() => ""), (text) => /^【简体中文】第 \d+ 句 auto$/.test(text), 10_000, "an AI cue");
    await shoot(page, "player-ai-subtitles-cues");

    // Near the window's end while playing, the next window is asked for.
    control({});
    await call("seek_playback_core", { position: 262 });
    await until(() => Promise.resolve(requests.length), (count) => count === 2, 20_000, "the next window's request");
    assert.equal(requests[1].startSeconds, 300);
    assert.ok((await call("get_playback_core_status")).currentTime < 300, "asked before the window ended");
    await until(() => status.locator(".ai-subtitle-window").innerText().catch(() => ""), (text) => text === "05:00–05:30", 60_000, "the next window, to the film's end");
    await until(() => stateOf(tab), (state) => state === "ready", 60_000, "the next window's cues");
    assert.deepEqual(player.errors, []);
    await player.context.close();

    // Opened again, the medium's cached subtitles are back without a request.
    const again = await openPlayer(suite.browser, suite.bridge, localMedia(video));
    const generated = [];
    again.page.on("request", (request) => {
      if (request.url().endsWith("/ipc/generate_ai_subtitle_window")) generated.push(request.url());
    });
    await until(() => again.call("get_playback_core_status"), (s) => s.state === "playing" && s.currentTime > 0.6, 20_000, "playing again");
    const restoredCue = again.page.locator(".player-subtitles");
    await until(() => restoredCue.innerText().catch(() => ""), (text) => /^【简体中文】第 \d+ 句 auto$/.test(text), 10_000, "the restored cue");
    await again.page.keyboard.press("KeyZ");
    const panel = again.page.locator(".player-adjust-panel");
    assert.equal(await panel.getByRole("tab", { name: "AI字幕" }).getAttribute("aria-selected"), "true");
    const restored = panel.locator(".ai-subtitle-panel");
    assert.equal(await stateOf(restored), "ready");
    assert.equal(await restored.locator(".ai-subtitle-window").innerText(), "00:00–05:00");
    assert.deepEqual(generated, []);
    assert.deepEqual(again.errors, []);
    await again.context.close();
  });

  it("cancels, fails with a friendly message and its diagnostic, and clears", async () => {
    const player = await openPlayer(suite.browser, suite.bridge, localMedia(video));
    const { page, call } = player;
    await player.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: suite.bridge.origin });
    await until(() => call("get_playback_core_status"), (s) => s.state === "playing", 20_000, "playing");
    const tab = await aiTab(page);
    const status = tab.locator(".ai-subtitle-status");

    // Another length is another window: cancelled while it is translated.
    await tab.getByRole("radiogroup", { name: "片段时长" }).getByRole("radio", { name: "10分钟" }).click();
    await until(() => status.locator("p").innerText(), (text) => text === "片段时长已设为 10 分钟", 5000, "the option's message");
    control({ translate: { sleepMs: 120_000 } });
    await tab.getByRole("button", { name: "开始生成" }).click();
    await until(() => stateOf(tab), (state) => state === "translating", 60_000, "the translation");
    await tab.getByRole("button", { name: "取消生成" }).click();
    await until(() => stateOf(tab), (state) => state === "cancelled", 5000, "the cancel");
    assert.equal(await status.locator("p").innerText(), "AI 字幕生成已取消");
    await shoot(page, "player-ai-subtitles-cancelled");

    // A failing recognition of a fresh window: the engine's friendly text.
    await tab.getByRole("radiogroup", { name: "片段时长" }).getByRole("radio", { name: "20分钟" }).click();
    control({ transcribe: { exitCode: 1, stderr: ["recogniser crashed"] } });
    await tab.getByRole("button", { name: "开始生成" }).click();
    await until(() => stateOf(tab), (state) => state === "failed", 60_000, "the recognition failure");
    assert.equal(await status.locator("p").innerText(), "剪映云识别失败，请重试或切换识别方式。");

    // LLM translation without its settings fails with the friendly text.
    control({});
    await tab.getByLabel("翻译方式").selectOption("llm");
    await tab.getByRole("button", { name: "开始生成" }).click();
    await until(() => stateOf(tab), (state) => state === "failed", 60_000, "the failure");
    assert.equal(await status.locator("strong").innerText(), "AI字幕生成失败");
    assert.equal(await status.locator("p").innerText(), "LLM 翻译尚未配置，请改用免费翻译或完成配置。");
    await status.getByText("AI诊断信息").click();
    const diagnostic = await status.locator("pre").innerText();
    assert.match(diagnostic, /code=ai_subtitle_llm_not_configured/);
    await shoot(page, "player-ai-subtitles-failed");
    await status.getByRole("button", { name: "复制诊断" }).click();
    await page.locator(".notice-toast").getByText("诊断已复制").waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.deepEqual(copied.split("\n").slice(0, 1), ["ZoziveDed AI字幕诊断"]);
    assert.ok(copied.includes("ai_subtitle_llm_not_configured"));
    // A window of twenty minutes of the 330 s film ends with the film.
    assert.match(copied.split("\n").at(-1), /^界面片段：00:00-05:30$/);
    assert.equal(await tab.getByRole("button", { name: "重试此片段" }).isVisible(), true);

    // Clearing removes the medium's cache.
    assert.ok(existsSync(aiCache) && readdirSync(aiCache).length > 0);
    await tab.getByRole("button", { name: "清除AI字幕" }).click();
    await until(() => status.locator("p").innerText(), (text) => text === "当前影片的 AI 字幕已清除，可重新生成", 10_000, "the clearing");
    assert.equal(await stateOf(tab), "idle");
    assert.deepEqual(readdirSync(aiCache), []);
    assert.deepEqual(player.errors, []);
    await player.context.close();
  });
});
