// A page's own <video> element plays a local file through the bridge's
// /asset/ addresses: it seeks near the end of a video made by the ffmpeg
// tool, its currentTime lands there and it plays on from there, and the
// media element's requests carried Range headers, answered with 206 and
// the Content-Range of the part. The desktop shell's asset scheme answers
// ranges the same way (tests/platform/asset_reply_test.cpp and
// desktop_asset_video_test.cpp), but WebKitGTK's GStreamer player refuses
// any address of an application's own scheme by its protocol name (the
// comment of that test says where), so the seek itself is seen here.
import assert from "node:assert/strict";
import { mkdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, describe, it } from "node:test";

import { bridgeSuite } from "./harness.mjs";
import { ffmpeg, openMainPage } from "./views-support.mjs";

// In the page: loads `src` in a <video> element, seeks to 15 s, plays, and
// answers where it landed and where it played to (or the media error).
async function seekAndPlay(src) {
  const video = document.createElement("video");
  video.muted = true;
  video.preload = "metadata";
  document.body.append(video);
  const once = (name) =>
    new Promise((resolve, reject) => {
      video.addEventListener(name, resolve, { once: true });
      video.addEventListener("error", () => reject(new Error(`media error ${video.error?.code}`)), { once: true });
    });
  try {
    const loaded = once("loadedmetadata");
    video.src = src;
    await loaded;
    const seeked = once("seeked");
    video.currentTime = 15;
    await seeked;
    const landed = video.currentTime;
    await video.play();
    await new Promise((resolve) => {
      const check = () => (video.currentTime >= landed + 0.5 ? resolve() : video.addEventListener("timeupdate", check, { once: true }));
      check();
    });
    return { duration: video.duration, landed, playing: video.currentTime };
  } catch (error) {
    return { error: error.message };
  } finally {
    video.remove();
  }
}

describe("local media through the bridge's asset addresses", () => {
  let bridge;
  let browser;
  let video;
  const suite = bridgeSuite({
    prepare: ({ environment }) => {
      // The application's cache folder lies in the asset scope.
      const folder = join(environment.env.XDG_CACHE_HOME, "com.zoziveded.desktop", "媒体");
      mkdirSync(folder, { recursive: true });
      video = join(folder, "片 1.webm");
      // A second of noisy frames, encoded once and repeated: twenty seconds
      // and some twenty megabytes, more than a media element reads ahead,
      // made quickly (the VP8 encoder is slow).
      const second = join(environment.home, "second.webm");
      ffmpeg(["-f", "lavfi", "-i", "testsrc=duration=1:size=640x360:rate=5,noise=alls=100:allf=t", "-c:v", "libvpx",
              "-deadline", "realtime", "-cpu-used", "16", "-lag-in-frames", "0", "-g", "5", "-qmin", "0", "-qmax", "4",
              "-b:v", "100M", "-an", second]);
      const list = join(environment.home, "seconds.txt");
      writeFileSync(list, `file '${second}'\n`.repeat(20));
      ffmpeg(["-f", "concat", "-safe", "0", "-i", list, "-c", "copy", video]);
    },
  });
  before(() => ({ bridge, browser } = suite));

  it("a video element seeks in a local file through byte ranges", async () => {
    const { page } = await openMainPage(browser, bridge);
    const address = `${bridge.origin}/asset/${encodeURIComponent(video)}`;
    const answers = [];
    page.on("response", (response) => {
      if (response.url() !== address) return;
      answers.push(
        response.request().allHeaders().then((headers) => ({
          range: headers.range ?? "",
          status: response.status(),
          contentRange: response.headers()["content-range"] ?? "",
        })),
      );
    });
    const played = await page.evaluate(seekAndPlay, address);
    const answered = await Promise.all(answers);
    assert.equal(played.error, undefined, played.error);
    assert.ok(Math.abs(played.duration - 20) < 0.1, `duration ${played.duration}`);
    assert.ok(Math.abs(played.landed - 15) < 0.05, `landed at ${played.landed}`);
    assert.ok(played.playing >= played.landed + 0.5 && played.playing < 20, `played to ${played.playing}`);

    const size = statSync(video).size;
    const ranged = answered.filter((request) => request.range !== "");
    assert.ok(ranged.length > 0, `the media element asked for byte ranges: ${JSON.stringify(answered)}`);
    for (const request of ranged) {
      const first = /^bytes=(\d+)-/.exec(request.range)?.[1];
      assert.equal(request.status, 206, JSON.stringify(request));
      assert.ok(request.contentRange.startsWith(`bytes ${first}-`) && request.contentRange.endsWith(`/${size}`), JSON.stringify(request));
    }
    assert.ok(ranged.some((request) => !request.range.startsWith("bytes=0-")), `the seek read from the middle: ${JSON.stringify(ranged)}`);
    await page.context().close();
  });
});
