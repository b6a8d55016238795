import { afterEach, describe, expect, it } from "vitest";

import {
  STORAGE_KEYS,
  clampPlaybackRate,
  readHardwareAcceleration,
  readHistoryPreferences,
  readPlaybackPreferences,
  readSettings,
  readSubtitleProviders,
  recordedPosition,
  writeSettingsMember,
} from "./storage";

afterEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});

describe("settings", () => {
  it("gives the defaults for a missing or unreadable record", () => {
    localStorage.setItem(STORAGE_KEYS.settings, "{not json");
    expect(readSettings()).toMatchObject({ rememberProgress: true, defaultPlaybackRate: 1, windowMode: "adaptive" });
  });

  it("repairs each member on its own", () => {
    localStorage.setItem(
      STORAGE_KEYS.settings,
      JSON.stringify({ rememberProgress: "no", windowMode: "fullscreen", musicWindowCloseAction: "x", cacheLimit: 5 }),
    );
    expect(readSettings()).toMatchObject({
      rememberProgress: true,
      windowMode: "fullscreen",
      musicWindowCloseAction: "ask",
      cacheLimit: "1 GB",
    });
  });

  it.each([
    [3.7, 3],
    [1.23, 1.25],
    [0.1, 0.5],
    ["2", 1],
    [1.02, 1],
  ])("rate %s reads as %s", (stored, rate) => {
    expect(clampPlaybackRate(stored)).toBe(rate);
    localStorage.setItem(STORAGE_KEYS.settings, JSON.stringify({ defaultPlaybackRate: stored }));
    expect(readPlaybackPreferences().defaultPlaybackRate).toBe(rate);
  });

  it("reads the history preferences and the position to remember", () => {
    expect(readHistoryPreferences()).toEqual({
      clearHistoryOnExit: false,
      rememberProgress: true,
      recordPosition: true,
      musicWindowCloseAction: "ask",
    });
    expect(recordedPosition(42.5)).toBe(42.5);
    localStorage.setItem(STORAGE_KEYS.settings, JSON.stringify({ clearHistoryOnExit: "true", recordPosition: false }));
    expect(readHistoryPreferences()).toMatchObject({ clearHistoryOnExit: false, recordPosition: false });
    expect(recordedPosition(42.5)).toBe(0);
  });

  it("changes one member and keeps the rest", () => {
    localStorage.setItem(STORAGE_KEYS.settings, JSON.stringify({ appLock: true }));
    writeSettingsMember("defaultPlaybackRate", 1.5);
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.settings)!)).toEqual({ appLock: true, defaultPlaybackRate: 1.5 });
    localStorage.setItem(STORAGE_KEYS.settings, "[1]");
    writeSettingsMember("defaultPlaybackRate", 2);
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.settings)!)).toEqual({ defaultPlaybackRate: 2 });
  });

  it("hardware acceleration is on unless stored as false", () => {
    expect(readHardwareAcceleration()).toBe(true);
    localStorage.setItem(STORAGE_KEYS.hardwareAcceleration, "0");
    expect(readHardwareAcceleration()).toBe(true);
    localStorage.setItem(STORAGE_KEYS.hardwareAcceleration, "false");
    expect(readHardwareAcceleration()).toBe(false);
  });
});

describe("subtitle providers", () => {
  const builtin = { tmdbApiKey: "", assrtToken: " tok ", openSubtitlesApiKey: "" };

  it("defaults a missing provider to the built-in key", () => {
    expect(readSubtitleProviders(builtin)).toEqual({
      assrt: { enabled: true, key: "tok" },
      opensubtitles: { enabled: false, key: "" },
    });
  });

  it("enables a stored provider only with a key, and falls back to the session value", () => {
    sessionStorage.setItem("zoziveded.subtitle-providers", JSON.stringify({ opensubtitles: { enabled: true, key: "k" } }));
    expect(readSubtitleProviders(builtin).opensubtitles).toEqual({ enabled: true, key: "k" });
    localStorage.setItem(STORAGE_KEYS.subtitleProviders, JSON.stringify({ assrt: { enabled: true, key: "  " } }));
    expect(readSubtitleProviders(builtin)).toEqual({
      assrt: { enabled: false, key: "  " },
      opensubtitles: { enabled: false, key: "" },
    });
  });
});
