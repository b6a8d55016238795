// Every shell command the pages call ("plugin:..."), answered by the browser
// bridge as the pages use it: window control seen in the bridge's window
// list, events reaching the pages they were sent to, close requests taken
// by a page, scripted dialogs and the opener's record. The list of
// commands is read from web/src (tests/web/shell-calls.mjs), so a call a
// page begins to make fails here until a step calls it too; the desktop
// shell answers the same list in tests/platform/desktop_shell_commands_test.cpp.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { before, describe, it } from "node:test";

import { shellCommandCalls } from "../web/shell-calls.mjs";
import { bridgeSuite, collectEvents, collected, openBlankPage, pageInvoke } from "./harness.mjs";
import { bridgeOpened, bridgeWindows, queueDialog } from "./views-support.mjs";

const version = JSON.parse(readFileSync(join(process.env.ZOZ_WEB_DIR, "package.json"), "utf8")).version;

describe("the shell commands the pages call, through the bridge", () => {
  let bridge;
  let browser;
  const suite = bridgeSuite();
  before(() => ({ bridge, browser } = suite));

  it("answers each one as the page expects", async () => {
    const main = await browser.newPage();
    await openBlankPage(main, bridge.url);
    const called = new Set();
    // A command from a window's page; resolves with the answer's value and
    // fails the test on a rejection.
    const call = async (page, name, args = {}, label = "main") => {
      called.add(name);
      const answer = await pageInvoke(page, `plugin:${name}`, args, label);
      assert.equal(answer.outcome, "resolve", `${name} ${JSON.stringify(args)}: ${JSON.stringify(answer.value)}`);
      return answer.value;
    };
    const windowOf = async (label) => (await bridgeWindows(bridge)).find((w) => w.label === label);

    // Two playback windows, each with a page of its own.
    for (const [n, title] of [[1, "一"], [2, "二"]]) {
      const media = { title, src: `/media/${n}.mkv`, kind: "视频", poster: "", source: "本地文件", path: `/media/${n}.mkv` };
      assert.deepEqual((await pageInvoke(main, "open_playback_window", { media })).value, { label: `player-${n}` });
    }
    const player = await browser.newPage();
    await openBlankPage(player, bridge.url);
    const other = await browser.newPage();
    await openBlankPage(other, bridge.url);

    assert.equal(await call(main, "app|version"), version);

    // Window control, from the window's own page (no label) and from the
    // main window naming it.
    assert.equal(await call(player, "window|set_title", { value: "窗口 一" }, "player-1"), null);
    assert.equal((await windowOf("player-1")).title, "窗口 一");
    await call(main, "window|hide", { label: "player-1" });
    assert.equal((await windowOf("player-1")).visible, false);
    await call(main, "window|show", { label: "player-1" });
    assert.equal((await windowOf("player-1")).visible, true);
    await call(player, "window|minimize", {}, "player-1");
    assert.equal((await windowOf("player-1")).minimized, true);
    await call(main, "window|set_focus", { label: "player-1" });
    assert.equal((await windowOf("player-1")).focused, true);
    assert.equal(await call(player, "window|is_maximized", {}, "player-1"), false);
    await call(player, "window|toggle_maximize", {}, "player-1");
    assert.equal(await call(main, "window|is_maximized", { label: "player-1" }), true);
    await call(player, "window|toggle_maximize", {}, "player-1");
    assert.equal(await call(player, "window|is_maximized", {}, "player-1"), false);
    await call(player, "window|set_fullscreen", { value: true }, "player-1");
    assert.equal(await call(player, "window|is_fullscreen", {}, "player-1"), true);
    await call(main, "window|set_fullscreen", { label: "player-1", value: false });
    assert.equal(await call(player, "window|is_fullscreen", {}, "player-1"), false);
    const notBoolean = await pageInvoke(player, "plugin:window|set_fullscreen", { value: "yes" }, "player-1");
    assert.deepEqual([notBoolean.outcome, notBoolean.value], ["reject", "window.set_fullscreen expects a boolean value"]);
    // The browser moves and sizes its own pages: the bridge only answers.
    assert.equal(await call(player, "window|start_dragging", {}, "player-1"), null);
    assert.equal(await call(player, "window|start_resize_dragging", { value: "SouthEast" }, "player-1"), null);

    // Events: to every page, and to one window's page only (a broadcast
    // sent after it shows the main page never had it).
    await collectEvents(main, "zoz-test:everyone");
    await collectEvents(player, "zoz-test:everyone", "player-1");
    await collectEvents(main, "zoz-test:one");
    await collectEvents(player, "zoz-test:one", "player-1");
    await call(main, "event|emit_to", { target: "player-1", event: "zoz-test:one", payload: { n: 1 } });
    await call(main, "event|emit", { event: "zoz-test:everyone", payload: ["多", "窗口"] });
    assert.deepEqual(await collected(player, "zoz-test:one"), [{ n: 1 }]);
    assert.deepEqual(await collected(player, "zoz-test:everyone"), [["多", "窗口"]]);
    assert.deepEqual(await collected(main, "zoz-test:everyone"), [["多", "窗口"]]);
    assert.deepEqual(await main.evaluate(() => window.__collected["zoz-test:one"]), []);

    // A page that listens to its close requests decides; one that stopped
    // listening is closed by the request.
    await collectEvents(player, "zoz://close-requested", "player-1");
    await call(player, "event|listen", { event: "zoz://close-requested" }, "player-1");
    await call(main, "window|close", { label: "player-1" });
    assert.deepEqual(await collected(player, "zoz://close-requested"), [null]);
    assert.ok(await windowOf("player-1"), "the request alone closes nothing");
    await call(player, "event|unlisten", { event: "zoz://close-requested" }, "player-1");
    await call(main, "window|close", { label: "player-1" });
    assert.equal(await windowOf("player-1"), undefined);
    await call(other, "window|destroy", {}, "player-2");
    assert.equal(await windowOf("player-2"), undefined);
    assert.equal((await pageInvoke(other, "get_playback_window_media", {}, "player-2")).status, 403);

    // Dialogs answer what the bridge was given (nothing: cancelled, and
    // message boxes OK).
    const dialogOptions = { multiple: true, filters: [{ name: "媒体文件", extensions: ["mkv"] }], title: "选择" };
    await queueDialog(bridge, ["/media/a.mkv", "/media/b.mkv"]);
    assert.deepEqual(await call(main, "dialog|open", { options: dialogOptions }), ["/media/a.mkv", "/media/b.mkv"]);
    assert.equal(await call(main, "dialog|open", { options: { directory: true } }), null);
    await queueDialog(bridge, "/media/out.srt");
    assert.equal(await call(main, "dialog|save", { options: { defaultPath: "/media/out.srt" } }), "/media/out.srt");
    assert.equal(await call(main, "dialog|message", { options: { message: "确定？", buttons: "ok_cancel" } }), true);
    await queueDialog(bridge, false);
    assert.equal(await call(main, "dialog|message", { options: { message: "确定？", buttons: "yes_no" } }), false);

    // The opener: the bridge opens nothing itself (false: the page opens
    // the address) and records what it was asked.
    assert.equal(await call(main, "opener|open_url", { url: "https://example.invalid/路径?q=1" }), false);
    assert.equal(await call(main, "opener|reveal_item_in_dir", { paths: ["/media/a.mkv"] }), null);
    assert.deepEqual(await bridgeOpened(bridge), { urls: ["https://example.invalid/路径?q=1"], revealed: ["/media/a.mkv"] });

    const listed = shellCommandCalls().map((c) => c.name);
    assert.ok(listed.length >= 20, `only ${listed.length} shell commands found in the pages`);
    assert.deepEqual(listed.filter((name) => !called.has(name)), [], "shell commands the pages call that no step calls");
    assert.deepEqual([...called].filter((name) => !listed.includes(name)), [], "steps for commands no page calls");
  });
});
