// From pages of the browser bridge: the client-state files across a restart
// of the program, three playback windows each with its own media, and the
// legacy folder migrated at start-up.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { before, describe, it } from "node:test";

import { bridgeSuite, collectEvents, pageInvoke } from "./harness.mjs";

const UPDATED = "zoziveded:playback-window-media-updated";

function dataDir(environment) {
  return join(environment.env.APPDATA, "com.zoziveded.desktop");
}

function writeFile(path, bytes) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, bytes);
}

function video(path, title = "片") {
  return { title, src: `file://${path}`, kind: "视频", poster: "", source: "本地文件", path };
}

async function mainPage(browser, bridge) {
  const page = await browser.newPage();
  await page.goto(bridge.url);
  return page;
}

describe("client state through the bridge", () => {
  let browser;
  const suite = bridgeSuite({ bridge: false });
  before(() => ({ browser } = suite));

  it("reads back after a restart what a page wrote", async () => {
    const { environment } = suite;
    const history = [{ cloudPickCode: "pc1", title: "第 1 集", updatedAt: 2, b: 1, a: 2 }];
    let bridge = await suite.startBridge();
    let page = await mainPage(browser, bridge);
    assert.deepEqual(await pageInvoke(page, "read_client_state", { name: "search-history.json" }), {
      status: 200,
      outcome: "resolve",
      value: null,
    });
    const written = await pageInvoke(page, "write_client_state", { name: "search-history.json", value: ["雨", "猫"] });
    assert.equal(written.outcome, "resolve");
    assert.equal((await pageInvoke(page, "upsert_recent_history", { entry: history[0] })).outcome, "resolve");
    assert.deepEqual((await pageInvoke(page, "read_client_state", { name: "search-history.json" })).value, ["雨", "猫"]);
    await page.close();
    await bridge.stop();

    bridge = await suite.startBridge();
    try {
      page = await mainPage(browser, bridge);
      assert.deepEqual((await pageInvoke(page, "read_client_state", { name: "search-history.json" })).value, [
        "雨",
        "猫",
      ]);
      const recent = await pageInvoke(page, "read_client_state", { name: "recent-history.json" });
      assert.deepEqual(recent.value, history);
      assert.equal(
        readFileSync(join(dataDir(environment), "state", "recent-history.json"), "utf8"),
        '[{"a":2,"b":1,"cloudPickCode":"pc1","title":"第 1 集","updatedAt":2}]',
      );

      const name = { name: "search-history.json" };
      const file = join(dataDir(environment), "state", "search-history.json");
      writeFile(file, `"${"a".repeat(2 * 1024 * 1024 - 1)}"`);
      const tooLarge = await pageInvoke(page, "read_client_state", name);
      assert.equal(tooLarge.status, 422);
      assert.deepEqual(tooLarge.value, {
        code: "client_state_too_large",
        message: "客户端状态文件超过大小限制",
        retryable: false,
      });
      writeFile(file, '{"unterminated": ');
      assert.deepEqual((await pageInvoke(page, "read_client_state", name)).value, {
        code: "client_state_invalid",
        message: "客户端状态格式无法识别",
        retryable: false,
      });
      assert.equal((await pageInvoke(page, "read_client_state", { name: "../library.json" })).value.code,
        "client_state_name_invalid");
      await page.close();
    } finally {
      await bridge.stop();
    }
  });
});

describe("playback windows through the bridge", () => {
  let bridge;
  let browser;
  const suite = bridgeSuite();
  before(() => ({ bridge, browser } = suite));

  it("opens three windows that each read their own media, refuses a fourth and reuses a freed label", async () => {
    const main = await mainPage(browser, bridge);
    const players = {};
    for (const [label, path] of [
      ["player-1", "/media/一.mkv"],
      ["player-2", "/media/二.mp4"],
      ["player-3", "/media/三.webm"],
    ]) {
      const opened = await pageInvoke(main, "open_playback_window", { media: video(path, label), presentation: "window" });
      assert.deepEqual(opened.value, { label });
      const announced = await bridge.windowOpened(label);
      assert.equal(announced.title, label);
      const page = await browser.newPage();
      await page.goto(announced.url);
      players[label] = page;
      const own = await pageInvoke(page, "get_playback_window_media", {}, label);
      assert.equal(own.outcome, "resolve");
      assert.equal(own.value.path, path);
      assert.equal(Object.keys(own.value).length, 20);
    }

    const fourth = await pageInvoke(main, "open_playback_window", { media: video("/media/四.mkv") });
    assert.equal(fourth.status, 422);
    assert.deepEqual(fourth.value, {
      code: "playback_window_limit_reached",
      message: "最多同时打开 3 个播放窗口，请先关闭一个播放窗口",
      retryable: true,
    });

    // Replacing player-2's media tells player-2, and player-1 hears nothing.
    for (const label of ["player-1", "player-2"]) await collectEvents(players[label], UPDATED, label);
    const replacement = { ...video("/media/新.mkv", "新"), playlist: [video("/media/a.mkv"), video("/media/a.txt")] };
    const replaced = await pageInvoke(main, "replace_playback_window_media", { media: replacement, label: "player-2" });
    assert.equal(replaced.outcome, "resolve");
    const heard = await players["player-2"].waitForFunction(
      (name) => window.__collected[name].length > 0 && window.__collected[name],
      UPDATED,
    );
    const [payload] = await heard.jsonValue();
    assert.equal(payload.path, "/media/新.mkv");
    assert.deepEqual(payload.playlist.map((entry) => entry.path), ["/media/a.mkv"]);
    assert.equal((await pageInvoke(players["player-2"], "get_playback_window_media", {}, "player-2")).value.path,
      "/media/新.mkv");
    assert.equal((await pageInvoke(players["player-1"], "get_playback_window_media", {}, "player-1")).value.path,
      "/media/一.mkv");
    await players["player-1"].waitForTimeout(300);
    assert.deepEqual(await players["player-1"].evaluate((name) => window.__collected[name], UPDATED), []);

    // Destroying player-1 frees its label for the next open.
    const destroyed = await pageInvoke(main, "plugin:window|destroy", { label: "player-1" });
    assert.equal(destroyed.outcome, "resolve", JSON.stringify(destroyed.value));
    const again = await pageInvoke(main, "open_playback_window", { media: video("/media/五.mkv") });
    assert.deepEqual(again.value, { label: "player-1" });
    const reopened = await browser.newPage();
    await reopened.goto((await bridge.windowOpened("player-1")).url);
    assert.equal((await pageInvoke(reopened, "get_playback_window_media", {}, "player-1")).value.path, "/media/五.mkv");
  });
});

describe("legacy data at start-up", () => {
  // The legacy data is written before the first start.
  const suite = bridgeSuite({ bridge: false });

  it("is migrated once, with its paths rewritten, and the status command answers", async () => {
    const { environment, browser } = suite;
    const legacy = join(environment.env.APPDATA, "Qel Player");
    const current = dataDir(environment);
    writeFile(join(legacy, "library.json"), JSON.stringify({ poster: `${legacy}/posters/a.jpg` }));
    writeFile(join(legacy, "posters", "a.jpg"), "jpeg");
    writeFile(join(legacy, "state", "search-history.json"), '["旧"]');
    writeFile(join(current, "local-sources.json"), '{"kept":true}');
    writeFile(join(legacy, "local-sources.json"), '{"kept":false}');

    let bridge = await suite.startBridge();
    assert.equal(readFileSync(join(current, "posters", "a.jpg"), "utf8"), "jpeg");
    assert.equal(
      readFileSync(join(current, "library.json"), "utf8"),
      `{\n  "poster": "${current}/posters/a.jpg"\n}`,
    );
    assert.equal(readFileSync(join(current, "local-sources.json"), "utf8"), '{"kept":true}');
    const page = await mainPage(browser, bridge);
    assert.deepEqual((await pageInvoke(page, "read_client_state", { name: "search-history.json" })).value, ["旧"]);
    await pageInvoke(page, "write_client_state", { name: "search-history.json", value: ["新"] });
    const status = await pageInvoke(page, "get_migration_status");
    assert.equal(status.outcome, "resolve");
    assert.deepEqual(Object.keys(status.value), ["schemaVersion", "client", "generatedAt", "features"]);
    assert.equal(status.value.features.recentHistory.state, "migrated");
    assert.ok(Math.abs(status.value.generatedAt - Date.now() / 1000) < 60);
    await page.close();
    await bridge.stop();

    // A second start overwrites nothing.
    bridge = await suite.startBridge();
    await bridge.stop();
    assert.equal(readFileSync(join(current, "state", "search-history.json"), "utf8"), '["新"]');
    assert.equal(readFileSync(join(legacy, "library.json"), "utf8"), JSON.stringify({ poster: `${legacy}/posters/a.jpg` }));
  });
});
