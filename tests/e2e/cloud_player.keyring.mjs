// A cloud video in a playback window, through the bridge and the real core
// against the cloud double program (inside
// tests/platform/run_in_keyring_session.sh): the media host sees the play
// answer's headers, the quality menu lists the double's qualities with
// their badges, a switch reopens at the position, and a quality whose open
// fails falls back to the previous one.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";

import { cloudPlayerSuite, makeVideo, openPlayer, until } from "./player-support.mjs";
import { shoot } from "./views-support.mjs";

// The block's User-Agent: the core sends the browser agent of the cloud
// client whatever a play answer names.
const BROWSER_AGENT = "Mozilla/5.0 (Macintosh; Apple Silicon Mac OS X) AppleWebKit/605.1.15 QelKestrin/0.1";

describe("a cloud video in the player", () => {
  const suite = cloudPlayerSuite(async ({ cloud, environment, playAnswer, serve }) => {
    const file = makeVideo(join(environment.home, "Film.mp4"), 12);
    for (const path of ["/media/720.mp4", "/media/2160.mp4"]) await serve(path, file);
    const answer = playAnswer(
      [
        // Nothing is served here: its open fails.
        { path: "/media/480-missing.mp4", definition: 1, width: 854, height: 480, title: "Qel 标清" },
        // The default: the tallest up to 1200 lines.
        { path: "/media/720.mp4", definition: 2, width: 1280, height: 720, title: "Qel 高清" },
        { path: "/media/2160.mp4", definition: 4, width: 3840, height: 2160, title: "4K 超清" },
      ],
      { Referer: "https://qel.invalid/" },
    );
    await cloud.control("media/answer", { route: "play", key: "pc-film", answer });
  });

  it("plays, lists the qualities with their badges, switches at the position and falls back from a broken one", async () => {
    const { browser, bridge, cloud } = suite;
    const media = { title: "Film.mkv", kind: "视频", src: "pqel-cloud://pc-film", poster: "", source: "QelLumo", cloudPickCode: "pc-film", cloudFileName: "Film.mkv" };
    const player = await openPlayer(browser, bridge, media);
    const { page } = player;
    await until(() => player.call("get_playback_core_status"), (status) => status.state === "playing" && status.firstVideoFrame, 30_000, "the cloud video playing");

    const seen = (await cloud.requests()).filter((request) => request.route.startsWith("/media/"));
    assert.ok(seen.length > 0, "the media host saw no request");
    for (const request of seen) {
      const headers = Object.fromEntries(Object.entries(request.headers).map(([name, value]) => [name.toLowerCase(), value]));
      assert.equal(headers.referer, "https://qel.invalid/");
      assert.equal(headers["user-agent"], BROWSER_AGENT);
      assert.equal(headers.cookie, undefined, "a plain-http address got the session cookie");
    }

    const button = page.locator(".player-quality-button");
    await until(() => button.textContent(), (text) => text !== "读取中", 15_000, "the quality list");
    await page.locator(".player-screen").hover();
    await button.click();
    const menu = page.getByRole("listbox", { name: "选择视频清晰度" });
    await menu.waitFor();
    const names = await menu.getByRole("option").evaluateAll((options) => options.map((option) => option.getAttribute("aria-label")));
    assert.deepEqual(names.slice(0, 3), ["4K 4K，3840 × 2160", "720P，1280 × 720", "480P，854 × 480"]);
    assert.equal(await menu.locator(".player-quality-option.is-badge-only").count(), 1);
    await shoot(page, "player-quality-menu");

    await until(() => player.call("get_playback_core_status"), (status) => status.currentTime >= 2, 15_000, "two seconds played");
    const before = (await player.call("get_playback_core_status")).currentTime;
    await menu.getByRole("option", { name: /4K/ }).click();
    await until(() => button.textContent(), (text) => text === "4K", 30_000, "the 4K quality in use");
    const after4k = await player.call("get_playback_core_status");
    assert.equal(after4k.activeQuality?.height, 2160);
    assert.ok(after4k.currentTime >= before - 1, `reopened at ${after4k.currentTime}, was ${before}`);

    await page.locator(".player-screen").hover();
    await button.click();
    await menu.getByRole("option", { name: /480P/ }).click();
    await page.locator(".player-error", { hasText: "，已自动恢复上一清晰度" }).waitFor({ timeout: 40_000 });
    await until(() => button.textContent(), (text) => text === "4K", 10_000, "the previous quality back");
    await shoot(page, "player-quality-fallback");
    assert.deepEqual(player.errors, []);
  });
});
