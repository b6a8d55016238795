// Launching the program: the probe switch, and a second launch handing its
// arguments to the running instance.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import {
  bridgeBin,
  collectEvents,
  collected,
  desktopBin,
  launchBrowser,
  makeEnvironment,
  openBlankPage,
  pageInvoke,
  runProgram,
  startBridge,
} from "./harness.mjs";

const PREFIX = "ZOZIVEDED_AI_RUNTIME_CAPABILITY=";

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

describe("a second launch", () => {
  let bridge;
  let browser;
  before(async () => {
    bridge = await startBridge();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
  });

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

  it("records the first launch's own arguments without the program path", async () => {
    const first = await startBridge({ args: ["/media/x.mkv", "c|d"] });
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
