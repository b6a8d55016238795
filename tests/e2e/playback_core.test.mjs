// From a page of the browser bridge, for a playback window, against the
// product's playback core: a local MP4 with two audio tracks is opened,
// played, switched to its second track, paused, played and closed; frames
// arrive as "PQELVFR1" bytes.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { before, describe, it } from "node:test";

import { bridgeSuite, pageInvoke } from "./harness.mjs";

function makeTwoTrackVideo(folder) {
  const file = join(folder, "两条音轨.mp4");
  const made = spawnSync("ffmpeg", [
    "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
    "-f", "lavfi", "-i", "testsrc=duration=6:size=320x240:rate=25",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=6",
    "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=6",
    "-map", "0:v", "-map", "1:a", "-map", "2:a",
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
    "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fra", "-shortest", file,
  ]);
  assert.equal(made.status, 0, String(made.stderr));
  return file;
}

async function until(read, accept, timeout = 10_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await read();
    if (accept(value)) return value;
    if (Date.now() > deadline) throw new Error(`gave up waiting; last value ${JSON.stringify(value)}`);
    await new Promise((wake) => setTimeout(wake, 100));
  }
}

// The binary frame command as the page's frame reader fetches it.
function pullFrameHeader(page, label) {
  return page.evaluate(async (label) => {
    const response = await fetch("/ipc/get_playback_core_video_frame_binary", {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Zoz-Label": label },
      body: "{}",
    });
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (bytes.length < 80) return null;
    const view = new DataView(bytes.buffer);
    return {
      outcome: response.headers.get("X-Zoz-Outcome"),
      magic: String.fromCharCode(...bytes.slice(0, 8)),
      width: view.getUint32(24, true),
      height: view.getUint32(28, true),
      format: view.getInt32(32, true),
      length: bytes.length,
    };
  }, label);
}

describe("playback core through the bridge", () => {
  let browser;
  const suite = bridgeSuite({ bridge: false });
  before(() => ({ browser } = suite));

  it("opens, plays, switches track, pauses, plays and closes a local file", async () => {
    const media = makeTwoTrackVideo(suite.home);
    const bridge = await suite.startBridge();
    try {
      const main = await browser.newPage();
      await main.goto(bridge.url);
      const opened = await pageInvoke(main, "open_playback_window", {
        media: { title: "两条音轨", src: `file://${media}`, kind: "视频", poster: "", source: "本地文件", path: media },
      });
      const label = opened.value.label;
      await bridge.windowOpened(label);
      // The window's own player page would open its media by itself; the
      // main page speaks for the window instead, with the window's label.
      const player = main;
      const call = async (command, args = {}) => {
        const answer = await pageInvoke(player, command, args, label);
        assert.equal(answer.outcome, "resolve", `${command}: ${JSON.stringify(answer.value)}`);
        return answer.value;
      };

      const status = await call("open_playback_core_media", { path: media });
      assert.equal(status.available, true);
      assert.equal(status.mediaPath, media);
      assert.equal(status.message, "ZoziveDed Core 已提交媒体打开请求");
      await until(() => call("get_playback_core_status"), (s) => s.state === "ready");
      await call("play_playback_core");
      const playing = await until(() => call("get_playback_core_status"), (s) => s.state === "playing");
      assert.ok(Math.abs(playing.duration - 6) < 0.2, `duration ${playing.duration}`);

      const info = await call("get_playback_core_media_info");
      assert.equal(info.audioTracks.length, 2);
      assert.deepEqual(info.audioTracks.map((t) => t.language), ["eng", "fra"]);
      const second = info.audioTracks[1].trackIndex;
      await call("select_playback_core_audio_track", { index: second });
      await until(() => call("get_playback_core_media_info"), (i) => i.audioSelectedIndex === second);

      const frame = await until(() => pullFrameHeader(player, label), (f) => f !== null);
      assert.deepEqual(
        { outcome: frame.outcome, magic: frame.magic, width: frame.width, height: frame.height, format: frame.format },
        { outcome: "resolve-bytes", magic: "PQELVFR1", width: 320, height: 240, format: 26 },
      );
      assert.equal(frame.length, 80 + 320 * 240 * 4);

      assert.equal((await call("pause_playback_core")).state, "paused");
      const frozen = (await call("get_playback_core_status")).currentTime;
      await new Promise((wake) => setTimeout(wake, 300));
      assert.ok(Math.abs((await call("get_playback_core_status")).currentTime - frozen) < 0.05);
      await call("play_playback_core");
      await until(() => call("get_playback_core_status"), (s) => s.currentTime > frozen + 0.2);

      const closed = await call("close_playback_core");
      assert.equal(closed.available, false);
      assert.equal(closed.message, "ZoziveDed Core 会话已释放");
      const after = await pageInvoke(player, "get_playback_core_media_info", {}, label);
      assert.equal(after.outcome, "reject");
      assert.equal(after.value.code, "playback_core_session_unavailable");
    } finally {
      await bridge.stop();
    }
  });
});
