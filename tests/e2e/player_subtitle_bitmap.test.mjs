// A bitmap subtitle cue in the player: the bridge plays on the fake playback
// core (tests/e2e/fake_core_control.cpp), whose medium has one bitmap
// subtitle track; once the page has chosen it, the core delivers a bitmap
// event and the page draws that picture over the video at the event's
// place and size, fitted as the picture is, with the event's own pixels.
// Hiding the cues removes it, showing them brings it back, and the core's
// clearing event ends it.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, mkdtempSync } from "node:fs";
import { createConnection } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";

import { bridgeBin } from "./harness.mjs";
import { localMedia, makeVideo, openPlayer, playerSuite, until } from "./player-support.mjs";
import { shoot } from "./views-support.mjs";

// A copy of the bridge with the fake core beside it as its playback core,
// which listens for its commands where ZOZ_FAKE_CORE_CONTROL says.
const root = process.env.ZOZ_TEST_ROOT ?? tmpdir();
mkdirSync(root, { recursive: true });
const folder = mkdtempSync(join(root, "e2e-fake-core-"));
const fakeCoreBridge = join(folder, "zoziveded-bridge");
copyFileSync(bridgeBin, fakeCoreBridge);
copyFileSync(process.env.ZOZ_FAKE_CORE_BIN, join(folder, "dodUvurirIziDaro.so"));
const control = join(folder, "core.sock");

// One command to the fake core; resolves with its reply line.
function core(line) {
  return new Promise((resolve, reject) => {
    const socket = createConnection(control);
    let reply = "";
    socket.setEncoding("utf8");
    socket.on("connect", () => socket.write(`${line}\n`));
    socket.on("data", (data) => {
      reply += data;
      if (reply.includes("\n")) {
        socket.end();
        resolve(reply.trim());
      }
    });
    socket.on("error", reject);
  });
}

// The cue: a 320 x 48 picture at (160, 180) of the 640 x 360 video, red on
// its left half and blue on its right.
const VIDEO = { width: 640, height: 360 };
const CUE = { x: 160, y: 180, width: 320, height: 48 };
const LEFT = [230, 40, 40, 255];
const RIGHT = [40, 90, 230, 255];
const hex = (rgba) => rgba.map((v) => v.toString(16).padStart(2, "0")).join("");
const BITMAP_EVENT = `bitmap ${CUE.x} ${CUE.y} ${CUE.width} ${CUE.height} ${VIDEO.width} ${VIDEO.height} ${hex(LEFT)} ${hex(RIGHT)}`;

// RGBA of the points (fractions of the picture) of a PNG, read in the page.
function pngPixels(page, base64, points) {
  return page.evaluate(
    async ({ base64, points }) => {
      const image = new Image();
      image.src = `data:image/png;base64,${base64}`;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext("2d");
      context.drawImage(image, 0, 0);
      return points.map(([fx, fy]) =>
        Array.from(context.getImageData(Math.floor(fx * canvas.width), Math.floor(fy * canvas.height), 1, 1).data),
      );
    },
    { base64, points },
  );
}

const near = (actual, expected, tolerance) => actual.every((value, k) => Math.abs(value - expected[k]) <= tolerance);

describe("the player's bitmap subtitle cue", () => {
  let video;
  const suite = playerSuite(
    (home) => {
      video = makeVideo(join(home, "影片", "蓝光字幕.mp4"), 2);
    },
    { bridge: { program: fakeCoreBridge }, env: { ZOZ_FAKE_CORE_CONTROL: control } },
  );

  it("draws the fake core's bitmap event at its place and size over the picture", async () => {
    const player = await openPlayer(suite.browser, suite.bridge, localMedia(video));
    const { page, call } = player;
    await until(() => call("get_playback_core_status"), (s) => s.state === "playing" && s.currentTime > 0.5, 20_000, "playing");
    const canvas = page.locator("canvas.player-core-canvas.is-ready");
    await canvas.waitFor();

    // The bitmap track, chosen in the subtitle view and confirmed by the core.
    await page.keyboard.press("KeyZ");
    const panel = page.locator(".player-adjust-panel");
    const track = panel.getByRole("radiogroup", { name: "内嵌轨道" }).getByRole("radio");
    await until(() => track.allInnerTexts(), (texts) => texts.length === 1, 10_000, "the bitmap track");
    assert.equal(await track.innerText(), "1. PGS 中文 · 图像字幕");
    await track.click();
    await until(() => track.getAttribute("aria-checked"), (checked) => checked === "true", 10_000, "the confirmed choice");
    assert.equal((await call("get_playback_core_media_info")).subtitleSelectedIndex, 0);
    await page.keyboard.press("KeyZ");
    await panel.waitFor({ state: "hidden" });

    // No picture cue before the core delivered one.
    const drawing = page.locator("svg.player-bitmap-subtitle");
    assert.equal(await drawing.count(), 0);
    assert.match(await core(BITMAP_EVENT), /^ok \d+$/);
    await drawing.waitFor();
    assert.equal(await drawing.getAttribute("role"), "img");
    assert.equal(await drawing.getAttribute("aria-label"), "蓝光位图字幕");
    assert.equal(await drawing.getAttribute("viewBox"), `0 0 ${VIDEO.width} ${VIDEO.height}`);
    const image = drawing.locator("image");
    const placed = await image.evaluate((node) => ({
      x: node.getAttribute("x"),
      y: node.getAttribute("y"),
      width: node.getAttribute("width"),
      height: node.getAttribute("height"),
      href: node.getAttribute("href"),
    }));
    assert.deepEqual(
      { x: placed.x, y: placed.y, width: placed.width, height: placed.height },
      { x: String(CUE.x), y: String(CUE.y), width: String(CUE.width), height: String(CUE.height) },
    );
    assert.match(placed.href, /^data:image\/png;base64,/);
    // The picture the core gave, pixel for pixel.
    const sent = await pngPixels(page, placed.href.slice("data:image/png;base64,".length), [
      [0, 0],
      [0.49, 0.5],
      [0.51, 0.5],
      [0.999, 0.999],
    ]);
    assert.deepEqual(sent, [LEFT, LEFT, RIGHT, RIGHT]);

    // On the screen it covers the part of the picture the event names: the
    // video is drawn fitted into the canvas's box, and so is the cue.
    const geometry = await page.evaluate(() => {
      const canvasNode = document.querySelector("canvas.player-core-canvas");
      const box = canvasNode.getBoundingClientRect();
      const drawn = document.querySelector("svg.player-bitmap-subtitle image").getBoundingClientRect();
      return {
        frame: { width: canvasNode.width, height: canvasNode.height },
        box: { x: box.x, y: box.y, width: box.width, height: box.height },
        drawn: { x: drawn.x, y: drawn.y, width: drawn.width, height: drawn.height },
      };
    });
    assert.deepEqual(geometry.frame, VIDEO, "the core's frames fill the canvas");
    const scale = Math.min(geometry.box.width / VIDEO.width, geometry.box.height / VIDEO.height);
    const left = geometry.box.x + (geometry.box.width - VIDEO.width * scale) / 2;
    const top = geometry.box.y + (geometry.box.height - VIDEO.height * scale) / 2;
    const expected = { x: left + CUE.x * scale, y: top + CUE.y * scale, width: CUE.width * scale, height: CUE.height * scale };
    for (const side of ["x", "y", "width", "height"]) {
      assert.ok(Math.abs(geometry.drawn[side] - expected[side]) <= 1, `${side}: ${JSON.stringify(geometry)} vs ${JSON.stringify(expected)}`);
    }
    assert.ok(scale > 1, "the cue is drawn larger than the video's own pixels");

    // What the screen shows there: red on the left half, blue on the right.
    const onScreen = (await page.screenshot({ clip: expected })).toString("base64");
    const seen = await pngPixels(page, onScreen, [
      [0.1, 0.2],
      [0.4, 0.8],
      [0.6, 0.2],
      [0.9, 0.8],
    ]);
    assert.ok(near(seen[0], LEFT, 12) && near(seen[1], LEFT, 12), `left half ${JSON.stringify(seen)}`);
    assert.ok(near(seen[2], RIGHT, 12) && near(seen[3], RIGHT, 12), `right half ${JSON.stringify(seen)}`);
    await shoot(page, "player-subtitle-bitmap");

    // "C" hides the cues and shows them again; the core's clearing event
    // ends the cue.
    await page.keyboard.press("KeyC");
    await drawing.waitFor({ state: "detached" });
    await page.keyboard.press("KeyC");
    await drawing.waitFor();
    assert.match(await core("clear"), /^ok \d+$/);
    await drawing.waitFor({ state: "detached" });
    assert.deepEqual(player.errors, []);
    await player.context.close();
  });
});
