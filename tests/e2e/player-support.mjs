// What the player's browser tests share: the set-up of a suite (a
// PulseAudio daemon with a null sink for the program's sound, so the core
// really renders audio and the spectrum moves; the bridge; Chromium), media
// made by the ffmpeg tool, the playback window's page, and a reader of the
// seconds counter that testsrc draws into every picture.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";

import { serviceOk, startCloudDouble } from "./cloud-double.mjs";
import { HANG_MS, bridgeSuite, openBlankPage, pageInvoke } from "./harness.mjs";

export { audioEnvironment } from "./harness.mjs";

export function ffmpeg(args) {
  const run = spawnSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-nostdin", "-y", ...args], {
    maxBuffer: 64 * 1024 * 1024,
  });
  assert.equal(run.status, 0, `ffmpeg failed: ${run.stderr}`);
  return run.stdout;
}

// The set-up of a player suite (bridgeSuite with sound): an environment
// whose sound goes to a PulseAudio daemon of its own, the media `prepare`
// makes in its home folder (given the suite too, with its doubles), the
// bridge on it and Chromium; `options` are bridgeSuite's (doubles, a bridge
// beside a fake core, say). The suite's `bridge` and `browser` are there
// once its tests run.
export function playerSuite(prepare = (_home, _suite) => {}, options = {}) {
  return bridgeSuite({ ...options, audio: true, prepare: (suite) => prepare(suite.home, suite) });
}

// The set-up of a suite that plays cloud media, made before its tests and
// ended after them: the cloud double with a profile and the lease its media
// host asks for (a secret: it must never be printed), a PulseAudio daemon
// for the program's sound, what `prepare(suite)` scripts on the double and
// makes in the home folder, the bridge on both environments, Chromium and,
// unless `signIn` is false, the program signed in through the double's QR
// flow. The suite's members are there once its tests run; after them, the
// run fails if any secret of the double's journal is in the bridge's output.
export function cloudPlayerSuite(prepare = async (_suite) => {}, { signIn = true } = {}) {
  const suite = bridgeSuite({
    doubles: { cloud: startCloudDouble },
    audio: true,
    prepare: async (suite) => {
      await suite.cloud.control("remember-secret", { secret: suite.lease });
      await suite.cloud.control("profile", { user_id: 20240101, user_name: "云端测试用户" });
      await prepare(suite);
    },
    started: async (suite) => {
      if (!signIn) return;
      const page = await suite.browser.newPage();
      await openBlankPage(page, suite.bridge.url);
      assert.equal((await pageInvoke(page, "begin_qel_login", { forceRefresh: true })).value.state, "authorizing");
      await suite.cloud.control("qr-status", { status: 2 });
      assert.equal((await pageInvoke(page, "poll_qel_login")).value.state, "signedIn");
      await page.close();
    },
    // Once the bridge has ended (all it printed is in), nothing the double
    // issued or was given as a secret may be in what it printed.
    ended: async (suite) => {
      const secrets = await suite.cloud.control("secrets");
      assert.ok(secrets.includes(suite.lease), "the double's secret journal lacks the media lease");
      const printed = [suite.bridge.stderr(), ...suite.bridge.windows.map((window) => JSON.stringify(window))].join("\n");
      for (const secret of secrets) assert.ok(!printed.includes(secret), "a secret of the double reached the bridge's output");
      assert.ok(!printed.includes("qelsecret-"), "a part of a secret reached the bridge's output");
    },
  });
  return Object.assign(suite, {
    lease: `qelsecret-lease-${process.pid}`,
    // An address of the double's media host, valid for a day.
    address: (path) => `http://localhost:${suite.cloud.port}${path}?t=${Math.floor(Date.now() / 1000) + 86400}`,
    // The open API's play answer naming `sources` ({path, definition,
    // width, height, title}) of the media host, each fetched with the lease.
    playAnswer: (sources, headers = {}) =>
      serviceOk({
        video_url: sources.map(({ path, ...source }) => ({
          url: suite.address(path),
          ...source,
          headers: { "X-Qel-Lease": suite.lease, ...headers },
        })),
      }),
    // Serves `file` at `path` of the media host to requests with the lease.
    serve: (path, file) =>
      suite.cloud.control("media/serve", { path, file, requiredHeaders: { "X-Qel-Lease": suite.lease }, contentType: "video/mp4" }),
  });
}

// An SRT file with one cue every `every` seconds for `seconds` seconds, the
// nth reading `${label} ${n}`.
export function writeCues(path, seconds, every = 2, label = "字幕") {
  const stamp = (value) => {
    const whole = Math.floor(value);
    const pad = (n, width = 2) => String(n).padStart(width, "0");
    return `${pad(Math.floor(whole / 3600))}:${pad(Math.floor(whole / 60) % 60)}:${pad(whole % 60)},${pad(Math.round((value - whole) * 1000), 3)}`;
  };
  const cues = [];
  for (let start = 0, n = 1; start < seconds; start += every, n += 1) {
    cues.push(`${n}\n${stamp(start)} --> ${stamp(Math.min(seconds, start + every - 0.05))}\n${label} ${n}\n`);
  }
  writeFileSync(path, cues.join("\n"));
  return path;
}

export const VIDEO_SIZE = { width: 320, height: 240 };

// A testsrc video with a tone and, when asked, an embedded subtitle track.
export function makeVideo(path, seconds, { subtitle } = {}) {
  mkdirSync(dirname(path), { recursive: true });
  const inputs = [
    "-f", "lavfi", "-i", `testsrc=duration=${seconds}:size=${VIDEO_SIZE.width}x${VIDEO_SIZE.height}:rate=25`,
    "-f", "lavfi", "-i", `sine=frequency=440:sample_rate=48000:duration=${seconds}`,
  ];
  const maps = ["-map", "0:v", "-map", "1:a"];
  if (subtitle) {
    inputs.push("-i", subtitle);
    maps.push("-map", "2:s", "-c:s", "mov_text");
  }
  ffmpeg([...inputs, ...maps, "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-t", String(seconds), path]);
  return path;
}

// Music with beats and a swelling bass, so that its spectrum moves.
export function makeMusic(path, seconds) {
  mkdirSync(dirname(path), { recursive: true });
  const expression =
    "0.55*sin(2*PI*90*t)*(0.5+0.5*sin(2*PI*1.7*t))+0.35*sin(2*PI*1200*t)*lt(mod(t\\,0.5)\\,0.08)+0.15*sin(2*PI*440*t)";
  ffmpeg(["-f", "lavfi", "-i", `aevalsrc='${expression}':s=44100:d=${seconds}`, "-c:a", "libmp3lame", "-q:a", "4", path]);
  return path;
}

export const localMedia = (path, kind = "视频", extra = {}) => ({
  title: path.split("/").pop(),
  src: `file://${path}`,
  kind,
  poster: "",
  source: "本地文件",
  path,
  ...extra,
});

// Opens a playback window for `media` from the main page and loads its page.
export async function openPlayer(browser, bridge, media, { viewport = { width: 1280, height: 760 }, storage = {} } = {}) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  const main = await context.newPage();
  await main.goto(bridge.url);
  const opened = await pageInvoke(main, "open_playback_window", { media });
  assert.equal(opened.outcome, "resolve", JSON.stringify(opened.value));
  const label = opened.value.label;
  const announced = await bridge.windowOpened(label);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  if (Object.keys(storage).length > 0) {
    await page.addInitScript((entries) => {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, JSON.stringify(value));
    }, storage);
  }
  await page.goto(announced.url);
  await page.locator(".player-screen").waitFor();
  await main.close();
  return {
    page,
    label,
    errors,
    context,
    call: windowCaller(page, label),
  };
}

// Calls commands from `page` in the name of the window `label`; each must
// resolve, and its value is the answer.
export function windowCaller(page, label) {
  return async (command, args = {}) => {
    const answer = await pageInvoke(page, command, args, label);
    assert.equal(answer.outcome, "resolve", `${command}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  };
}

// Reads until `accept` takes the value. The time given is how long the
// step takes on a quiet machine at most; the wait itself only ends a hang,
// so it lasts at least `HANG_MS`.
export async function until(read, accept, timeout = 15_000, what = "the expected state") {
  const deadline = Date.now() + Math.max(timeout, HANG_MS);
  let last;
  for (;;) {
    last = await read();
    if (accept(last)) return last;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}; last value ${JSON.stringify(last)}`);
    await new Promise((wake) => setTimeout(wake, 100));
  }
}

// The seeks a page asks the core for, each with when it was asked.
export function watchSeeks(page) {
  const seeks = [];
  page.on("request", (request) => {
    if (request.url().endsWith("/ipc/seek_playback_core")) seeks.push({ position: request.postDataJSON().position, at: Date.now() });
  });
  return seeks;
}

// A seek made while the medium plays: the page asked for `target` (among
// the seeks after the first `mark`), and the core holds no seek and is at
// the target or has played on from it since the request (a busy machine
// polls late, and a window of a second and a half around the target is
// gone by then). `accept` adds what the status must show besides.
export async function seekedWhilePlaying(status, seeks, mark, target, what, accept = () => true) {
  const asked = await until(
    () => Promise.resolve(seeks.slice(mark).find((seek) => Math.abs(seek.position - target) < 1.5)),
    Boolean,
    10_000,
    `${what}: the seek asked`,
  );
  return until(
    status,
    (s) =>
      accept(s) &&
      !s.projection.diagnostics.seekRequestPending &&
      s.currentTime > target - 1.5 &&
      s.currentTime < target + 1.5 + (Date.now() - asked.at) / 1000,
    10_000,
    what,
  );
}

// ---- the seconds counter of testsrc ----

// Reference pictures of each second (taken half a second in) as grey
// levels, and the pixels where the counter changes between them.
export function counterReader(path, seconds) {
  const { width, height } = VIDEO_SIZE;
  const raw = ffmpeg(["-ss", "0.5", "-i", path, "-map", "0:v:0", "-vf", "fps=1", "-frames:v", String(seconds), "-f", "rawvideo", "-pix_fmt", "gray", "-"]);
  const size = width * height;
  const references = [];
  for (let offset = 0; offset + size <= raw.length; offset += size) references.push(raw.subarray(offset, offset + size));
  // The counter sits in the upper part; the colour band below it scrolls.
  const limit = Math.floor(height * 0.7) * width;
  const mask = [];
  for (let i = 0; i < limit; i += 1) {
    let low = 255;
    let high = 0;
    for (const reference of references) {
      low = Math.min(low, reference[i]);
      high = Math.max(high, reference[i]);
    }
    if (high - low > 60) mask.push(i);
  }
  assert.ok(mask.length > 100, "the counter's pixels were not found");
  return {
    // The second a grey picture of the canvas shows.
    secondOf(grey) {
      let best = -1;
      let bestDistance = Infinity;
      references.forEach((reference, second) => {
        let distance = 0;
        for (const i of mask) distance += Math.abs(reference[i] - grey[i]);
        if (distance < bestDistance) {
          bestDistance = distance;
          best = second;
        }
      });
      return best;
    },
  };
}

// The player canvas as grey levels in the video's own range (16..235).
export async function canvasGrey(page) {
  const encoded = await page.evaluate(() => {
    const canvas = document.querySelector("canvas.player-core-canvas");
    if (!canvas || canvas.width < 2) return null;
    const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
    const grey = new Uint8Array(canvas.width * canvas.height);
    for (let i = 0; i < grey.length; i += 1) {
      const luma = 0.299 * data[i * 4] + 0.587 * data[i * 4 + 1] + 0.114 * data[i * 4 + 2];
      grey[i] = Math.round(16 + (luma * 219) / 255);
    }
    let text = "";
    for (let i = 0; i < grey.length; i += 1) text += String.fromCharCode(grey[i]);
    return { width: canvas.width, height: canvas.height, data: btoa(text) };
  });
  if (!encoded) return null;
  assert.deepEqual({ width: encoded.width, height: encoded.height }, VIDEO_SIZE);
  return Buffer.from(encoded.data, "base64");
}
