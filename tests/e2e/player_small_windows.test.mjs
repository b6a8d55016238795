// The small presentations of a music window against the bridge and the
// real playback core: a page of at most 360 x 360 px keeps the turntable,
// the caption and the main controls; one of at most 220 x 220 px keeps
// only play, next and fullscreen over the cover.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";

import { localMedia, makeMusic, openPlayer, playerSuite, until } from "./player-support.mjs";
import { shoot } from "./views-support.mjs";

describe("small music windows", () => {
  let songs;

  const suite = playerSuite((home) => {
    const folder = join(home, "音乐");
    // Long enough that a busy machine does not reach a song's end in a test.
    songs = ["清晨.mp3", "黄昏.mp3"].map((name) => makeMusic(join(folder, name), 120));
  });

  const song = (index) => localMedia(songs[index], "音乐", { musicArtist: "小乐队" });
  const controls = {
    like: ".player-like-button",
    mute: ".player-mute-button",
    volume: ".volume-slider",
    previous: ".player-previous-button",
    play: ".play-toggle",
    next: ".player-next-button",
    settings: ".player-settings-button",
    fullscreen: ".player-compact-fullscreen",
    time: ".time-readout",
  };
  const visible = async (page) => {
    const shown = {};
    for (const [name, selector] of Object.entries(controls)) shown[name] = await page.locator(selector).isVisible();
    shown.turntable = await page.locator(".player-compact-turntable").isVisible();
    shown.immersive = await page.locator(".player-immersive-visual").isVisible();
    shown.caption = await page.locator(".player-music-copy").isVisible();
    shown.top = await page.locator(".player-top").isVisible();
    shown.timeline = await page.locator(".timeline-scrubber").isVisible();
    return shown;
  };

  for (const [size, expected] of [
    [
      340,
      { like: false, mute: true, volume: false, previous: false, play: true, next: true, settings: false, fullscreen: true, time: true,
        turntable: true, immersive: false, caption: true, top: true, timeline: true },
    ],
    [
      200,
      { like: false, mute: false, volume: false, previous: false, play: true, next: true, settings: false, fullscreen: true, time: false,
        turntable: false, immersive: false, caption: false, top: false, timeline: true },
    ],
  ]) {
    it(`shows what a ${size} x ${size} page keeps`, async () => {
      const player = await openPlayer(suite.browser, suite.bridge, { ...song(0), playlist: [song(0), song(1)] }, { viewport: { width: size, height: size } });
      const { page, call } = player;
      await until(() => call("get_playback_core_status"), (s) => s.state === "playing", 15_000, "playing");
      await page.mouse.move(size / 2, size / 2);
      assert.deepEqual(await visible(page), expected);
      await shoot(page, `player-music-${size === 340 ? "compact" : "mini"}`);
      // The next button still moves on.
      await page.locator(controls.next).click();
      await until(() => call("get_playback_core_status"), (s) => s.mediaPath === songs[1] && s.state === "playing", 15_000, "the next song");
      assert.deepEqual(player.errors, []);
      await player.context.close();
    });
  }
});
