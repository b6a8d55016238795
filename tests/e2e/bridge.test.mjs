// The pages in Chromium through the browser bridge.
import assert from "node:assert/strict";
import { request } from "node:http";
import { before, describe, it } from "node:test";

import { bridgeSuite, collectEvents, collected, openBlankPage, pageInvoke } from "./harness.mjs";

const GREETING = "Hello, QelKestrin! You've been greeted from C++!";

// A raw request with exactly the headers given (Host and Origin included).
function raw(port, { method = "GET", path = "/", headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = request({ host: "127.0.0.1", port, method, path, headers, setHost: false }, (res) => {
      let text = "";
      res.on("data", (d) => (text += d));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on("error", reject);
    if (body) req.write(body);
    req.end();
  });
}

describe("browser bridge", () => {
  let bridge;
  let browser;
  const suite = bridgeSuite();
  before(() => ({ bridge, browser } = suite));

  it("serves the page, which shows its home view, greets the native side and drops the splash", async () => {
    const page = await browser.newPage({ viewport: { width: 1280, height: 780 } });
    await page.goto(bridge.url);
    await page.locator(".app-shell .home-wrap .quick-card--file").waitFor();
    assert.equal((await pageInvoke(page, "greet", { name: "QelKestrin" })).value, GREETING);
    await page.waitForFunction(() => !document.getElementById("startup-splash"));
    assert.equal(new URL(page.url()).searchParams.get("token"), null, "the token left the address");
    await page.screenshot({ path: `${process.env.ZOZ_TEST_ARTIFACTS ?? "."}/bridge-main-page.png` });
    const greet = await pageInvoke(page, "greet", { name: "页面" });
    assert.deepEqual(greet, {
      status: 200,
      outcome: "resolve",
      value: "Hello, 页面! You've been greeted from C++!",
    });
    await page.close();
  });

  // The desktop windows open in the pages' background colour (#071321);
  // the pages follow on in it: before their scripts have run, the main page
  // and a playback page show the dark start-up splash over that colour,
  // light only where the splash's logo and name are.
  it("paints the main and a playback page dark before their scripts run", async () => {
    const context = await browser.newContext({ viewport: { width: 960, height: 600 } });
    let release;
    const released = new Promise((resolve) => (release = resolve));
    await context.route(/\/assets\/[^/?]+\.js(\?|$)/, async (route) => {
      await released;
      await route.continue();
    });
    // Light pixels of a page's screenshot, and the colour of its corners,
    // decoded by a page of no origin.
    const decoder = await context.newPage();
    const pixels = async (page) =>
      decoder.evaluate(async (png) => {
        const image = new Image();
        image.src = `data:image/png;base64,${png}`;
        await image.decode();
        const canvas = document.createElement("canvas");
        canvas.width = image.width;
        canvas.height = image.height;
        const drawing = canvas.getContext("2d");
        drawing.drawImage(image, 0, 0);
        const { data } = drawing.getImageData(0, 0, image.width, image.height);
        let light = 0;
        for (let i = 0; i < data.length; i += 4) {
          if (299 * data[i] + 587 * data[i + 1] + 114 * data[i + 2] > 128_000) light += 1;
        }
        const at = (x, y) => Array.from(data.slice((y * image.width + x) * 4, (y * image.width + x) * 4 + 3));
        return { light, total: data.length / 4, corner: at(2, 2), far: at(image.width - 3, image.height - 3) };
      }, (await page.screenshot()).toString("base64"));
    const playback = new URL(bridge.url);
    playback.searchParams.set("window", "player");
    playback.searchParams.set("label", "player-9");
    // Within a few steps of #071321 (the splash's gradient runs around it).
    const dark = (rgb) => rgb.every((value, i) => Math.abs(value - [7, 19, 33][i]) <= 16);
    const pages = [];
    for (const [name, url] of [["main", bridge.url], ["playback", playback.href]]) {
      const page = await context.newPage();
      pages.push(page);
      await page.goto(url, { waitUntil: "commit" });
      await page.waitForFunction(() => document.readyState === "interactive");
      assert.equal(await page.evaluate(() => !!document.querySelector(".app-shell, .player-shell")), false, name);
      const shot = await pixels(page);
      assert.ok(dark(shot.corner) && dark(shot.far), `${name}: ${JSON.stringify(shot)}`);
      assert.ok(shot.light * 20 < shot.total, `${name}: ${shot.light} of ${shot.total} pixels light`);
    }
    release();
    await pages[0].locator(".app-shell").waitFor();
    await context.close();
  });

  it("answers an unknown name with not found and a missing argument with its key", async () => {
    const page = await browser.newPage();
    await page.goto(bridge.url);
    assert.deepEqual(await pageInvoke(page, "nope"), {
      status: 422,
      outcome: "reject",
      value: "Command nope not found",
    });
    const missing = await pageInvoke(page, "greet", {});
    assert.equal(missing.outcome, "reject");
    assert.match(missing.value, /`name`/);
    await page.close();
  });

  it("delivers an event to two open pages", async () => {
    const first = await browser.newPage();
    const second = await browser.newPage();
    await first.goto(bridge.url);
    await second.goto(bridge.url);
    await collectEvents(first, "zoziveded:e2e-ping");
    await collectEvents(second, "zoziveded:e2e-ping");
    const sent = await pageInvoke(first, "plugin:event|emit", {
      event: "zoziveded:e2e-ping",
      payload: { text: "多|窗口" },
    });
    assert.equal(sent.outcome, "resolve");
    assert.deepEqual(await collected(first, "zoziveded:e2e-ping"), [{ text: "多|窗口" }]);
    assert.deepEqual(await collected(second, "zoziveded:e2e-ping"), [{ text: "多|窗口" }]);
    await first.close();
    await second.close();
  });

  it("applies the access rules of the shell's own commands", async () => {
    const page = await browser.newPage();
    await page.goto(bridge.url);
    const outside = await pageInvoke(page, "plugin:shell|execute", {});
    assert.equal(outside.outcome, "reject");
    assert.match(outside.value, /not allowed/);
    const version = await pageInvoke(page, "plugin:app|version");
    assert.equal(version.value, "0.1.0");
    const stranger = await pageInvoke(page, "plugin:app|version", {}, "settings");
    assert.equal(stranger.status, 403, "a window the program never opened");
    const fileUrl = await pageInvoke(page, "plugin:opener|open_url", { url: "file:///etc/passwd" });
    assert.equal(fileUrl.outcome, "reject");
    await page.close();
  });

  it("refuses a request without the token, with a foreign origin or host", async () => {
    const host = `127.0.0.1:${bridge.port}`;
    const greet = { method: "POST", path: "/ipc/greet", body: '{"name":"x"}' };
    const json = { "Content-Type": "application/json" };
    const good = await raw(bridge.port, { ...greet, headers: { ...json, Host: host, "X-Zoz-Token": bridge.token } });
    assert.equal(good.status, 200);
    assert.equal(JSON.parse(good.text), "Hello, x! You've been greeted from C++!");

    const cases = [
      { name: "no token", headers: { ...json, Host: host } },
      { name: "wrong token", headers: { ...json, Host: host, "X-Zoz-Token": "0".repeat(64) } },
      {
        name: "foreign origin",
        headers: { ...json, Host: host, Origin: "http://evil.example", "X-Zoz-Token": bridge.token },
      },
      {
        name: "foreign host",
        headers: { ...json, Host: `evil.example:${bridge.port}`, "X-Zoz-Token": bridge.token },
      },
    ];
    for (const c of cases) {
      const answer = await raw(bridge.port, { ...greet, headers: c.headers });
      assert.equal(answer.status, 403, c.name);
    }
    const page = await raw(bridge.port, { path: "/", headers: { Host: host } });
    assert.equal(page.status, 403, "the page itself needs the token");
    const asset = await raw(bridge.port, { path: "/assets/icon-play.svg", headers: { Host: host } });
    assert.equal(asset.status, 403, "so does every asset");
  });

  it("reports a window the program opens, whose page then loads its media", async () => {
    const page = await browser.newPage();
    await page.goto(bridge.url);
    const media = { title: "样片", src: "/media/sample.mkv", kind: "视频", poster: "", source: "local" };
    const opened = await pageInvoke(page, "open_playback_window", { media, presentation: "window" });
    assert.deepEqual(opened.value, { label: "player-1" });
    const announced = await bridge.windowOpened("player-1");
    assert.match(announced.url, /index\.html\?window=player&label=player-1/);
    const listed = await (await fetch(`${bridge.origin}/bridge/windows`, {
      headers: { "X-Zoz-Token": bridge.token },
    })).json();
    assert.deepEqual(listed.map((w) => w.label).sort(), ["main", "player-1"]);

    const player = await browser.newPage();
    await player.goto(announced.url);
    assert.equal(await player.evaluate(() => !!document.getElementById("startup-splash")), false);
    const own = await pageInvoke(player, "get_playback_window_media", {}, "player-1");
    assert.equal(own.value.title, "样片");
    // A page that takes close requests decides: the window stays until it
    // destroys it. (A page of its own, so that the player page, which
    // closes its window when asked, does not answer.)
    await player.close();
    const decider = await browser.newPage();
    await openBlankPage(decider, bridge.url);
    await pageInvoke(decider, "plugin:event|listen", { event: "zoz://close-requested" }, "player-1");
    await collectEvents(decider, "zoz://close-requested", "player-1");
    const asked = await pageInvoke(page, "plugin:window|close", { label: "player-1" });
    assert.equal(asked.outcome, "resolve");
    assert.deepEqual(await collected(decider, "zoz://close-requested"), [null]);
    const still = await (await fetch(`${bridge.origin}/bridge/windows`, {
      headers: { "X-Zoz-Token": bridge.token },
    })).json();
    assert.ok(still.some((w) => w.label === "player-1"), "the request alone closes nothing");
    const closed = await pageInvoke(decider, "plugin:window|destroy", {}, "player-1");
    assert.equal(closed.outcome, "resolve");
    const after = await pageInvoke(page, "get_playback_window_media", {}, "player-1");
    assert.equal(after.status, 403, "the destroyed window is gone");
    await decider.close();
    await page.close();
  });
});
