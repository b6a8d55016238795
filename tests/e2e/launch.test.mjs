// Launching the program: the probe switch, what a start writes on standard
// output, and a second launch handing its arguments to the running instance.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, utimesSync, writeFileSync } from "node:fs";
import { Agent, request } from "node:http";
import { connect } from "node:net";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { createInterface } from "node:readline";
import { before, describe, it } from "node:test";

import {
  HANG_MS,
  bridgeBin,
  bridgeSuite,
  collectEvents,
  collected,
  desktopBin,
  makeEnvironment,
  openBlankPage,
  pageInvoke,
  runProgram,
} from "./harness.mjs";
import { openMainPage, sendWindowEvent } from "./views-support.mjs";

const PREFIX = "ZOZIVEDED_AI_RUNTIME_CAPABILITY=";

// A command called over plain HTTP on a kept-alive connection; resolves
// with the JSON answer.
function callBridge(bridge, agent, command, args = {}) {
  return new Promise((resolve, reject) => {
    const body = JSON.stringify(args);
    const call = request(
      {
        host: "127.0.0.1",
        port: bridge.port,
        path: `/ipc/${encodeURIComponent(command)}`,
        method: "POST",
        agent,
        headers: { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body), "X-Zoz-Token": bridge.token },
      },
      (response) => {
        let text = "";
        response.on("data", (d) => (text += d));
        response.on("end", () => resolve(JSON.parse(text)));
      },
    );
    call.on("error", reject);
    call.end(body);
  });
}

// Whether the page shows the alert `text` (or showed it already, in
// `alerts`) within `timeout`.
function alertShown(page, alerts, text, timeout = HANG_MS) {
  if (alerts.includes(text)) return Promise.resolve(true);
  return page.waitForEvent("dialog", { predicate: (dialog) => dialog.message() === text, timeout }).then(
    () => true,
    () => false,
  );
}

// A page hears refusals once its event stream is open, a moment after it
// shows; a refusal sent before that reaches nobody. A probe refusal, sent
// again each second until the page shows it, proves that it listens.
const PROBE = "（探测）";
async function hearsRefusals(page, alerts) {
  const deadline = Date.now() + HANG_MS;
  while (Date.now() < deadline) {
    await sendWindowEvent(page, "main", "zoziveded:open-arguments-refused", { inputs: [], message: PROBE });
    if (await alertShown(page, alerts, PROBE, 1000)) return;
  }
  assert.fail("the page never showed a refusal sent to it");
}

function connectUnix(path) {
  return new Promise((resolve, reject) => {
    const socket = connect({ path });
    socket.once("connect", () => resolve(socket));
    socket.once("error", reject);
  });
}

describe("the probe switch", () => {
  for (const [name, bin] of [
    ["desktop executable", desktopBin],
    ["bridge executable", bridgeBin],
  ]) {
    it(`${name}: one line on standard output, exit 0, no window`, async () => {
      const { env } = makeEnvironment();
      const result = await runProgram(bin, ["/media/a.mkv", "--probe-ai-runtime"], env);
      assert.equal(result.code, 0, result.stderr);
      const lines = result.stdout.split("\n");
      assert.equal(lines.length, 2, result.stdout);
      assert.equal(lines[1], "");
      assert.ok(lines[0].startsWith(`${PREFIX}{`), lines[0]);
      const capability = JSON.parse(lines[0].slice(PREFIX.length));
      assert.deepEqual(Object.keys(capability), [
        "available",
        "ffmpegAvailable",
        "videocaptionerAvailable",
        "llmConfigured",
        "llmProvider",
        "llmModel",
        "llmThreadNum",
        "message",
      ]);
    });
  }

  it("reports tools named by the variables", async () => {
    const environment = makeEnvironment();
    const tools = join(environment.home, "tools");
    mkdirSync(tools);
    for (const tool of ["ff", "vc"]) {
      writeFileSync(join(tools, tool), "#!/bin/sh\n");
      chmodSync(join(tools, tool), 0o755);
    }
    const env = {
      ...environment.env,
      PATH: "/nonexistent",
      ZOZIVEDED_FFMPEG_BIN: join(tools, "ff"),
      ZOZIVEDED_VIDEOCAPTIONER_BIN: join(tools, "vc"),
      ZOZIVEDED_TRANSLATION_API_KEY: "k",
    };
    const result = await runProgram(bridgeBin, ["--probe-ai-runtime"], env);
    const capability = JSON.parse(result.stdout.trim().slice(PREFIX.length));
    assert.equal(capability.available, true);
    assert.equal(capability.llmConfigured, true);
    assert.equal(capability.message, "AI 字幕组件已就绪");
  });
});

describe("standard output of a start", () => {
  it("holds the bridge's address line first, with the start-up sweep's report on standard error", async () => {
    const environment = makeEnvironment();
    const area = join(environment.home, "roaming", "com.zoziveded.desktop", "cache", "ai-subtitles");
    mkdirSync(area, { recursive: true });
    const stale = join(area, "old-window.wav");
    writeFileSync(stale, "x".repeat(100));
    const twoDaysAgo = new Date(Date.now() - 2 * 24 * 3600 * 1000);
    utimesSync(stale, twoDaysAgo, twoDaysAgo);
    const child = spawn(bridgeBin, [], { env: environment.env, stdio: ["ignore", "pipe", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (d) => (stderr += d));
    const stopped = new Promise((resolve) => child.on("exit", resolve));
    const first = await new Promise((resolve, reject) => {
      child.on("exit", (code) => reject(new Error(`the bridge ended with ${code}: ${stderr}`)));
      createInterface({ input: child.stdout }).once("line", resolve);
    });
    child.kill("SIGTERM");
    await stopped;
    assert.ok(first.startsWith("ZOZIVEDED_BRIDGE_URL=http://127.0.0.1:"), first);
    assert.ok(stderr.includes("AI 字幕临时缓存启动清理完成: 删除 1 项，共 100 字节\n"), stderr);
    assert.equal(existsSync(stale), false);
  });
});

describe("a second launch", () => {
  let bridge;
  let browser;
  const suite = bridgeSuite();
  before(() => ({ bridge, browser } = suite));
  // A first launch of its own, on data folders of its own.
  const firstLaunch = (options) => suite.startBridge({ environment: makeEnvironment(), ...options });

  it("hands both paths, one with '|', to the running instance, which announces them", async () => {
    const page = await browser.newPage();
    await openBlankPage(page, bridge.url);
    assert.deepEqual((await pageInvoke(page, "take_open_arguments")).value, []);
    await collectEvents(page, "zoziveded:open-arguments");

    const second = await runProgram(desktopBin, ["/media/片 one.mkv", "/media/a|b.mp4"], bridge.environment.env);
    assert.equal(second.code, 0, second.stderr);
    assert.equal(second.stdout, "");
    const expected = [desktopBin, "/media/片 one.mkv", "/media/a|b.mp4"];
    assert.deepEqual(await collected(page, "zoziveded:open-arguments"), [expected]);

    // A probe launch is handed over like any other and prints nothing.
    const probe = await runProgram(bridgeBin, ["--probe-ai-runtime"], bridge.environment.env);
    assert.equal(probe.code, 0);
    assert.equal(probe.stdout, "");
    await collected(page, "zoziveded:open-arguments", 2);

    assert.deepEqual((await pageInvoke(page, "take_open_arguments")).value, [
      ...expected,
      bridgeBin,
      "--probe-ai-runtime",
    ]);
    assert.deepEqual((await pageInvoke(page, "take_open_arguments")).value, []);
    await page.close();
  });

  it("hands over while idle and trickling peers hold the socket, the main loop staying free", async () => {
    // The running instance records its socket in the data folder's lock: in
    // the runtime folder, or in its private temporary folder where the
    // runtime folder's path is too long for a socket address.
    const lock = join(bridge.environment.env.APPDATA, "com.zoziveded.desktop", "single-instance.lock");
    const socketPath = readFileSync(lock, "utf8").trimEnd();
    const privateFolder = join(bridge.environment.env.TMPDIR || "/tmp", `zoziveded-${process.getuid()}`);
    assert.ok(
      socketPath.startsWith(`${bridge.environment.env.XDG_RUNTIME_DIR}/`) || socketPath.startsWith(`${privateFolder}/`),
      socketPath,
    );
    assert.ok(Buffer.byteLength(socketPath) < 108, socketPath);
    const idle = [];
    for (let i = 0; i < 100; i++) {
      const socket = await connectUnix(socketPath);
      socket.on("error", () => {});
      idle.push(socket);
    }
    const trickler = await connectUnix(socketPath);
    trickler.on("error", () => {});
    const agent = new Agent({ keepAlive: true, maxSockets: 1 });
    // The connection and the client's own first-call costs, before timing.
    await callBridge(bridge, agent, "greet", { name: "x" });
    // One byte of a frame at a time; a greet after each one.
    let wake;
    let sent = 0;
    const timer = setInterval(() => {
      trickler.write("Z");
      sent += 1;
      wake?.();
    }, 120);
    try {
      const times = [];
      while (sent < 12) {
        const before = sent;
        await new Promise((resolve) => {
          wake = resolve;
          if (sent > before) resolve();
        });
        const start = performance.now();
        assert.equal(await callBridge(bridge, agent, "greet", { name: "x" }), "Hello, x! You've been greeted from C++!");
        times.push(performance.now() - start);
      }
      // A main loop held by the trickling peer would answer only once the
      // listener gave up on its frame (3 s); a busy machine slows every
      // answer a little but keeps each well within a second.
      assert.ok(Math.max(...times) < 1000, `greet took ${times.map((t) => t.toFixed(1)).join(", ")} ms`);

      const second = await runProgram(desktopBin, ["/media/after idle peers.mkv"], bridge.environment.env);
      assert.equal(second.code, 0, second.stderr);
      assert.deepEqual(await callBridge(bridge, agent, "take_open_arguments"), [desktopBin, "/media/after idle peers.mkv"]);
    } finally {
      clearInterval(timer);
      agent.destroy();
      trickler.destroy();
      idle.forEach((socket) => socket.destroy());
    }
  });

  it("names an argument that is no text on the page instead of opening another path", async () => {
    const { page, alerts } = await openMainPage(browser, bridge);
    await hearsRefusals(page, alerts);
    // A file name in Latin-1 bytes, as an older system would write it.
    const second = await runProgram(
      "/bin/sh",
      ["-c", 'exec "$0" "$(printf "/media/caf\\351.mkv")"', desktopBin],
      bridge.environment.env,
    );
    assert.equal(second.code, 0, second.stderr);
    const expected = "无法打开“/media/caf\\xE9.mkv”：它的名称不是有效的 UTF-8 文本，已忽略。";
    await alertShown(page, alerts, expected);
    assert.deepEqual(alerts.filter((text) => text !== PROBE), [expected]);
    await page.context().close();
  });

  it("names the first launch's own argument that is no text on the page that takes the arguments", async () => {
    const first = await firstLaunch({
      program: "/bin/sh",
      args: ["-c", 'exec "$0" "$(printf "/media/caf\\351.mkv")"', bridgeBin],
    });
    try {
      const { page, alerts } = await openMainPage(browser, first);
      const expected = "无法打开“/media/caf\\xE9.mkv”：它的名称不是有效的 UTF-8 文本，已忽略。";
      await alertShown(page, alerts, expected);
      assert.deepEqual(alerts, [expected]);
      assert.deepEqual((await pageInvoke(page, "take_open_arguments")).value, []);
      await page.context().close();
    } finally {
      await first.stop();
    }
  });

  it("records the first launch's own arguments without the program path", async () => {
    const first = await firstLaunch({ args: ["/media/x.mkv", "c|d"] });
    try {
      const page = await browser.newPage();
      await openBlankPage(page, first.url);
      assert.deepEqual((await pageInvoke(page, "take_open_arguments")).value, ["/media/x.mkv", "c|d"]);
      await page.close();
    } finally {
      await first.stop();
    }
  });
});
