// The subtitle sources of the player's settings against the bridge and the
// real playback core: the embedded track, a local file loaded through the
// file dialog (its cues replace the embedded ones, and the embedded tab
// brings them back), the online search without a configured source, and
// the AI tab showing what the component check found.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";

import { pageInvoke } from "./harness.mjs";
import { localMedia, makeVideo, openPlayer, playerSuite, until, writeCues } from "./player-support.mjs";
import { queueDialog, shoot } from "./views-support.mjs";

describe("the player's subtitle sources", () => {
  let video;
  let external;

  const suite = playerSuite((home) => {
    // The film plays through the whole test, with a cue at every moment:
    // long enough that a busy machine does not reach its end.
    const embedded = writeCues(join(home, "embedded.srt"), 300);
    video = makeVideo(join(home, "影片", "字幕片.mp4"), 300, { subtitle: embedded });
    external = join(home, "外挂.srt");
    writeFileSync(external, "1\n00:00:00,000 --> 00:05:00,000\n外挂字幕行\n");
  });

  it("switches between the embedded track and a local file, and shows search and AI as they stand", async () => {
    const player = await openPlayer(suite.browser, suite.bridge, localMedia(video));
    const { page, call, label } = player;
    const cue = page.locator(".player-subtitles");
    await until(() => call("get_playback_core_status"), (s) => s.state === "playing" && s.currentTime > 1, 20_000, "playing");
    await until(() => cue.innerText().catch(() => ""), (text) => /^字幕 \d+$/.test(text), 10_000, "the embedded cue");

    await page.keyboard.press("KeyZ");
    const panel = page.locator(".player-adjust-panel");
    const tabs = panel.getByRole("tablist", { name: "字幕来源" });
    assert.deepEqual(await tabs.getByRole("tab").allInnerTexts(), ["内嵌", "本地", "搜索", "AI字幕"]);
    const embeddedTrack = panel.getByRole("radiogroup", { name: "内嵌轨道" }).getByRole("radio");
    assert.equal(await embeddedTrack.count(), 1);
    assert.match(await embeddedTrack.innerText(), /^1\. .+ · 文本字幕$/);

    // 本地 asks for a file; its cues replace the embedded ones.
    await queueDialog(suite.bridge, external);
    await tabs.getByRole("tab", { name: "本地" }).click();
    await until(() => cue.innerText().catch(() => ""), (text) => text === "外挂字幕行", 10_000, "the local file's cue");
    // The core shows the file's cue as soon as it has it; the tab follows
    // once the page has confirmed the track.
    await until(() => tabs.getByRole("tab", { name: "本地" }).getAttribute("aria-selected"), (selected) => selected === "true", 10_000, "the 本地 tab chosen");
    await panel.getByText("已加载本地字幕").waitFor();
    await shoot(page, "player-subtitle-local");
    assert.match(await panel.innerText(), /本地字幕/);

    // 搜索 without a configured source opens the search window, which says so.
    await tabs.getByRole("tab", { name: "搜索" }).click();
    const search = page.locator(".subtitle-search-window");
    await search.getByText("尚未启用字幕源", { exact: true }).first().waitFor();
    assert.equal(await search.getByRole("button", { name: "搜索", exact: true }).isDisabled(), true);
    await page.keyboard.press("Escape");
    await search.waitFor({ state: "detached" });
    await page.keyboard.press("KeyZ");
    await panel.getByText("配置字幕源后即可搜索").waitFor();
    await shoot(page, "player-subtitle-search-tab");

    // AI字幕 shows what the check of the components answers.
    const checks = [];
    page.on("request", (request) => {
      if (request.url().endsWith("/ipc/get_ai_subtitle_capability")) checks.push(request.url());
    });
    const capability = (await pageInvoke(page, "get_ai_subtitle_capability", {}, label)).value;
    await tabs.getByRole("tab", { name: "AI字幕" }).click();
    const status = panel.locator(".ai-subtitle-status");
    await until(() => status.getAttribute("data-state"), (state) => state !== "checking", 5000, "the check");
    assert.equal(await status.getAttribute("data-state"), capability.available ? "idle" : "unavailable");
    assert.equal(await status.locator("strong").innerText(), capability.available ? "流式AI字幕" : "AI字幕组件未安装");
    assert.equal(await status.locator("p").innerText(), capability.message);
    const aiPanel = panel.locator(".ai-subtitle-panel");
    assert.equal(await aiPanel.getByRole("button", { name: "开始生成" }).isDisabled(), !capability.available);
    if (!capability.available) {
      await aiPanel.getByRole("button", { name: "重新检测" }).click();
      await until(() => Promise.resolve(checks.length), (count) => count >= 2, 5000, "a second check");
    }
    await shoot(page, "player-video-subtitle-ai");

    // 内嵌 goes back to the embedded track.
    await tabs.getByRole("tab", { name: "内嵌" }).click();
    await until(() => cue.innerText().catch(() => ""), (text) => /^字幕 \d+$/.test(text), 10_000, "the embedded cue again");
    assert.deepEqual(player.errors, []);
    await player.context.close();
  });
});
