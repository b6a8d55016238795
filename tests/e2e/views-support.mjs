// What the browser tests of the views share: media made by the ffmpeg tool,
// scripted dialogs of the bridge, the main and playback window pages, and
// the screenshots of every view in one folder.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";

import { HANG_MS, within } from "./harness.mjs";

export const VIEW_SHOTS = join(process.env.ZOZ_TEST_ARTIFACTS ?? "/tmp", "views");
export const VIEWPORT = { width: 1280, height: 780 };

export function ffmpeg(args) {
  const run = spawnSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-nostdin", "-y", ...args]);
  assert.equal(run.status, 0, `ffmpeg failed: ${run.stderr}`);
}

// A short video (testsrc) or audio (sine) file at `path`.
export function makeVideo(path, seconds = 1) {
  mkdirSync(dirname(path), { recursive: true });
  ffmpeg(["-f", "lavfi", "-i", `testsrc=duration=${seconds}:size=160x90:rate=25`, "-c:v", "libx264",
          "-preset", "ultrafast", "-pix_fmt", "yuv420p", path]);
  return path;
}

export function makeAudio(path, seconds = 1) {
  mkdirSync(dirname(path), { recursive: true });
  ffmpeg(["-f", "lavfi", "-i", `sine=duration=${seconds}`, path]);
  return path;
}

async function bridgeRequest(bridge, method, path, body) {
  const response = await fetch(`${bridge.origin}${path}`, {
    method,
    headers: { "X-Zoz-Token": bridge.token, "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.equal(response.status, 200, `${method} ${path}: ${response.status}`);
  return response.json();
}

// The answer of the next file dialog (a path, a list of paths or null).
export const queueDialog = (bridge, answer) => bridgeRequest(bridge, "POST", "/bridge/dialog", answer);
export const bridgeWindows = (bridge) => bridgeRequest(bridge, "GET", "/bridge/windows");
export const bridgeOpened = (bridge) => bridgeRequest(bridge, "GET", "/bridge/opened");

// The main window's page; `alerts` collects alert texts (each accepted).
// `contextOptions` adds to the browser context's options (a test whose
// images come from a double's TLS host lets the page trust its certificate).
export async function openMainPage(browser, bridge, contextOptions = {}) {
  const context = await browser.newContext({ viewport: VIEWPORT, ...contextOptions });
  const page = await context.newPage();
  const alerts = [];
  page.on("dialog", (dialog) => {
    alerts.push(dialog.message());
    void dialog.accept();
  });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(bridge.url);
  await page.locator(".app-shell").waitFor();
  await page.waitForFunction(() => !document.getElementById("startup-splash"));
  return { page, alerts, errors };
}

// Every text a passing notice (`selector`, for example the cloud page's
// ".cloud-action-notice") showed, kept in the page from now on and after
// each load: a notice that came and went before the test looked (it hides
// after a few seconds, which a busy machine can take between two steps)
// is still read. `mark()` before an action, then `after(mark)` is the
// first notice shown since, waited for up to `timeout`.
export async function watchNotices(page, selector, timeout = HANG_MS) {
  const install = (selector) => {
    if (window.__zozNotices) return;
    const shown = [];
    const last = new WeakMap();
    const look = () => {
      for (const element of document.querySelectorAll(selector)) {
        const text = element.textContent ?? "";
        if (text && last.get(element) !== text) shown.push(text);
        last.set(element, text);
      }
    };
    window.__zozNotices = shown;
    new MutationObserver(look).observe(document, { subtree: true, childList: true, characterData: true });
    look();
  };
  await page.addInitScript(install, selector);
  await page.evaluate(install, selector);
  const count = () => page.evaluate(() => window.__zozNotices.length);
  return {
    mark: count,
    async after(mark) {
      const deadline = Date.now() + timeout;
      for (;;) {
        const text = await page.evaluate((mark) => window.__zozNotices[mark] ?? null, mark);
        if (text !== null) return text;
        if (Date.now() > deadline) throw new Error(`no notice within ${timeout} ms`);
        await new Promise((wake) => setTimeout(wake, 50));
      }
    },
  };
}

// The settings dialog, opened from the application menu.
export async function openSettings(page) {
  await page.getByRole("button", { name: "菜单" }).click();
  await page.getByRole("menu", { name: "应用菜单" }).getByRole("menuitem", { name: "设置" }).click();
  const dialog = page.getByRole("dialog", { name: "设置" });
  await dialog.waitFor();
  return dialog;
}

// The page of a playback window the program opened (`contextOptions` as
// for the main window's page).
export async function openPlaybackPage(browser, bridge, label, contextOptions = {}) {
  const announced = await within(
    bridge.windowOpened(label),
    HANG_MS,
    () => `no window ${label} was opened; opened: ${JSON.stringify(bridge.windows.map((w) => w.label))}`,
  );
  const context = await browser.newContext({ viewport: { width: 1120, height: 630 }, ...contextOptions });
  const page = await context.newPage();
  await page.goto(announced.url);
  await page.locator(".player-shell:not(.playback-window-loading)").waitFor();
  return page;
}

export async function shoot(page, name) {
  mkdirSync(VIEW_SHOTS, { recursive: true });
  const path = join(VIEW_SHOTS, `${name}.png`);
  // The picture shows the view as it settles: its fonts loaded and every
  // transition and animation at its end (Playwright finishes the finite
  // ones and puts the endless ones back to their start).
  // A page that is just navigating (the error page Chromium puts up for a
  // program that no longer answers, say) has its fonts read once the new
  // document is there.
  for (let attempt = 1; ; attempt += 1) {
    try {
      await page.evaluate(() => document.fonts.ready.then(() => undefined));
      break;
    } catch (error) {
      if (attempt >= 5 || !/Execution context was destroyed|navigat/i.test(String(error))) throw error;
      await page.waitForLoadState("load");
    }
  }
  for (let attempt = 1; ; attempt += 1) {
    try {
      await page.screenshot({ path, animations: "disabled", caret: "hide" });
      return;
    } catch (error) {
      // Chromium under load sometimes has no frame to capture yet: one
      // more frame of the page's own, and again.
      if (attempt >= 5 || !/Unable to capture screenshot/.test(String(error))) throw error;
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    }
  }
}

// Sends a shell window event (for example files dropped) to a window's page.
export function sendWindowEvent(page, target, event, payload) {
  return page.evaluate(
    async ([target, event, payload]) => {
      const response = await fetch(`/ipc/${encodeURIComponent("plugin:event|emit_to")}`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Zoz-Label": "main" },
        body: JSON.stringify({ target, event, payload }),
      });
      return response.status;
    },
    [target, event, payload],
  );
}

// The texts an element showed from now on (MutationObserver in the page).
export function recordTexts(page, selector) {
  return page.evaluate((selector) => {
    window.__texts = [];
    const observe = () => {
      const element = document.querySelector(selector);
      if (!element) return false;
      window.__texts.push(element.textContent);
      new MutationObserver(() => window.__texts.push(element.textContent)).observe(element, {
        subtree: true,
        childList: true,
        characterData: true,
      });
      return true;
    };
    if (!observe()) throw new Error(`no element ${selector}`);
  }, selector);
}

export const recordedTexts = (page) => page.evaluate(() => window.__texts);
