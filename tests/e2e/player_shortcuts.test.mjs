// Every shortcut of the player screen against the bridge and the real
// playback core, each checked by what it changes: the core's state, rate
// and position, the window's fullscreen state, the panels, the stored
// settings, the commands the page sends and the downloaded screenshot.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";

import { pageInvoke } from "./harness.mjs";
import { localMedia, makeVideo, openPlayer, playerSuite, seekedWhilePlaying, until, watchSeeks, writeCues } from "./player-support.mjs";
import { shoot } from "./views-support.mjs";

describe("the player's shortcuts", () => {
  let folder;

  const suite = playerSuite((home) => {
    folder = join(home, "剧集");
    // The walk plays the first episode all along: long enough that a busy
    // machine's walk does not reach its end (the list would move on).
    const subtitle = writeCues(join(home, "cues.srt"), 240);
    makeVideo(join(folder, "第 1 集.mp4"), 240, { subtitle });
    makeVideo(join(folder, "第 2 集.mp4"), 20);
    makeVideo(join(folder, "第 3 集.mp4"), 20);
  });

  it("does what the help dialog says for every key", async () => {
    const episode = (n) => localMedia(join(folder, `第 ${n} 集.mp4`));
    const player = await openPlayer(suite.browser, suite.bridge, { ...episode(1), playlist: [episode(1), episode(2), episode(3)] });
    const { page, call, label } = player;
    const screen = page.locator(".player-screen");
    const status = () => call("get_playback_core_status");
    const classes = () => screen.getAttribute("class");
    const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem("zoziveded.player-runtime.v1") ?? "{}"));
    const sent = [];
    page.on("request", (request) => {
      const match = /\/ipc\/([a-z_]+)$/.exec(request.url());
      if (match && match[1] !== "get_playback_core_video_frame_binary") sent.push({ name: match[1], args: request.postDataJSON() });
    });
    const lastSent = (name) => sent.filter((entry) => entry.name === name).at(-1)?.args;

    await page.locator("canvas.player-core-canvas.is-ready").waitFor();
    await page.getByRole("button", { name: "暂不启用" }).click();
    await until(status, (s) => s.state === "playing", 10_000, "playing");

    // Space, K and the media key play and pause. A toggle pressed while the
    // previous one runs is ignored, so each waits for the button to follow.
    const toggles = async (key, state, what) => {
      await page.keyboard.press(key);
      await until(status, (s) => s.state === state, 5000, what);
      const shown = state === "playing" ? "暂停" : "播放";
      await until(() => page.locator(".play-toggle").getAttribute("aria-label"), (name) => name === shown, 5000, `${what}: the button`);
    };
    await until(() => page.locator(".play-toggle").getAttribute("aria-label"), (name) => name === "暂停", 5000, "the button playing");
    await toggles("Space", "paused", "Space pauses");
    await toggles("KeyK", "playing", "K plays");
    await toggles("MediaPlayPause", "paused", "the media key pauses");
    await toggles("Space", "playing", "Space plays");

    // Right and Left seek by 10 s and land.
    const start = (await status()).currentTime;
    await page.keyboard.press("ArrowRight");
    const ahead = await until(status, (s) => s.currentTime >= start + 9 && !s.projection.diagnostics.seekRequestPending, 10_000, "Right");
    // Left: the page asks for a place 10 s before the one it shows, and the
    // core lands there (checked as asked and landed: the medium plays on).
    const seeks = watchSeeks(page);
    await page.keyboard.press("ArrowLeft");
    const [back] = await until(() => Promise.resolve(seeks), (asked) => asked.length > 0, 10_000, "Left asking");
    assert.ok(back.position <= ahead.currentTime - 8, `Left asked for ${back.position} from ${ahead.currentTime}`);
    await seekedWhilePlaying(status, seeks, 0, back.position, "Left");

    // + and - step the rate through the fixed steps; 0 goes back to 1.
    for (const [key, rate] of [["Equal", 1.25], ["NumpadAdd", 1.5], ["Minus", 1.25], ["NumpadSubtract", 1], ["Equal", 1.25]]) {
      await page.keyboard.press(key);
      await until(status, (s) => Math.abs(s.rate - rate) < 0.001, 5000, `${key} sets ${rate}`);
    }
    await page.keyboard.press("Digit0");
    await until(status, (s) => Math.abs(s.rate - 1) < 0.001, 5000, "0 resets the rate");

    // S pins the controls and unpins them.
    await page.keyboard.press("KeyS");
    assert.match(await classes(), /is-controls-pinned/);
    await page.keyboard.press("KeyS");
    assert.doesNotMatch(await classes(), /is-controls-pinned/);

    // Z, H and B open the settings at their views; the same key closes.
    const panel = page.locator(".player-adjust-panel");
    for (const [key, view] of [["KeyZ", "subtitle"], ["KeyH", "picture"], ["KeyB", "playback"]]) {
      await page.keyboard.press(key);
      assert.equal(await panel.getAttribute("data-view"), view);
      assert.match(await panel.getAttribute("class"), /is-open/);
    }
    await page.keyboard.press("KeyB");
    assert.doesNotMatch(await panel.getAttribute("class"), /is-open/);

    // L opens and closes the play list; Backspace closes it too.
    const list = page.locator(".playlist-panel");
    await page.keyboard.press("KeyL");
    assert.match(await list.getAttribute("class"), /is-open/);
    await page.keyboard.press("KeyL");
    assert.doesNotMatch(await list.getAttribute("class"), /is-open/);
    await page.keyboard.press("KeyL");
    await page.keyboard.press("Backspace");
    assert.doesNotMatch(await list.getAttribute("class"), /is-open/);

    // Q and F toggle the window's fullscreen; Escape leaves it.
    const fullscreen = async () => (await pageInvoke(page, "plugin:window|is_fullscreen", {}, label)).value;
    await page.keyboard.press("KeyQ");
    await until(classes, (value) => /is-fullscreen/.test(value), 5000, "Q enters fullscreen");
    assert.equal(await fullscreen(), true);
    await page.keyboard.press("KeyF");
    await until(classes, (value) => !/is-fullscreen/.test(value), 5000, "F leaves fullscreen");
    assert.equal(await fullscreen(), false);
    await page.keyboard.press("KeyF");
    await until(classes, (value) => /is-fullscreen/.test(value), 5000, "F enters fullscreen");
    await page.keyboard.press("Escape");
    await until(classes, (value) => !/is-fullscreen/.test(value), 5000, "Escape leaves fullscreen");

    // P puts the picture back to fit the window.
    await page.keyboard.press("KeyH");
    await page.getByRole("radio", { name: "填充" }).click();
    await page.keyboard.press("Escape");
    assert.equal(await screen.getAttribute("data-fit-mode"), "填充");
    await page.keyboard.press("KeyP");
    assert.equal(await screen.getAttribute("data-fit-mode"), "适应");
    assert.equal((await stored()).fitMode, "适应");

    // J saves the real picture.
    const download = page.waitForEvent("download");
    await page.keyboard.press("KeyJ");
    assert.match((await download).suggestedFilename(), /^第 1 集-\d{13}\.png$/);

    // Y and M mute and unmute: the core hears volume 0, then the volume again.
    await page.keyboard.press("KeyY");
    assert.equal(await page.locator(".player-mute-button").getAttribute("aria-pressed"), "true");
    await until(() => Promise.resolve(lastSent("set_playback_core_volume")), (args) => args?.volume === 0, 3000, "Y mutes");
    await page.keyboard.press("KeyM");
    await until(() => Promise.resolve(lastSent("set_playback_core_volume")), (args) => args?.volume === 1, 3000, "M unmutes");
    assert.equal((await stored()).muted, false);

    // C hides and shows the subtitles.
    const cue = page.locator(".player-subtitles");
    await cue.waitFor();
    await page.keyboard.press("KeyC");
    await cue.waitFor({ state: "detached" });
    await page.keyboard.press("KeyC");
    await cue.waitFor();

    // < and > move the subtitles by 0.1 s; the poll asks with the offset.
    await page.keyboard.press("Shift+Comma");
    assert.equal((await stored()).subtitleOffset, -0.1);
    await until(() => Promise.resolve(lastSent("get_playback_core_subtitle")), (args) => args?.offsetSeconds === -0.1, 3000, "<");
    await page.keyboard.press("Shift+Period");
    await page.keyboard.press("Shift+Period");
    assert.equal((await stored()).subtitleOffset, 0.1);
    await page.keyboard.press("Comma");
    assert.equal((await stored()).subtitleOffset, 0.1, "comma without Shift does nothing");

    // ? opens and closes the help.
    await page.keyboard.press("Shift+Slash");
    await page.locator(".player-shortcut-dialog").waitFor();
    await shoot(page, "player-shortcuts");
    await page.keyboard.press("Shift+Slash");
    await page.locator(".player-shortcut-dialog").waitFor({ state: "detached" });

    // X switches to sequential play; Up at the first item hits the boundary,
    // Down and Up step through the list.
    await page.keyboard.press("KeyX");
    assert.equal((await stored()).playbackMode, "顺序播放");
    await page.keyboard.press("ArrowUp");
    await until(() => page.locator(".player-error").innerText().catch(() => ""), (text) => text === "已到播放列表边界", 30_000, "the boundary");
    await page.keyboard.press("ArrowDown");
    await until(() => page.locator(".player-title").innerText(), (title) => title === "第 2 集", 30_000, "Down");
    await until(status, (s) => s.state === "playing" && s.mediaPath?.endsWith("第 2 集.mp4"), 30_000, "the second episode");
    await page.keyboard.press("ArrowUp");
    await until(() => page.locator(".player-title").innerText(), (title) => title === "第 1 集", 30_000, "Up");
    await page.keyboard.press("KeyX");
    assert.equal((await stored()).playbackMode, "列表循环");
    assert.deepEqual(player.errors, []);
    await player.context.close();
  });
});
