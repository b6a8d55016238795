// The embedded subtitle tracks of the player against the bridge and the
// real playback core, on a 15-minute mkv made by the ffmpeg tool with two
// text subtitle tracks: a chosen track's cue shows on the picture at its
// time; a track chosen at 12 minutes re-seeks there so its cue shows at
// once; turning subtitles off and on brings back the same track.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";

import { ffmpeg, localMedia, openPlayer, playerSuite, until } from "./player-support.mjs";
import { shoot } from "./views-support.mjs";

const SECONDS = 900;

// One cue every two seconds, "<prefix> <n>" from n = 1 at 0 s.
function writeTrack(path, prefix) {
  const stamp = (value) => {
    const pad = (n, width = 2) => String(n).padStart(width, "0");
    return `${pad(Math.floor(value / 3600))}:${pad(Math.floor(value / 60) % 60)}:${pad(Math.floor(value) % 60)},${pad(Math.round((value % 1) * 1000), 3)}`;
  };
  const cues = [];
  for (let start = 0, n = 1; start < SECONDS; start += 2, n += 1) {
    cues.push(`${n}\n${stamp(start)} --> ${stamp(start + 1.95)}\n${prefix} ${n}\n`);
  }
  writeFileSync(path, cues.join("\n"));
  return path;
}

// The number of the cue shown, or null.
const cueNumber = (text, prefix) => {
  const match = new RegExp(`^${prefix} (\\d+)$`).exec(text);
  return match ? Number(match[1]) : null;
};

describe("the player's embedded subtitle tracks", () => {
  let video;
  const suite = playerSuite((home) => {
    const folder = join(home, "影片");
    mkdirSync(folder, { recursive: true });
    const first = writeTrack(join(home, "first.srt"), "中文");
    const second = writeTrack(join(home, "second.srt"), "English");
    video = join(folder, "两条字幕.mkv");
    ffmpeg([
      "-f", "lavfi", "-i", `testsrc=duration=${SECONDS}:size=320x240:rate=2`,
      "-f", "lavfi", "-i", `sine=frequency=440:sample_rate=22050:duration=${SECONDS}`,
      "-i", first, "-i", second,
      "-map", "0:v", "-map", "1:a", "-map", "2:s", "-map", "3:s",
      "-c:v", "libx264", "-preset", "ultrafast", "-g", "4", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "32k",
      "-c:s", "srt", "-metadata:s:s:0", "title=中文", "-metadata:s:s:1", "title=English", video,
    ]);
  });

  it("shows the chosen track's cue, re-seeks after a late choice, and keeps the track over off and on", async () => {
    const player = await openPlayer(suite.browser, suite.bridge, localMedia(video));
    const { page, call } = player;
    const cue = page.locator(".player-subtitles");
    const shown = () => cue.innerText().catch(() => "");
    await until(() => call("get_playback_core_status"), (s) => s.state === "playing" && s.currentTime > 1, 20_000, "playing");

    await page.keyboard.press("KeyZ");
    const panel = page.locator(".player-adjust-panel");
    const tracks = panel.getByRole("radiogroup", { name: "内嵌轨道" }).getByRole("radio");
    await until(() => tracks.allInnerTexts(), (texts) => texts.length === 2, 10_000, "the two tracks");
    assert.deepEqual(await tracks.allInnerTexts(), ["1. 中文 · 文本字幕", "2. English · 文本字幕"]);
    await shoot(page, "player-subtitle-embedded");

    // The second track: its cue shows at the playing position.
    await tracks.nth(1).click();
    await until(shown, (text) => cueNumber(text, "English") !== null, 10_000, "the second track's cue");
    const position = (await call("get_playback_core_status")).currentTime;
    assert.ok(Math.abs(cueNumber(await shown(), "English") - (Math.floor(position / 2) + 1)) <= 2, "the cue of the position");
    // The choice is the page's once the core has confirmed it.
    await until(() => tracks.nth(1).getAttribute("aria-checked"), (checked) => checked === "true", 10_000, "the confirmed choice");
    assert.equal(await panel.getByText("2. English · 文本字幕").count(), 2, "the label and the track");

    // At 12 minutes the first track: the page seeks to where it is, and its
    // cue of 12 minutes shows at once.
    await call("seek_playback_core", { position: 720 });
    await until(() => call("get_playback_core_status"), (s) => s.currentTime >= 720.5 && s.state === "playing", 20_000, "12 minutes");
    const seeks = [];
    page.on("request", (request) => {
      if (request.url().endsWith("/ipc/seek_playback_core")) seeks.push(JSON.parse(request.postData()).position);
    });
    await tracks.nth(0).click();
    await until(shown, (text) => (cueNumber(text, "中文") ?? 0) >= 361, 10_000, "the first track's cue at 12 minutes");
    // The choice is settled once the page shows it checked: by then the
    // page has sent its one re-seek (a cue may come sooner, from what the
    // core was reading anyway).
    await until(() => tracks.nth(0).getAttribute("aria-checked"), (checked) => checked === "true", 10_000, "the first track chosen");
    assert.equal(seeks.length, 1);
    assert.ok(seeks[0] >= 720 && seeks[0] < 730, `re-sought to ${seeks[0]}`);

    // Off and on again: the same track.
    const display = panel.getByRole("switch", { name: "字幕显示" });
    await display.click();
    await until(shown, (text) => text === "", 5000, "no cue");
    assert.equal(await panel.getByText("关闭字幕").count(), 1);
    await display.click();
    await until(shown, (text) => cueNumber(text, "中文") !== null, 10_000, "the first track again");
    await until(() => tracks.nth(0).getAttribute("aria-checked"), (checked) => checked === "true", 10_000, "the same track");
    assert.deepEqual(player.errors, []);
    await player.context.close();
  });
});
