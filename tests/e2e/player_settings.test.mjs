// The player's settings and play list against the bridge and the real
// playback core: a series rule skips the intro at the open and moves on at
// the outro, switching hardware decoding rebuilds the core where the video
// was, the colour reaches the picture, and the play list searches, filters
// and removes items.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";

import { pageInvoke } from "./harness.mjs";
import { ffmpeg, localMedia, makeVideo, openPlayer, playerSuite, seekedWhilePlaying, until, watchSeeks } from "./player-support.mjs";

describe("the player's settings and play list", () => {
  let folder;

  const suite = playerSuite((home) => {
    folder = join(home, "剧集");
    for (const n of [1, 2, 3]) makeVideo(join(folder, `第 ${n} 集.mp4`), 60);
  });

  const episode = (n) => localMedia(join(folder, `第 ${n} 集.mp4`));
  const withList = (n) => ({ ...episode(n), playlist: [episode(1), episode(2), episode(3)] });

  it("skips the intro of the next episode and moves on at the outro", async () => {
    const player = await openPlayer(suite.browser, suite.bridge, withList(1));
    const { page, call } = player;
    const status = () => call("get_playback_core_status");
    const rules = () => page.evaluate(() => JSON.parse(localStorage.getItem("zoziveded.series-skip-rules.v1") ?? "{}"));
    await page.locator("canvas.player-core-canvas.is-ready").waitFor();
    await page.getByRole("button", { name: "启用", exact: true }).click();
    const [stored] = Object.values(await rules());
    assert.deepEqual({ ...stored, updatedAt: 0 }, { enabled: true, introSeconds: 90, outroSeconds: 90, updatedAt: 0 });

    // A 60 s episode is too short for 90 s + 90 s: the editors make it 5 s + 8 s.
    await page.keyboard.press("KeyB");
    const panel = page.locator(".player-adjust-panel");
    await panel.getByLabel("片头分钟").fill("0");
    await panel.getByLabel("片头秒").fill("75");
    assert.equal(Object.values(await rules())[0].introSeconds, 59, "typing 75 seconds stores 59");
    await panel.getByLabel("片头秒").fill("5");
    await panel.getByLabel("片尾分钟").fill("0");
    await panel.getByLabel("片尾秒").fill("8");
    await panel.getByRole("button", { name: "片尾增加 1 秒" }).click();
    assert.deepEqual(
      (({ enabled, introSeconds, outroSeconds }) => ({ enabled, introSeconds, outroSeconds }))(Object.values(await rules())[0]),
      { enabled: true, introSeconds: 5, outroSeconds: 9 },
    );
    await page.keyboard.press("KeyB");

    // The next episode opens at the intro's end.
    const seeks = watchSeeks(page);
    await page.keyboard.press("ArrowDown");
    await until(() => page.locator(".player-title").innerText(), (title) => title === "第 2 集", 10_000, "the second episode");
    await seekedWhilePlaying(status, seeks, 0, 5, "the intro skipped", (s) => s.mediaPath?.endsWith("第 2 集.mp4") && s.state === "playing");

    // Near its end the outro rule moves on to the third episode.
    await until(status, (s) => s.duration > 59, 5000, "the duration");
    const bar = await page.locator(".timeline-scrubber").boundingBox();
    await page.mouse.click(bar.x + bar.width * (47 / 60), bar.y + bar.height / 2);
    await until(() => page.locator(".player-title").innerText(), (title) => title === "第 3 集", 15_000, "the outro's advance");
    assert.deepEqual(player.errors, []);
    await player.context.close();
  });

  it("rebuilds the core where the video was when hardware decoding changes, and colours the picture", async () => {
    const player = await openPlayer(suite.browser, suite.bridge, episode(1));
    const { page, call, label } = player;
    const status = () => call("get_playback_core_status");
    await page.locator("canvas.player-core-canvas.is-ready").waitFor();
    await until(status, (s) => s.state === "playing" && s.currentTime > 1, 15_000, "playing");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    await until(status, (s) => s.currentTime > 20 && !s.projection.diagnostics.seekRequestPending, 10_000, "20 s in");
    // Paused, so that the position stands still while the core is rebuilt:
    // the rebuilt core must be where the old one was, and paused too.
    await page.keyboard.press("KeyK");
    await until(status, (s) => s.state === "paused", 10_000, "paused");

    await page.keyboard.press("KeyH");
    const panel = page.locator(".player-adjust-panel");
    const hardware = panel.getByRole("switch", { name: "硬件加速" });
    await until(() => hardware.getAttribute("aria-checked"), (checked) => checked === "true", 5000, "the switch reads the core's flag");
    const before = (await status()).currentTime;
    const opens = [];
    page.on("request", (request) => {
      if (request.url().endsWith("/ipc/open_playback_core_media")) opens.push(request.postDataJSON());
    });
    await hardware.click();
    // The switch reads 关 once the rebuild (open, seek back, pause) is done.
    await until(() => hardware.innerText(), (text) => text.includes("关"), 15_000, "the switch off");
    assert.equal(opens.length, 1, "the medium is opened again");
    assert.equal((await pageInvoke(page, "get_hardware_acceleration_enabled", {}, label)).value, false);
    assert.equal(await page.evaluate(() => localStorage.getItem("zoziveded.hardwareAcceleration")), "false");
    const after = await until(status, (s) => !s.projection.diagnostics.seekRequestPending, 10_000, "the seek back");
    assert.ok(after.state === "paused" || after.state === "ready", `the rebuilt core is ${after.state}, not paused`);
    assert.ok(Math.abs(after.currentTime - before) < 0.5, `reopened at ${after.currentTime} after ${before}`);

    // The colour sliders reach the canvas's filter; 归零 puts them back.
    const brightness = panel.getByRole("slider", { name: "亮度" });
    await brightness.focus();
    for (let i = 0; i < 10; i += 1) await page.keyboard.press("ArrowRight");
    const screen = page.locator(".player-screen");
    const variable = () => screen.evaluate((element) => element.style.getPropertyValue("--player-brightness"));
    assert.equal(await variable(), "1.1");
    assert.match(await panel.innerText(), /\+10%/);
    const filter = await page.locator("canvas.player-core-canvas").evaluate((canvas) => getComputedStyle(canvas).filter);
    assert.match(filter, /brightness\(1\.1\)/);
    await panel.getByRole("button", { name: "归零" }).click();
    assert.equal(await variable(), "1");
    // Unadjusted colours leave the canvas without a filter.
    await until(() => page.locator("canvas.player-core-canvas").evaluate((canvas) => getComputedStyle(canvas).filter), (value) => value === "none", 5_000, "no filter");
    assert.equal(await panel.getByRole("button", { name: "归零" }).isDisabled(), true);
    assert.deepEqual(player.errors, []);
    await player.context.close();
  });

  it("lists the audio tracks of a medium and switches between them", async () => {
    const path = join(suite.audio.environment.home, "双语", "双语.mkv");
    mkdirSync(join(suite.audio.environment.home, "双语"), { recursive: true });
    ffmpeg([
      "-f", "lavfi", "-i", "testsrc=duration=120:size=320x240:rate=25",
      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=120",
      "-f", "lavfi", "-i", "sine=frequency=880:sample_rate=48000:duration=120",
      "-map", "0:v", "-map", "1:a", "-map", "2:a",
      "-metadata:s:a:0", "language=chi", "-metadata:s:a:0", "title=国语",
      "-metadata:s:a:1", "language=eng", "-metadata:s:a:1", "title=English",
      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", path,
    ]);
    const player = await openPlayer(suite.browser, suite.bridge, localMedia(path));
    const { page, call } = player;
    await until(() => call("get_playback_core_status"), (s) => s.state === "playing" && s.firstAudioFrame, 20_000, "playing");
    const switched = [];
    page.on("request", (request) => {
      if (request.url().endsWith("/ipc/select_playback_core_audio_track")) switched.push(request.postDataJSON());
    });
    await page.mouse.move(640, 380);
    await page.getByRole("button", { name: "播放设置" }).click();
    const panel = page.locator(".player-adjust-panel");
    await panel.getByRole("button", { name: "声音" }).click();
    const select = panel.getByRole("combobox", { name: "音轨" });
    await select.waitFor();
    assert.deepEqual(await select.locator("option").allInnerTexts(), ["1. 国语 · aac · 单声道", "2. English · aac · 单声道"]);
    await panel.getByText("2 条可用音轨").waitFor();
    const info = await call("get_playback_core_media_info");
    const second = info.audioTracks[1];
    await select.selectOption(String(second.trackIndex));
    await until(() => Promise.resolve(switched.at(-1)), (args) => args?.index === second.trackIndex, 5000, "the switch sent");
    await until(
      () => call("get_playback_core_media_info"),
      (now) => now.audioSelectedIndex === second.trackIndex || now.audioTracks.find((track) => track.selected)?.trackIndex === second.trackIndex,
      10_000,
      "the core on the second track",
    );
    assert.equal(await select.inputValue(), String(second.trackIndex));
    assert.equal((await call("get_playback_core_status")).state, "playing");
    assert.deepEqual(player.errors, []);
    await player.context.close();
  });

  it("searches, filters and removes play list items", async () => {
    const player = await openPlayer(suite.browser, suite.bridge, withList(1));
    const { page, call } = player;
    await page.locator("canvas.player-core-canvas.is-ready").waitFor();
    await page.getByRole("button", { name: "暂不启用" }).click();
    // Paused, so that the 60 s episode does not end while the list is
    // worked (the list would move on), however slow the machine.
    await page.mouse.move(640, 380);
    await page.locator('.play-toggle[aria-label="暂停"]').click();
    await until(() => call("get_playback_core_status"), (s) => s.state === "paused", 10_000, "paused");
    await page.keyboard.press("KeyL");
    const list = page.locator(".playlist-panel.is-open");
    await list.waitFor();
    const titles = () => list.locator(".playlist-item .playlist-main").evaluateAll((items) => items.map((item) => item.getAttribute("aria-label")));
    assert.deepEqual(await titles(), ["播放 第 1 集.mp4", "播放 第 2 集.mp4", "播放 第 3 集.mp4"]);

    await list.getByPlaceholder("搜索集数或文件名").fill("第 3");
    assert.deepEqual(await titles(), ["播放 第 3 集.mp4"]);
    await list.getByPlaceholder("搜索集数或文件名").fill("没有这一集");
    await list.getByText("没有匹配的播放项目").waitFor();
    await list.getByPlaceholder("搜索集数或文件名").fill("");
    await list.getByRole("tab", { name: "已看完" }).click();
    assert.deepEqual(await titles(), []);
    await list.getByRole("tab", { name: "全部" }).click();

    // The more button's menu removes an item; the count follows.
    await list.locator(".playlist-item").nth(1).getByRole("button", { name: /更多操作$/ }).click();
    const menu = page.locator(".playlist-context-menu");
    await menu.getByRole("menuitem", { name: "从播放列表移除" }).click();
    assert.deepEqual(await titles(), ["播放 第 1 集.mp4", "播放 第 3 集.mp4"]);
    assert.match(await list.locator(".playlist-head").innerText(), /2 个文件 · 列表循环/);

    // Escape closes an open menu first, then the play list.
    await list.locator(".playlist-item").nth(0).getByRole("button", { name: /更多操作$/ }).click();
    await menu.waitFor();
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    assert.equal(await list.count(), 1, "the play list stays open");
    await page.keyboard.press("Escape");
    await list.waitFor({ state: "detached" });
    await page.keyboard.press("KeyL");
    await list.waitFor();

    // Bulk mode selects and removes the rest but the current item.
    await list.getByRole("button", { name: "批量管理" }).click();
    await list.getByRole("button", { name: "全选" }).click();
    await list.getByRole("button", { name: "删除所选 2" }).click();
    assert.deepEqual(await titles(), ["播放 第 1 集.mp4"]);
    assert.deepEqual(player.errors, []);
    await player.context.close();
  });
});
