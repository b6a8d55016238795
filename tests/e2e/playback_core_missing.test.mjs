// A bridge whose playback core is missing answers the page with the core's
// error object and goes on serving.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { before, describe, it } from "node:test";

import { bridgeBin, bridgeSuite, pageInvoke } from "./harness.mjs";

// The bridge alone in a folder of its own, with no core beside it.
const root = process.env.ZOZ_TEST_ROOT ?? tmpdir();
mkdirSync(root, { recursive: true });
const lonely = join(mkdtempSync(join(root, "e2e-no-core-")), "zoziveded-bridge");
copyFileSync(bridgeBin, lonely);

describe("a bridge without its playback core", () => {
  let browser;
  const suite = bridgeSuite({ bridge: false });
  before(() => ({ browser } = suite));

  it("answers the page with playback_core_unavailable and keeps serving", async () => {
    const bridge = await suite.startBridge({ program: lonely });
    try {
      const page = await browser.newPage();
      await page.goto(bridge.url);
      const failed = await pageInvoke(page, "open_playback_core_media", { path: "/media/film.mp4" });
      assert.equal(failed.status, 422);
      assert.deepEqual(failed.value, {
        code: "playback_core_unavailable",
        message: "ZoziveDed Core 未找到或未通过完整性验证",
        retryable: false,
      });
      const status = await pageInvoke(page, "get_playback_core_status");
      assert.equal(status.outcome, "resolve");
      assert.equal(status.value.state, "unavailable");
      assert.equal((await pageInvoke(page, "greet", { name: "还在" })).outcome, "resolve");
    } finally {
      await bridge.stop();
    }
  });
});
