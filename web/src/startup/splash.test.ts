import { beforeEach, describe, expect, it } from "vitest";

import { SPLASH_FADE_MS, startSplash, type SplashEnvironment } from "./splash";

// A clock, frames and timers the test steps by hand.
function fakeEnvironment(reducedMotion = false) {
  let now = 0;
  const frames: (() => void)[] = [];
  let timers: { at: number; run: () => void }[] = [];
  const env: SplashEnvironment = {
    doc: document,
    now: () => now,
    nextFrame: (callback) => frames.push(callback),
    setTimer: (callback, ms) => timers.push({ at: now + ms, run: callback }),
    reducedMotion: () => reducedMotion,
  };
  const advance = (ms: number) => {
    const until = now + ms;
    for (;;) {
      timers.sort((a, b) => a.at - b.at);
      const next = timers[0];
      if (!next || next.at > until) break;
      timers = timers.slice(1);
      now = next.at;
      next.run();
    }
    now = until;
  };
  const frame = () => frames.splice(0).forEach((f) => f());
  return { env, advance, frame, setNow: (t: number) => (now = t) };
}

const splash = () => document.getElementById("startup-splash");
const root = document.documentElement;

describe("start-up splash", () => {
  beforeEach(() => {
    document.body.innerHTML = '<div id="startup-splash"></div><div id="root"></div>';
    root.className = "";
  });

  it("is removed at once in a playback window", () => {
    const { env } = fakeEnvironment();
    startSplash(true, env);
    expect(splash()).toBeNull();
    expect(root.classList.contains("startup-active")).toBe(false);
  });

  it("shows at least 800 ms in the main window even when the views render at once", () => {
    const { env, advance, frame } = fakeEnvironment();
    const s = startSplash(false, env);
    expect(root.classList.contains("startup-active")).toBe(true);
    s.firstRender();
    frame();
    advance(639);
    expect(root.classList.contains("startup-ready")).toBe(false);
    advance(1);
    expect(root.classList.contains("startup-ready")).toBe(true);
    expect(splash()).not.toBeNull();
    advance(SPLASH_FADE_MS - 1);
    expect(splash()).not.toBeNull();
    advance(1);
    expect(splash()).toBeNull();
  });

  it("fades on the next frame when the views took longer than the minimum", () => {
    const { env, advance, frame, setNow } = fakeEnvironment();
    const s = startSplash(false, env);
    setNow(2000);
    s.firstRender();
    expect(root.classList.contains("startup-ready")).toBe(false);
    frame();
    advance(0);
    expect(root.classList.contains("startup-ready")).toBe(true);
  });

  it("is removed without the fade under reduced motion", () => {
    const { env, advance, frame } = fakeEnvironment(true);
    const s = startSplash(false, env);
    s.firstRender();
    frame();
    advance(640);
    expect(splash()).toBeNull();
  });
});
