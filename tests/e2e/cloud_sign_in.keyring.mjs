// Cloud sign-in from the page, through the bridge, against the cloud double
// program and a real Secret Service (this file runs inside
// tests/platform/run_in_keyring_session.sh).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { before, describe, it } from "node:test";

import { startCloudDouble } from "./cloud-double.mjs";
import { bridgeSuite, pageInvoke } from "./harness.mjs";

const artifacts = process.env.ZOZ_TEST_ARTIFACTS ?? ".";
const REFRESH = "/passport/open/refreshToken";

// The test program tests/cloudqel/cloud_peer.cpp: it asks for an access
// token once at each line sent to it and prints one line per answer.
function startPeer(env) {
  const child = spawn(process.env.ZOZ_CLOUD_PEER_BIN, [], { env, stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    if (waiters.length > 0) waiters.shift()(line);
    else lines.push(line);
  });
  return {
    line: () => (lines.length > 0 ? Promise.resolve(lines.shift()) : new Promise((wake) => waiters.push(wake))),
    send: () => child.stdin.write("go\n"),
    exited: new Promise((resolve) => child.on("exit", resolve)),
  };
}

describe("cloud sign-in through the bridge", () => {
  let cloud;
  let browser;
  let environment;
  const outputs = [];

  async function open(env = environment) {
    const bridge = await suite.startBridge({ environment: env });
    const page = await browser.newPage({ viewport: { width: 1280, height: 780 } });
    page.on("console", (message) => outputs.push(message.text()));
    await page.goto(bridge.url);
    await page.waitForSelector(".account-chip");
    return { bridge, page };
  }

  async function close({ bridge, page }) {
    await page.close();
    outputs.push(bridge.output());
    await bridge.stop();
  }

  const chipText = (page) => page.locator(".account-chip").textContent();

  // Each test starts its bridges (and restarts them) on the suite's data
  // folders.
  const suite = bridgeSuite({
    doubles: { cloud: startCloudDouble },
    bridge: false,
    // No avatars: the page would try to load them from outside.
    prepare: ({ cloud }) => cloud.control("profile", { user_id: 20240101, user_name: "云端测试用户" }),
  });
  before(() => ({ cloud, browser, environment } = suite));

  it("shows the QR code, signs in when the double confirms it, and restores after a restart", async () => {
    const first = await open();
    assert.equal(await chipText(first.page), "登录QelLumo");
    await first.page.click(".account-chip");
    await first.page.click("text=获取授权二维码");
    const qr = first.page.getByAltText("Qel 登录二维码");
    await qr.waitFor();
    assert.match(await qr.getAttribute("src"), /^data:image\/png;base64,/);
    assert.equal(await cloud.count("/passport/open/authDeviceCode"), 1);
    await first.page.screenshot({ path: `${artifacts}/cloud-sign-in-qr.png` });

    // Tokens that are due at once, so that the next steps must refresh.
    await cloud.control("token-lifetime", { expiresIn: 100 });
    await cloud.control("qr-status", { status: 2 });
    await first.page.locator(".account-profile .account-name").waitFor();
    assert.equal(await first.page.locator(".account-profile .account-name").textContent(), "云端测试用户");
    await first.page.waitForSelector(".account-chip.is-logged");
    assert.equal(await chipText(first.page), "云端测试用户");
    await first.page.screenshot({ path: `${artifacts}/cloud-sign-in-profile.png` });
    await close(first);

    const before = await cloud.total();
    const second = await open();
    await second.page.waitForSelector(".account-chip.is-logged");
    assert.equal(await chipText(second.page), "云端测试用户");
    assert.equal(await cloud.total(), before, "the restart sent a request");
    await close(second);
  });

  it("refreshes a due token once for three calls and another program at the same moment", async () => {
    await cloud.control("token-lifetime", { expiresIn: 7200 });
    await cloud.control("delay", { route: REFRESH, delayMs: 800 });
    const main = await open();
    // Another program of the system on the same data folder and credentials
    // (a second instance of this one would hand over instead).
    const other = startPeer({ ...environment.env });
    await other.line();
    const calls = [0, 1, 2].map(() => pageInvoke(main.page, "restore_qel_session"));
    other.send();
    const answers = await Promise.all(calls);
    const peerAnswer = await other.line();
    assert.equal(await cloud.count(REFRESH), 1);
    for (const answer of answers) {
      if (answer.outcome === "resolve") {
        assert.equal(answer.value.state, "signedIn");
      } else {
        // Lost the race for the lock file: the next call adopts the stored token.
        assert.equal(answer.value.code, "cloud_auth_in_use");
        const again = await pageInvoke(main.page, "restore_qel_session");
        assert.equal(again.value.state, "signedIn");
      }
    }
    assert.match(peerAnswer, /^(ok [0-9a-f]{64}|err cloud_auth_in_use)$/);
    other.send();
    assert.match(await other.line(), /^final ok [0-9a-f]{64}$/);
    assert.equal(await other.exited, 0);
    assert.equal(await cloud.count(REFRESH), 1, "a second refresh reached the service");
    await cloud.control("delay", { route: REFRESH, delayMs: 0 });
    await close(main);
  });

  it("signs the user out when the service refuses the refresh token", async () => {
    const main = await open();
    await cloud.control("token-lifetime", { expiresIn: 100 });
    assert.equal((await pageInvoke(main.page, "begin_qel_login", { forceRefresh: true })).value.state, "authorizing");
    await cloud.control("qr-status", { status: 2 });
    assert.equal((await pageInvoke(main.page, "poll_qel_login")).value.state, "signedIn");
    await cloud.control("refuse-refresh-tokens", {});
    const refused = await pageInvoke(main.page, "restore_qel_session");
    assert.equal(refused.outcome, "resolve");
    assert.equal(refused.value.state, "error");
    assert.equal(refused.value.errorCode, "cloud_reauthorization_required");
    await main.page.reload();
    await main.page.waitForSelector(".account-chip:not(.is-logged)");
    await main.page.click(".account-chip");
    await main.page.getByText("授权暂未完成").waitFor();
    await close(main);
  });

  it("signs out from the dialog and stays signed out after a restart", async () => {
    await cloud.control("token-lifetime", { expiresIn: 7200 });
    const first = await open();
    await first.page.click(".account-chip");
    await first.page.click("text=获取授权二维码");
    await first.page.getByAltText("Qel 登录二维码").waitFor();
    await cloud.control("qr-status", { status: 2 });
    await first.page.locator(".account-profile").waitFor();
    await first.page.click("text=退出登录");
    await first.page.waitForSelector(".account-chip:not(.is-logged)");
    await close(first);

    const second = await open();
    const session = await pageInvoke(second.page, "get_qel_session");
    assert.equal(session.value.state, "signedOut");
    assert.equal(await chipText(second.page), "登录QelLumo");
    await close(second);
  });

  it("never prints a token, refresh token or verifier", async () => {
    const secrets = await cloud.control("secrets");
    assert.ok(secrets.length >= 6, `the double saw only ${secrets.length} secrets`);
    const printed = outputs.join("\n");
    for (const secret of secrets) assert.ok(!printed.includes(secret), "a secret reached the output");
    assert.ok(!printed.includes("qelsecret-"));
  });
});
