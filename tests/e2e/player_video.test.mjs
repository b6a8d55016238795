// The player screen of a playback window against the bridge and the real
// playback core: a testsrc video plays on the canvas (the pictures change
// and the counter drawn into them advances), the right arrow seeks and the
// status lands, pause stops the picture, the play list moves on at the
// end, and the equaliser reaches the core.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";

import {
  canvasGrey,
  counterReader,
  localMedia,
  makeVideo,
  openPlayer,
  playerSuite,
  until,
  writeCues,
} from "./player-support.mjs";
import { queueDialog, shoot } from "./views-support.mjs";

describe("the player screen with a video", () => {
  let folder;
  let counter;
  let added;
  let short;
  // Long enough that a busy machine's first test does not reach its end
  // (the play list would move on).
  const seconds = 120;

  const suite = playerSuite((home) => {
    folder = join(home, "剧集");
    const subtitle = writeCues(join(home, "cues.srt"), seconds);
    makeVideo(join(folder, "第 1 集.mp4"), seconds, { subtitle });
    makeVideo(join(folder, "第 2 集.mp4"), 4);
    // Long enough that the play list does not move on again while the
    // test reads which item plays.
    makeVideo(join(folder, "第 3 集.mp4"), 30);
    // Files added to the play list by hand, from another folder.
    makeVideo(join(home, "片段", "片段 甲.mp4"), 30);
    makeVideo(join(home, "片段", "片段 乙.mp4"), 30);
    makeVideo(join(home, "片段", "片段 丙.mp4"), 30);
    // A short film alone in its folder: nothing follows it.
    short = makeVideo(join(home, "短片", "短片.mp4"), 4);
    added = (name) => join(home, "片段", `${name}.mp4`);
    counter = counterReader(join(folder, "第 1 集.mp4"), seconds);
  });

  const episode = (n) => localMedia(join(folder, `第 ${n} 集.mp4`));

  it("plays moving pictures, seeks with the right arrow and stops the picture on pause", async () => {
    const media = { ...episode(1), playlist: [episode(1), episode(2), episode(3)] };
    const player = await openPlayer(suite.browser, suite.bridge, media);
    const { page, call } = player;
    await page.locator("canvas.player-core-canvas.is-ready").waitFor();
    // The folder holds three episodes: the screen asks whether it is a series.
    await page.getByRole("button", { name: "暂不启用" }).click();
    await until(() => call("get_playback_core_status"), (s) => s.state === "playing" && s.currentTime > 1, 15_000, "playing");

    const firstShot = await page.screenshot();
    const firstSecond = counter.secondOf(await canvasGrey(page));
    await page.waitForTimeout(1000);
    const secondShot = await page.screenshot();
    const secondSecond = counter.secondOf(await canvasGrey(page));
    assert.ok(!firstShot.equals(secondShot), "two screenshots a second apart differ");
    assert.ok(secondSecond > firstSecond, `the counter advanced: ${firstSecond} then ${secondSecond}`);
    assert.match(await page.locator(".player-subtitles").innerText(), /^字幕 \d+$/);
    await page.mouse.move(640, 380);
    await shoot(page, "player-video");

    const before = (await call("get_playback_core_status")).currentTime;
    const pressed = Date.now();
    await page.keyboard.press("ArrowRight");
    const landed = await until(
      () => call("get_playback_core_status"),
      (s) => s.currentTime >= before + 9 && s.projection.diagnostics.seekRequestPending === false,
      15_000,
      "the seek to land",
    );
    // Not beyond one step (the medium plays on while the test looks).
    const since = (Date.now() - pressed) / 1000;
    assert.ok(landed.currentTime < before + 13 + since, `landed at ${landed.currentTime} after ${before}, ${since} s later`);
    await until(() => canvasGrey(page).then((grey) => counter.secondOf(grey)), (second) => second >= Math.floor(before + 9), 10_000, "the picture after the seek");
    // The readout shows the position after the seek, which plays on: at
    // least where the seek landed, at most where the core is now.
    const readout = await page.locator(".time-readout").innerText();
    const now = (await call("get_playback_core_status")).currentTime;
    const [, minutes, seconds] = /^(\d\d):(\d\d) \/ 02:00$/.exec(readout) ?? [];
    assert.ok(minutes !== undefined, readout);
    const shown = Number(minutes) * 60 + Number(seconds);
    assert.ok(shown >= Math.floor(before + 9) && shown <= now + 1, `${readout} after a seek from ${before}, the core at ${now}`);

    await page.keyboard.press("Space");
    await until(() => call("get_playback_core_status"), (s) => s.state === "paused", 10_000, "paused");
    await page.waitForTimeout(300);
    const pausedGrey = await canvasGrey(page);
    const pausedAt = (await call("get_playback_core_status")).currentTime;
    await page.waitForTimeout(800);
    assert.ok(pausedGrey.equals(await canvasGrey(page)), "the picture stands still while paused");
    assert.ok(Math.abs((await call("get_playback_core_status")).currentTime - pausedAt) < 0.05);
    assert.equal(await page.locator(".play-toggle").getAttribute("aria-label"), "播放");
    assert.deepEqual(player.errors, []);
    await player.context.close();
  });

  it("plays the next item of the play list at the end", async () => {
    const media = { ...episode(2), playlist: [episode(1), episode(2), episode(3)] };
    const player = await openPlayer(suite.browser, suite.bridge, media);
    const { page, call } = player;
    await page.locator("canvas.player-core-canvas.is-ready").waitFor();
    await until(() => page.locator(".player-title").innerText(), (title) => title === "第 3 集", 20_000, "the next episode");
    const shown = await call("get_playback_window_media");
    assert.equal(shown.path, join(folder, "第 3 集.mp4"));
    await until(() => call("get_playback_core_status"), (s) => s.state === "playing" && s.duration > 5, 15_000, "the next episode playing");
    await page.mouse.move(640, 380);
    await page.keyboard.press("KeyL");
    await page.locator(".playlist-panel.is-open").waitFor();
    await shoot(page, "player-video-playlist");
    await player.context.close();
  });

  // Adds `name` of the other folder through the play list's button.
  const addFile = async ({ page, call }, name) => {
    await queueDialog(suite.bridge, added(name));
    await page.mouse.move(640, 380);
    if (!(await page.locator(".playlist-panel.is-open").count())) await page.keyboard.press("KeyL");
    await page.locator(".playlist-panel.is-open").getByRole("button", { name: "添加文件" }).click();
    await until(() => call("get_playback_window_media"), (shown) => shown.path === added(name), 15_000, `${name} in the window`);
    await page.keyboard.press("Escape");
    await page.locator(".playlist-panel.is-open").waitFor({ state: "detached" });
  };
  const playingFile = (call, name, what) =>
    until(
      () => call("get_playback_core_status"),
      (s) => s.mediaPath === added(name) && s.state === "playing" && s.currentTime > 1,
      15_000,
      what,
    );

  it("plays a file added to the play list while the video before played, also when a seek replayed that one from its end", async () => {
    const player = await openPlayer(suite.browser, suite.bridge, localMedia(short));
    const { page, call } = player;
    await page.locator("canvas.player-core-canvas.is-ready").waitFor();
    // The only item ends: nothing follows, the medium stays at its end.
    await until(() => call("get_playback_core_status"), (s) => s.mediaPath === short && s.state === "completed", 20_000, "the end");
    await page.locator(".play-toggle[aria-label='播放']").waitFor();
    // A seek back plays it again from its end.
    await page.mouse.move(640, 380);
    await page.keyboard.press("ArrowLeft");
    await until(
      () => call("get_playback_core_status"),
      (s) => s.mediaPath === short && s.state === "playing" && s.currentTime > 0.5 && s.currentTime < 3.5,
      15_000,
      "playing again",
    );
    await page.locator(".play-toggle[aria-label='暂停']").waitFor();
    // The play intent is kept across the change of video: the added file plays.
    await addFile(player, "片段 甲");
    await playingFile(call, "片段 甲", "the added file playing");
    await page.locator(".play-toggle[aria-label='暂停']").waitFor();
    assert.deepEqual(player.errors, []);
    // Its window goes, so that the windows of the next tests fit the limit.
    await call("plugin:window|destroy");
    await player.context.close();
  });

  it("plays a file added while the video before played; one added while it was paused waits at its start", async () => {
    const player = await openPlayer(suite.browser, suite.bridge, episode(3));
    const { page, call } = player;
    await page.locator("canvas.player-core-canvas.is-ready").waitFor();
    await until(() => call("get_playback_core_status"), (s) => s.state === "playing" && s.currentTime > 0.5, 15_000, "playing");
    await addFile(player, "片段 乙");
    await playingFile(call, "片段 乙", "the added file playing");
    await page.locator(".play-toggle[aria-label='暂停']").click();
    await until(() => call("get_playback_core_status"), (s) => s.state === "paused", 10_000, "paused");
    await page.locator(".play-toggle[aria-label='播放']").waitFor();
    await addFile(player, "片段 丙");
    const opened = await until(
      () => call("get_playback_core_status"),
      (s) => s.mediaPath === added("片段 丙") && (s.state === "ready" || s.state === "paused") && s.duration > 20,
      15_000,
      "the next added file open",
    );
    // It stays at its start (the poll would have played it within a tick).
    await page.waitForTimeout(1500);
    const waiting = await call("get_playback_core_status");
    assert.ok(waiting.state !== "playing" && waiting.currentTime < 0.5, JSON.stringify({ state: waiting.state, at: waiting.currentTime, opened: opened.state }));
    assert.equal(await page.locator(".play-toggle").getAttribute("aria-label"), "播放");
    assert.deepEqual(player.errors, []);
    // Its window goes, so that the windows of the next tests fit the limit.
    await call("plugin:window|destroy");
    await player.context.close();
  });

  it("sends the equaliser and the sound mode to the core", async () => {
    const player = await openPlayer(suite.browser, suite.bridge, episode(3));
    const { page } = player;
    await page.locator("canvas.player-core-canvas.is-ready").waitFor();
    const sent = [];
    page.on("response", async (response) => {
      if (!response.url().endsWith("/ipc/set_playback_core_audio_processing")) return;
      sent.push({ args: response.request().postDataJSON(), outcome: response.headers()["x-zoz-outcome"] });
    });
    await page.mouse.move(640, 380);
    await page.getByRole("button", { name: "播放设置" }).click();
    await page.getByRole("button", { name: "声音" }).click();
    await page.getByRole("radio", { name: "夜间" }).click();
    await until(() => Promise.resolve(sent.at(-1)), (last) => last?.args.mode === "night", 5000, "the sound mode");
    await page.locator(".adjust-link").click();
    await page.getByRole("combobox", { name: "预设" }).selectOption("bass");
    const last = await until(
      () => Promise.resolve(sent.at(-1)),
      (entry) => entry?.args.equalizerEnabled === true,
      5000,
      "the equaliser",
    );
    assert.deepEqual(last, { args: { mode: "night", equalizerEnabled: true, bands: [5, 4, 3, 2, 1, 0, 0, 0, 0, 0] }, outcome: "resolve" });
    await shoot(page, "player-video-equalizer");
    await page.getByRole("button", { name: "返回声音设置" }).click();
    await shoot(page, "player-video-settings");
    // The choice is kept for the next run.
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("zoziveded.player-runtime.v1")));
    assert.deepEqual(stored.audioProcessing, { mode: "night", equalizerEnabled: true, equalizerPreset: "bass", bands: [5, 4, 3, 2, 1, 0, 0, 0, 0, 0] });
    await player.context.close();
  });
});
