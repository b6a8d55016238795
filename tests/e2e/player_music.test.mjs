// Music in the player screen against the bridge and the real playback
// core, its sound going to a PulseAudio null sink: the visual follows the
// spectrum the page polls (the spectrum moves and the ripples start on its
// beats), each of the five immersive styles is shown, and the main window
// hears the playback state.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";

import { collectEvents, collected } from "./harness.mjs";
import { localMedia, makeMusic, openPlayer, playerSuite, until } from "./player-support.mjs";
import { shoot } from "./views-support.mjs";

describe("the player screen with music", () => {
  let songs;

  const suite = playerSuite((home) => {
    const folder = join(home, "音乐");
    // Long enough that a busy machine does not reach a song's end in a test.
    songs = ["晨光.mp3", "夜航.mp3", "远山.mp3"].map((name) => makeMusic(join(folder, name), 120));
  });

  const song = (index) => localMedia(songs[index], "音乐", { musicArtist: "测试乐队", musicAlbum: "合成器之夜" });

  it("shows ripples on the beats of a spectrum that moves, and tells the main window its state", async () => {
    const main = await suite.browser.newPage();
    await main.goto(suite.bridge.url);
    await collectEvents(main, "zoziveded:playback-state");
    const player = await openPlayer(suite.browser, suite.bridge, song(0), {
      storage: { "zoziveded.player-runtime.v1": { immersiveStyle: "唱片声纹" } },
    });
    const { page, call } = player;
    const spectra = [];
    page.on("response", async (response) => {
      if (!response.url().endsWith("/ipc/get_playback_core_audio_spectrum")) return;
      const answer = await response.json().catch(() => null);
      if (answer) spectra.push(answer);
    });
    await until(() => call("get_playback_core_status"), (s) => s.state === "playing" && s.firstAudioFrame, 15_000, "sound");
    const visual = page.locator(".music-water-visualizer");
    await visual.waitFor();
    const ripplesAt = async () => Number(await visual.getAttribute("data-ripples"));
    const before = await ripplesAt();
    const polledBefore = spectra.length;
    const started = Date.now();
    // The beats come twice a second; a loaded machine polls less often, so
    // the test waits for three ripples rather than counting them in a fixed
    // time.
    await until(ripplesAt, (ripples) => ripples > before + 2, 15_000, `ripples after ${before}`);
    // The page keeps polling (at most five times a second; a loaded machine
    // answers less often), and what it hears moves. The test reads the
    // answers after the page does, so it waits for the three that started
    // the ripples.
    await until(() => Promise.resolve(spectra.length - polledBefore), (count) => count >= 3, 5000, "the spectra read");
    const seconds = (Date.now() - started) / 1000;
    const polled = spectra.length - polledBefore;
    assert.ok(polled <= Math.ceil(seconds * 5) + 2, `${polled} spectra in ${seconds} s: more than five a second`);
    const energies = spectra.map((spectrum) => spectrum.energy);
    assert.ok(Math.max(...energies) - Math.min(...energies) > 0.05, `energies ${energies.join(", ")}`);
    assert.equal(spectra[0].bands.length, 16);

    const states = await collected(main, "zoziveded:playback-state", 2);
    assert.equal(states.at(-1).media.path, songs[0]);
    assert.equal(states.at(-1).playing, true);
    assert.ok(states.at(-1).duration > 119);

    // Paused, the ripples and the polling stop.
    await page.keyboard.press("Space");
    await until(() => call("get_playback_core_status"), (s) => s.state === "paused", 5000, "paused");
    await page.waitForTimeout(400);
    const whilePaused = spectra.length;
    await page.waitForTimeout(1000);
    assert.ok(spectra.length <= whilePaused + 1, "no spectrum polling while paused");
    assert.equal(await visual.getAttribute("data-playing"), "false");
    assert.deepEqual(player.errors, []);
    await player.context.close();
    await main.close();
  });

  it("shows each immersive style", async () => {
    const player = await openPlayer(suite.browser, suite.bridge, { ...song(1), playlist: [song(0), song(1), song(2)] });
    const { page, call } = player;
    await until(() => call("get_playback_core_status"), (s) => s.state === "playing", 15_000, "playing");
    await page.mouse.move(640, 380);
    // Through the settings panel, without waiting for its slide to settle.
    const press = (locator) => locator.dispatchEvent("click");
    const chooseStyle = async (style) => {
      await press(page.getByRole("button", { name: "播放设置" }));
      await press(page.getByRole("button", { name: "设置沉浸样式" }));
      await press(page.locator(`.immersive-style[data-style="${style}"]`));
      if (style === "光环封面") await shoot(page, "player-music-settings");
      await press(page.getByRole("button", { name: "返回设置" }));
      await press(page.getByRole("button", { name: "关闭播放设置" }));
      assert.equal(await page.locator(".player-screen").getAttribute("data-music-immersive"), style);
    };

    await page.locator(".player-immersive-visual .music-turntable[data-playing='true']").waitFor();
    await shoot(page, "player-music-turntable");

    await chooseStyle("唱片集");
    const cards = page.locator(".player-album-carousel-card");
    assert.equal(await cards.count(), 3);
    assert.equal(await page.locator(".player-album-carousel-card[data-active='true']").getAttribute("aria-label"), "正在播放 夜航");
    await shoot(page, "player-music-carousel");

    await chooseStyle("唱片声纹");
    await page.waitForTimeout(1500);
    await shoot(page, "player-music-ripple");

    await chooseStyle("极光轨道");
    const aurora = page.locator(".music-aurora-canvas");
    await page.waitForTimeout(600);
    const first = await aurora.evaluate((canvas) => canvas.toDataURL());
    // It moves with the sound: a later picture differs (a busy machine
    // draws fewer of them, so wait for one rather than a fixed time).
    const moved = async () => ((await aurora.evaluate((canvas) => canvas.toDataURL())) === first ? "the same picture" : "moved");
    await until(moved, (state) => state === "moved", 20_000, "the aurora to move with the sound");
    await shoot(page, "player-music-aurora");

    await chooseStyle("光环封面");
    const arc = await page.locator(".music-halo-progress-line").getAttribute("d");
    assert.match(arc, /^M 50 3 A 47 47 0 [01] 1 [\d.]+ [\d.]+$/);
    await shoot(page, "player-music-halo");

    await page.keyboard.press("KeyL");
    await page.locator(".playlist-panel.is-open").waitFor();
    await shoot(page, "player-music-playlist");
    assert.deepEqual(player.errors, []);
    await player.context.close();
  });

  it("shows its notice beside an open side panel, never over its head, in a wide and a narrow window", async () => {
    const player = await openPlayer(suite.browser, suite.bridge, song(1), { viewport: { width: 1120, height: 680 } });
    const { page } = player;
    await until(() => player.call("get_playback_core_status"), (s) => s.state === "playing", 15_000, "playing");
    const like = page.locator(".player-like-button");
    // A notice that comes while a panel is open (as the AI subtitles' and
    // the covers' do, when their work ends), here the like button's, pressed
    // by the script (the settings' backdrop holds the pointer), and the
    // panel once it has slid in: their boxes and the window's.
    const boxes = async (panel) => {
      await like.evaluate((button) => button.click());
      await page.locator(".player-notice-stack .notice-toast").waitFor();
      await until(
        () => page.locator(`${panel}.is-open`).evaluate((element) => getComputedStyle(element).transform),
        (transform) => transform === "none",
        10_000,
        `${panel} in place`,
      );
      return page.evaluate((selector) => {
        const box = (element) => {
          const { left, top, right, bottom } = element.getBoundingClientRect();
          return { left, top, right, bottom };
        };
        return {
          toast: box(document.querySelector(".player-notice-stack .notice-toast")),
          panel: box(document.querySelector(selector)),
          window: { left: 0, top: 0, right: innerWidth, bottom: innerHeight },
        };
      }, panel);
    };
    const apart = (seen, what) => {
      const { toast, panel, window } = seen;
      const overlap = toast.left < panel.right && panel.left < toast.right && toast.top < panel.bottom && panel.top < toast.bottom;
      assert.ok(!overlap, `${what}: the notice ${JSON.stringify(toast)} covers the panel ${JSON.stringify(panel)}`);
      assert.ok(
        toast.left >= window.left && toast.top >= window.top && toast.right <= window.right && toast.bottom <= window.bottom,
        `${what}: the notice ${JSON.stringify(toast)} lies outside the window ${JSON.stringify(window)}`,
      );
    };

    for (const size of [{ width: 1120, height: 680 }, { width: 560, height: 420 }]) {
      await page.setViewportSize(size);
      await page.keyboard.press("KeyL");
      apart(await boxes(".playlist-panel"), `the play list at ${size.width} x ${size.height}`);
      await shoot(page, `player-notice-playlist-${size.width}`);
      await page.keyboard.press("Escape");
      await page.keyboard.press("KeyB");
      apart(await boxes(".player-adjust-panel"), `the settings at ${size.width} x ${size.height}`);
      await shoot(page, `player-notice-settings-${size.width}`);
      await page.keyboard.press("Escape");
      await page.locator(".player-adjust-panel.is-open").waitFor({ state: "detached" });
    }
    assert.deepEqual(player.errors, []);
    await player.context.close();
  });
});
