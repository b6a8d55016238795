// A cloud video whose folder on the cloud double holds a subtitle of the
// same name: after the first frame the player prepares it, lists it in the
// 云端 tab and shows its cue without any action (through the bridge and the
// real core, inside tests/platform/run_in_keyring_session.sh).
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";

import { serviceOk } from "./cloud-double.mjs";
import { cloudPlayerSuite, makeVideo, openPlayer, until } from "./player-support.mjs";
import { shoot } from "./views-support.mjs";

const CUE = "同名云端字幕第一句";

describe("same-name cloud subtitles in the player", () => {
  const suite = cloudPlayerSuite(async ({ cloud, environment, playAnswer, serve }) => {
    await serve("/media/film.mp4", makeVideo(join(environment.home, "Film.mp4"), 12));
    const answer = playAnswer([{ path: "/media/film.mp4", definition: 2, width: 160, height: 90, title: "Qel 高清" }]);
    await cloud.control("media/answer", { route: "play", key: "pc-film", answer });
    // The video's own service subtitles: none.
    await cloud.control("media/answer", { route: "subtitle", key: "pc-film", answer: serviceOk({ list: [] }) });
    // The folder: the video, its same-name subtitle and an unrelated one.
    await cloud.control("drive/items", {
      items: [
        { id: "500", parentId: "0", name: "电影", folder: true },
        { id: "501", parentId: "500", name: "Film.mp4", size: 1000, pickCode: "pc-film" },
        { id: "502", parentId: "500", name: "Film.zh.srt", size: 60, pickCode: "pc-film-srt" },
        { id: "503", parentId: "500", name: "Other.srt", size: 60, pickCode: "pc-other-srt" },
      ],
    });
    for (const [pickCode, text] of [["pc-film-srt", CUE], ["pc-other-srt", "别的影片"]]) {
      const path = `/subs/${pickCode}.srt`;
      await cloud.control("media/serve", {
        path,
        bytes: `1\n00:00:00,000 --> 00:00:30,000\n${text}\n`,
        contentType: "text/plain",
      });
      await cloud.control("media/answer", {
        route: "download",
        key: pickCode,
        answer: serviceOk({ [pickCode]: { url: { url: `http://localhost:${cloud.port}${path}` } } }),
      });
    }
  });

  it("shows the folder's same-name subtitle after the first frame without any action", async () => {
    const { browser, bridge, cloud } = suite;
    const media = {
      title: "Film.mp4",
      kind: "视频",
      src: "pqel-cloud://pc-film",
      poster: "",
      source: "QelLumo",
      cloudPickCode: "pc-film",
      cloudFileName: "Film.mp4",
      cloudParentId: "500",
    };
    const player = await openPlayer(browser, bridge, media);
    const { page } = player;
    await until(() => player.call("get_playback_core_status"), (status) => status.firstVideoFrame === true, 30_000, "the first frame");
    const cue = page.locator(".player-subtitles");
    await until(() => cue.innerText().catch(() => ""), (text) => text.includes(CUE), 30_000, "the same-name cue");
    const info = await player.call("get_playback_core_media_info");
    const selected = info.subtitleTracks.find((track) => track.trackIndex === info.subtitleSelectedIndex);
    assert.ok(selected && selected.streamIndex < -100000, JSON.stringify(info.subtitleTracks));

    const prepared = await cloud.requests();
    assert.ok(prepared.some((request) => request.route.startsWith("/subs/pc-film-srt")));
    assert.ok(!prepared.some((request) => request.route.startsWith("/subs/pc-other-srt")), "an unrelated subtitle was fetched");

    await page.keyboard.press("KeyZ");
    const panel = page.locator(".player-adjust-panel");
    await panel.getByRole("tablist", { name: "字幕来源" }).getByRole("tab", { name: "云端" }).click();
    await panel.getByText("Film.zh.srt").first().waitFor();
    await shoot(page, "player-subtitles-cloud-same-name");
    assert.deepEqual(player.errors, []);
  });
});
