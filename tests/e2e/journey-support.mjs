// What the user journeys share: playback windows that the main window's
// page opens, loaded in that page's browser context (so that they share its
// storage, as the windows of the desktop program do), closed the way the
// window's close button asks.
import assert from "node:assert/strict";

import { pageInvoke } from "./harness.mjs";
import { until, windowCaller } from "./player-support.mjs";
import { bridgeWindows } from "./views-support.mjs";

// The playback window that `action` (a click on the main page, say) opens:
// its page, label, page errors and a command caller in its name.
export async function playbackPageOpenedBy(main, bridge, action) {
  const known = bridge.windows.length;
  await action();
  const announced = await until(
    () => Promise.resolve(bridge.windows.slice(known).find((window) => window.label.startsWith("player-"))),
    Boolean,
    40_000,
    "a playback window",
  );
  const page = await main.context().newPage();
  await page.setViewportSize({ width: 1120, height: 630 });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(announced.url);
  await page.locator(".player-shell:not(.playback-window-loading)").waitFor();
  return { page, label: announced.label, errors, call: windowCaller(page, announced.label) };
}

// The close request of a window's close button.
export async function askToClose(main, label) {
  const asked = await pageInvoke(main, "plugin:window|close", { label });
  assert.equal(asked.outcome, "resolve", JSON.stringify(asked.value));
}

export const windowClosed = (bridge, label) =>
  until(
    () => bridgeWindows(bridge).then((windows) => windows.find((window) => window.label === label)),
    (window) => window === undefined,
    15_000,
    `the window ${label} to close`,
  );
