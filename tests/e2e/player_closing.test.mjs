// Closing playback windows against the bridge and the real playback core:
// a video window asked to close reports where it was, closes its core and
// goes; a music window asks first (or does what the user chose to
// remember): stop ends it and tells the main window, mini hides it and
// tells the main window to show its mini bar.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";

import { collectEvents, collected, pageInvoke } from "./harness.mjs";
import { localMedia, makeMusic, makeVideo, openPlayer, playerSuite, until } from "./player-support.mjs";
import { bridgeWindows, shoot } from "./views-support.mjs";

describe("closing playback windows", () => {
  let video;
  let song;

  const suite = playerSuite((home) => {
    video = makeVideo(join(home, "影片", "短片.mp4"), 120);
    song = makeMusic(join(home, "音乐", "晚风.mp3"), 120);
  });

  // The main window's page, listening for what playback windows tell it.
  const mainPage = async () => {
    const main = await suite.browser.newPage();
    await main.goto(suite.bridge.url);
    await collectEvents(main, "zoziveded:music-playback-window");
    return main;
  };
  const requestClose = (main, label) => pageInvoke(main, "plugin:window|close", { label });
  const windowOf = async (label) => (await bridgeWindows(suite.bridge)).find((entry) => entry.label === label);
  const commandsSent = (page) => {
    const sent = [];
    page.on("request", (request) => {
      const match = /\/ipc\/(.+)$/.exec(request.url());
      if (match && !/^get_playback_core_(status|video_frame_binary|subtitle|media_info|audio_spectrum)$/.test(match[1])) {
        sent.push({ name: decodeURIComponent(match[1]), args: request.postDataJSON() });
      }
    });
    return sent;
  };

  it("reports the position of a video, closes its core and destroys its window", async () => {
    const main = await mainPage();
    const player = await openPlayer(suite.browser, suite.bridge, localMedia(video));
    const { page, call, label } = player;
    const sent = commandsSent(page);
    await until(() => call("get_playback_core_status"), (s) => s.state === "playing" && s.currentTime > 2, 20_000, "playing");
    await page.keyboard.press("Space");
    const paused = await until(() => call("get_playback_core_status"), (s) => s.state === "paused", 5000, "paused");

    const asked = await requestClose(main, label);
    assert.equal(asked.outcome, "resolve", JSON.stringify(asked.value));
    await until(() => windowOf(label), (entry) => entry === undefined, 10_000, "the window to go");
    // The bridge can drop the window before the browser's report of the
    // destroy request reaches this process: wait for that report too.
    const names = await until(
      async () => sent.map((entry) => entry.name),
      (seen) => seen.includes("plugin:window|destroy"),
      5000,
      "the destroy request to be recorded",
    );
    const report = names.lastIndexOf("upsert_recent_history");
    const closed = names.indexOf("close_playback_core");
    const destroyed = names.indexOf("plugin:window|destroy");
    assert.ok(report >= 0 && report < closed && closed < destroyed, `order of the closing: ${names.join(", ")}`);
    const entry = sent[report].args.entry;
    assert.equal(entry.path, video);
    assert.ok(Math.abs(entry.position - paused.currentTime) < 0.5, `reported ${entry.position} after pausing at ${paused.currentTime}`);

    const history = await pageInvoke(main, "read_client_state", { name: "recent-history.json" });
    const stored = history.value.find((item) => item.path === video);
    assert.ok(stored && Math.abs(stored.position - paused.currentTime) < 0.5, JSON.stringify(history.value));
    assert.deepEqual(player.errors, []);
    await player.context.close();
    await main.close();
  });

  it("asks before closing music: stop ends the window and is remembered", async () => {
    const main = await mainPage();
    const player = await openPlayer(suite.browser, suite.bridge, localMedia(song, "音乐"));
    const { page, call, label } = player;
    const sent = commandsSent(page);
    await until(() => call("get_playback_core_status"), (s) => s.state === "playing" && s.firstAudioFrame, 20_000, "sound");

    await requestClose(main, label);
    const dialog = page.locator(".music-exit-dialog");
    await dialog.waitFor();
    assert.ok((await windowOf(label))?.visible, "the window stays while the dialog asks");
    await shoot(page, "player-music-exit-dialog");
    // Escape only closes the dialog; every other key is swallowed.
    await page.keyboard.press("KeyL");
    assert.doesNotMatch(await page.locator(".playlist-panel").getAttribute("class"), /is-open/);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal((await call("get_playback_core_status")).state, "playing");

    await requestClose(main, label);
    await dialog.getByRole("checkbox").check();
    await dialog.getByRole("button", { name: "关闭播放" }).click();
    assert.deepEqual(await collected(main, "zoziveded:music-playback-window"), [{ mode: "closed" }]);
    await until(() => windowOf(label), (entry) => entry === undefined, 10_000, "the window to go");
    assert.ok(sent.some((entry) => entry.name === "close_playback_core"));
    const settings = await page.evaluate(() => JSON.parse(localStorage.getItem("zoziveded.settings.v2")));
    assert.equal(settings.musicWindowCloseAction, "stop");
    await player.context.close();
    await main.close();
  });

  it("turns a music window into the mini bar: hidden, still playing, the main window told", async () => {
    const main = await mainPage();
    const player = await openPlayer(suite.browser, suite.bridge, localMedia(song, "音乐"), {
      storage: { "zoziveded.settings.v2": { musicWindowCloseAction: "mini" } },
    });
    const { page, call, label } = player;
    await until(() => call("get_playback_core_status"), (s) => s.state === "playing" && s.firstAudioFrame, 20_000, "sound");

    await requestClose(main, label);
    await until(() => windowOf(label), (entry) => entry && entry.visible === false, 10_000, "the window to hide");
    assert.deepEqual(await collected(main, "zoziveded:music-playback-window"), [{ mode: "mini" }]);
    assert.equal(await page.locator(".music-exit-dialog").count(), 0, "a remembered choice asks nothing");
    const before = (await call("get_playback_core_status")).currentTime;
    await until(() => call("get_playback_core_status"), (s) => s.state === "playing" && s.currentTime > before + 0.5, 5000, "the music going on");

    // The main window's mini bar steers the hidden window and brings it back.
    const control = (action, value) =>
      pageInvoke(main, "plugin:event|emit_to", { target: label, event: "zoziveded:playback-control", payload: { action, value } });
    await control("toggle");
    await until(() => call("get_playback_core_status"), (s) => s.state === "paused", 5000, "the bar pauses");
    await control("seek", 20);
    await until(() => call("get_playback_core_status"), (s) => Math.abs(s.currentTime - 20) < 1, 5000, "the bar seeks");
    await control("loop", 0);
    await until(
      () => page.evaluate(() => JSON.parse(localStorage.getItem("zoziveded.player-runtime.v1") ?? "{}").playbackMode),
      (mode) => mode === "顺序播放",
      3000,
      "the bar's loop switch",
    );
    await control("play");
    await until(() => call("get_playback_core_status"), (s) => s.state === "playing", 5000, "the bar plays");
    await control("restore");
    await until(() => windowOf(label), (entry) => entry?.visible === true, 5000, "the window back");
    assert.deepEqual(player.errors, []);
    await player.context.close();
    await main.close();
  });
});
