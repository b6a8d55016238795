// The set-up every browser suite makes (bridgeSuite, here through
// startSuite, which runs the same steps without test hooks): a step that
// fails ends what had started, and the end stops every bridge a test
// started, running `ended` once they are gone and before the doubles are.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { makeEnvironment, startSubtitlesDouble, startSuite } from "./harness.mjs";

// Whether a process of that id still runs.
const running = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// Whether a double still answers on its control address.
const answers = (double) => double.control("requests").then(() => true, () => false);

describe("the set-up of a browser suite", () => {
  it("ends the browser, the bridge and the doubles when a later step fails", async () => {
    let seen;
    const failure = new Error("the sign-in failed");
    await assert.rejects(
      startSuite({
        doubles: { subtitles: startSubtitlesDouble },
        env: { ZOZ_SUITE_MARK: "1" },
        started: (suite) => {
          seen = { ...suite, pid: suite.bridge.pid };
          throw failure;
        },
      }),
      (error) => error === failure,
    );
    assert.equal(seen.environment.env.ZOZ_SUITE_MARK, "1");
    assert.equal(seen.environment.env.ZOZIVEDED_OPENSUBTITLES_BASE, seen.subtitles.environment.ZOZIVEDED_OPENSUBTITLES_BASE);
    assert.equal(seen.browser.isConnected(), false);
    assert.equal(running(seen.pid), false);
    assert.equal(await answers(seen.subtitles), false);
  });

  it("ends every bridge a test left running, killed or restarted, before `ended` and the doubles", async () => {
    const order = [];
    let pids = [];
    const suite = await startSuite({
      doubles: { subtitles: startSubtitlesDouble },
      browser: false,
      ended: async (suite) => {
        order.push({ bridges: pids.map(running), double: await answers(suite.subtitles) });
      },
    });
    try {
      const first = suite.bridge;
      const restarted = await suite.restartBridge();
      assert.equal(suite.bridge, restarted);
      assert.equal(restarted.environment.home, suite.home);
      // Others on data folders of their own: on the suite's, a second
      // start would hand over to the running one and end.
      const other = await suite.startBridge({ environment: makeEnvironment(), env: { ZOZ_SUITE_MARK: "other" } });
      assert.equal(other.environment.env.ZOZ_SUITE_MARK, "other");
      assert.notEqual(other.environment.home, suite.home);
      const killed = await suite.startBridge({ environment: makeEnvironment() });
      await killed.kill();
      pids = [first.pid, restarted.pid, other.pid, killed.pid];
      // The replaced one was stopped by restartBridge.
      assert.deepEqual(pids.map(running), [false, true, true, false]);
    } finally {
      await suite.stop();
    }
    assert.deepEqual(order, [{ bridges: [false, false, false, false], double: true }]);
    assert.equal(await answers(suite.subtitles), false);
  });
});
