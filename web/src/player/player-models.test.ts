import { beforeEach, describe, expect, it } from "vitest";

import type { MediaItem } from "../media/media-model";
import { STORAGE_KEYS } from "../media/storage";
import {
  EMPTY_SPECTRUM,
  RippleDetector,
  coverPalette,
  haloArc,
  haloPalette,
  readSpectrum,
  spectrumPalette,
} from "./music/visualizer-model";
import { filterEntries, formatSpeed, placeContextMenu, playlistEntries, stepCandidates } from "./playlist/playlist-model";
import {
  choosePreset,
  formatRate,
  moveBand,
  outroAdvanceAt,
  readPlayerSettings,
  readSkipRules,
  repairPlayerSettings,
  skipFits,
  stepRate,
  storeSkipRule,
} from "./player-settings";
import { FocusOrigin, type KeyPress, type ShortcutAction, shortcutFor } from "./shortcuts";
import { isEndOfStreamError, isOpenNetworkText, isRecoveryNetworkText, isSeekFailureText, isSupersededText } from "./text-patterns";

describe("error texts", () => {
  const status = (currentTime: number, text: string, duration = 600) => ({
    state: "error" as const,
    firstVideoFrame: true,
    firstAudioFrame: false,
    duration,
    currentTime,
    lastError: text,
    message: null,
  });

  it("reads an error in the last moments as the end of the stream", () => {
    expect(isEndOfStreamError(status(599, "错误 -8"))).toBe(true);
    expect(isEndOfStreamError(status(598.8, "读取失败，错误-8"))).toBe(true);
    expect(isEndOfStreamError(status(598.7, "错误 -8"))).toBe(false);
    expect(isEndOfStreamError(status(599, "Premature EOF before current-generation media tail"))).toBe(true);
    expect(isEndOfStreamError(status(599, "错误 -7"))).toBe(false);
    expect(isEndOfStreamError({ ...status(599, "错误 -8"), firstVideoFrame: false })).toBe(false);
  });

  it.each([
    ["HTTP 403 Forbidden", true, true],
    ["connection timed out", true, true],
    ["audio IO failed", true, false],
    ["audio io", true, false],
    ["radio failure", false, false],
    ["播放地址已过期", false, true],
    ["网络连接中断", true, true],
    ["连接请求失败", false, true],
    ["Too many IO errors", true, true],
  ])("%s: open pattern %s, recovery pattern %s", (text, open, recovery) => {
    expect(isOpenNetworkText(text)).toBe(open);
    expect(isRecoveryNetworkText(text)).toBe(recovery);
  });

  it("knows seek failures and overtaken requests", () => {
    expect(isSeekFailureText("ZoziveDed Core seek 未落地，终态 failed")).toBe(true);
    expect(isSeekFailureText("ZoziveDed Core seek 等待终态超时")).toBe(true);
    expect(isSeekFailureText("定位视频失败")).toBe(true);
    expect(isSeekFailureText("打开失败")).toBe(false);
    expect(isSupersededText("播放窗口已关闭或媒体已切换，seek 已取消")).toBe(true);
    expect(isSupersededText("Seek SUPERSEDED")).toBe(true);
  });
});

describe("player settings", () => {
  beforeEach(() => localStorage.clear());

  it("repairs every field and reads older equaliser and style names", () => {
    const read = repairPlayerSettings({
      fitMode: "怪",
      subtitleOffset: 0.74,
      volume: 3,
      muted: "yes",
      playbackMode: "顺序播放",
      immersiveStyle: "丝绸声纹",
      colorAdjustments: { brightness: 80, hue: "x" },
      equalizer: { bass: 3, mid: 0, treble: -2 },
    });
    expect(read.fitMode).toBe("适应");
    expect(read.subtitleOffset).toBe(0.7);
    expect(read.volume).toBe(1);
    expect(read.muted).toBe(false);
    expect(read.playbackMode).toBe("顺序播放");
    expect(read.immersiveStyle).toBe("唱片声纹");
    expect(read.colorAdjustments).toEqual({ brightness: 50, contrast: 0, saturation: 0, hue: 0 });
    expect(read.audioProcessing).toEqual({
      mode: "original",
      equalizerEnabled: true,
      equalizerPreset: "custom",
      bands: [3, 3, 3, 3, 0, 0, 0, -2, -2, -2],
    });
    expect(repairPlayerSettings({ subtitleOffset: "2" }).subtitleOffset).toBe(1);
    expect(repairPlayerSettings({ immersiveStyle: "氛围" }).immersiveStyle).toBe("极光轨道");
    expect(repairPlayerSettings({ audioProcessing: { mode: "x", equalizerEnabled: 1, bands: [1, 2] } }).audioProcessing).toEqual({
      mode: "original",
      equalizerEnabled: false,
      equalizerPreset: "flat",
      bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
    });
    localStorage.setItem(STORAGE_KEYS.playerRuntime, "{broken");
    expect(readPlayerSettings().playbackMode).toBe("列表循环");
  });

  it("turns the equaliser on from presets and bands", () => {
    const base = repairPlayerSettings({}).audioProcessing;
    expect(choosePreset(base, "bass")).toMatchObject({ equalizerEnabled: true, equalizerPreset: "bass", bands: [5, 4, 3, 2, 1, 0, 0, 0, 0, 0] });
    const custom = choosePreset({ ...base, bands: [1, 1, 1, 1, 1, 1, 1, 1, 1, 1] }, "custom");
    expect(custom.bands).toEqual([1, 1, 1, 1, 1, 1, 1, 1, 1, 1]);
    expect(moveBand(base, 9, 15)).toMatchObject({ equalizerEnabled: true, equalizerPreset: "custom", bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 12] });
  });

  it("stores skip rules from defaults and fits them to the medium", () => {
    storeSkipRule("local:/tv", { enabled: true }, 5);
    storeSkipRule("local:/tv", { introSeconds: 75.4 }, 6);
    expect(readSkipRules()["local:/tv"]).toEqual({ enabled: true, introSeconds: 75, outroSeconds: 90, updatedAt: 6 });
    storeSkipRule("local:/tv", { outroSeconds: 99999 }, 7);
    expect(readSkipRules()["local:/tv"]!.outroSeconds).toBe(3599);
    const rule = { introSeconds: 90, outroSeconds: 90 };
    expect(skipFits(rule, 25 * 60)).toBe(true);
    expect(skipFits(rule, 180)).toBe(false);
    expect(outroAdvanceAt(rule, 2400)).toBe(2310);
    expect(skipFits({ introSeconds: 600, outroSeconds: 90 }, 720)).toBe(false);
    expect(outroAdvanceAt({ introSeconds: 600, outroSeconds: 90 }, 720)).toBeNull();
  });

  it("formats and steps the rate", () => {
    expect([1, 1.25, 1.5, 0.75].map(formatRate)).toEqual(["1.0x", "1.25x", "1.5x", "0.75x"]);
    expect(stepRate(1, 1)).toBe(1.25);
    expect(stepRate(1.1, -1)).toBe(0.75);
    expect(stepRate(1.125, 1)).toBe(1.25);
    expect(stepRate(3, 1)).toBe(3);
    expect(stepRate(0.5, -1)).toBe(0.5);
    expect(stepRate(1.75, 1)).toBe(2);
  });
});

describe("shortcuts", () => {
  const press = (code: string, extra: Partial<KeyPress> = {}): KeyPress => ({
    code,
    key: "",
    shiftKey: false,
    repeat: false,
    metaKey: false,
    ctrlKey: false,
    altKey: false,
    defaultPrevented: false,
    target: document.body,
    ...extra,
  });

  it("maps physical keys, shifted punctuation only with Shift", () => {
    expect(shortcutFor(press("Space"))).toEqual({ kind: "toggle-play" });
    expect(shortcutFor(press("ArrowRight"))).toEqual({ kind: "seek-by", seconds: 10 });
    expect(shortcutFor(press("NumpadSubtract"))).toEqual({ kind: "rate-step", direction: -1 });
    expect(shortcutFor(press("KeyH"))).toEqual({ kind: "settings", view: "picture" });
    expect(shortcutFor(press("Comma"))).toBeNull();
    expect(shortcutFor(press("Comma", { shiftKey: true }))).toEqual({ kind: "subtitle-offset", delta: -0.1 });
    expect(shortcutFor(press("Slash", { shiftKey: true }))).toEqual({ kind: "help" });
    expect(shortcutFor(press("KeyK", { ctrlKey: true }))).toBeNull();
    expect(shortcutFor(press("KeyK", { defaultPrevented: true }))).toBeNull();
  });

  it("lets arrows repeat but not Space, and leaves fields their keys except Escape", () => {
    expect(shortcutFor(press("Space", { repeat: true }))).toBeNull();
    expect(shortcutFor(press("ArrowRight", { repeat: true }))).not.toBeNull();
    const input = document.createElement("input");
    document.body.append(input);
    expect(shortcutFor(press("KeyM", { target: input }))).toBeNull();
    expect(shortcutFor(press("Escape", { target: input }))).toEqual({ kind: "escape" });
    // A text field keeps its keys however it got the focus.
    expect(shortcutFor(press("Space", { target: input, pointerFocused: true }))).toBeNull();
    input.remove();
  });

  it("gives the keys of a clicked slider or button back to the player, not those of one reached with Tab", () => {
    const slider = document.createElement("input");
    slider.type = "range";
    const button = document.createElement("button");
    const icon = document.createElement("span");
    button.append(icon);
    document.body.append(slider, button);
    const cases: [string, HTMLElement, boolean, ShortcutAction["kind"] | null][] = [
      ["Space", slider, true, "toggle-play"],
      ["ArrowRight", slider, true, "seek-by"],
      ["ArrowRight", slider, false, null],
      ["KeyF", slider, false, null],
      ["Space", button, true, "toggle-play"],
      ["Space", icon, true, "toggle-play"],
      ["Space", button, false, null],
      ["Enter", button, false, null],
      ["KeyF", button, false, "fullscreen"],
      ["ArrowLeft", button, false, "seek-by"],
    ];
    for (const [code, target, pointerFocused, kind] of cases) {
      expect([code, target.tagName, pointerFocused, shortcutFor(press(code, { target, pointerFocused }))?.kind ?? null]).toEqual([
        code,
        target.tagName,
        pointerFocused,
        kind,
      ]);
    }
    slider.remove();
    button.remove();
  });

  it("tells a focus given by a press from one given by the keyboard", async () => {
    const origin = new FocusOrigin();
    const stop = origin.attach(document);
    const slider = document.createElement("input");
    slider.type = "range";
    const button = document.createElement("button");
    const icon = document.createElement("span");
    button.append(icon);
    document.body.append(slider, button);
    slider.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    slider.focus();
    slider.dispatchEvent(new Event("pointerup", { bubbles: true }));
    expect(origin.fromPointer(slider)).toBe(true);
    // A focus the page gives later, after the press, is not the press's.
    await new Promise((resolve) => setTimeout(resolve, 5));
    button.focus();
    expect(origin.fromPointer(button)).toBe(false);
    slider.focus();
    expect(origin.fromPointer(slider)).toBe(false);
    slider.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    expect(origin.fromPointer(slider)).toBe(true);
    document.dispatchEvent(new KeyboardEvent("keydown", { code: "Tab" }));
    button.focus();
    expect(origin.fromPointer(button)).toBe(false);
    // A press on the focused button (on its icon) hands it over as well.
    icon.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    expect(origin.fromPointer(icon)).toBe(true);
    // Back to the slider with the keyboard: it keeps its keys again.
    document.dispatchEvent(new KeyboardEvent("keydown", { code: "Tab" }));
    slider.focus();
    expect(origin.fromPointer(slider)).toBe(false);
    stop();
    slider.remove();
    button.remove();
  });
});

describe("play list", () => {
  const item = (title: string, extra: Partial<MediaItem> = {}): MediaItem => ({
    title,
    kind: "视频",
    src: `/x/${title}`,
    path: `/x/${title}`,
    ...extra,
  });

  it("adds the current item once, drops removed ones and filters by progress and text", () => {
    const current = item("第 2 集.mkv", { duration: 100, position: 99 });
    const entries = playlistEntries([item("第 1 集.mkv"), item("第 2 集.mkv"), item("第 1 集.mkv"), item("第 3 集.mkv")], current, new Set([`/x/第 3 集.mkv:第 3 集.mkv`]));
    expect(entries.map((entry) => entry.media.title)).toEqual(["第 1 集.mkv", "第 2 集.mkv"]);
    expect(entries[1]!.progress).toBe(99);
    expect(entries[1]!.labels.primary).toBe("第 2 集");
    expect(filterEntries(entries, "", "finished").map((entry) => entry.media.title)).toEqual(["第 2 集.mkv"]);
    expect(filterEntries(entries, "  第 1 集 ", "all")).toHaveLength(1);
    expect(playlistEntries([], item("a.mp4"), new Set())).toHaveLength(1);
  });

  it("orders next and previous candidates by the play mode", () => {
    expect(stepCandidates(4, 3, 1, false)).toEqual([]);
    expect(stepCandidates(4, 3, 1, true)).toEqual([0, 1, 2]);
    expect(stepCandidates(4, 1, -1, false)).toEqual([0]);
    expect(stepCandidates(4, 1, 1, false)).toEqual([2, 3]);
    expect(stepCandidates(1, 0, 1, true)).toEqual([]);
  });

  it("keeps a context menu inside the window", () => {
    expect(placeContextMenu(100, 100, { width: 190, height: 174 }, { width: 800, height: 600 })).toEqual({ left: 100, top: 100 });
    expect(placeContextMenu(700, 500, { width: 190, height: 174 }, { width: 800, height: 600 })).toEqual({ left: 510, top: 326 });
    expect(placeContextMenu(100, 10, { width: 232, height: 276 }, { width: 200, height: 200 })).toEqual({ left: 0, top: 0 });
  });

  it("formats the download speed", () => {
    expect(formatSpeed(0)).toBe("测速中");
    expect(formatSpeed(500)).toBe("1 KB/s");
    expect(formatSpeed(300 * 1024)).toBe("300 KB/s");
    expect(formatSpeed(2.5 * 1_048_576)).toBe("2.5 MB/s");
  });
});

describe("visualisers", () => {
  it("reads spectra defensively", () => {
    expect(readSpectrum(null)).toEqual(EMPTY_SPECTRUM);
    const read = readSpectrum({ bands: [2, -1, "x", 0.5], energy: 0.3, peak: NaN });
    expect(read.bands.slice(0, 5)).toEqual([1, 0, 0, 0.5, 0]);
    expect(read.bands).toHaveLength(16);
    expect([read.energy, read.peak]).toEqual([0.3, 0]);
  });

  it("starts no ripple in silence and at most one per 620 ms on a sustained level", () => {
    const detector = new RippleDetector();
    for (let t = 0; t < 2000; t += 200) expect(detector.next(EMPTY_SPECTRUM, t)).toBeNull();
    const loud = { bands: new Array(16).fill(0.5), energy: 0.4, peak: 0.5 };
    const ripples: number[] = [];
    const sustained = new RippleDetector();
    expect(sustained.next(loud, 0)).not.toBeNull();
    // Once the level has settled only the swell starts ripples.
    for (let t = 200; t < 2000; t += 200) sustained.next(loud, t);
    for (let t = 2000; t <= 6000; t += 200) if (sustained.next(loud, t) !== null) ripples.push(t);
    for (let i = 1; i < ripples.length; i += 1) expect(ripples[i]! - ripples[i - 1]!).toBeGreaterThan(620);
    expect(ripples.length).toBeGreaterThanOrEqual(5);
  });

  it("draws the halo arc", () => {
    expect(haloArc(0)).toBeNull();
    expect(haloArc(0.75)).toBe("M 50 3 A 47 47 0 1 1 3 50");
    expect(haloArc(0.25)).toBe("M 50 3 A 47 47 0 0 1 97 50");
    expect(haloArc(1)).toBe("M 50 3 A 47 47 0 0 1 50 97 A 47 47 0 0 1 50 3");
  });

  it("gives a placeholder cover the default blue and cyan", () => {
    const palette = spectrumPalette(true, { r: 1, g: 2, b: 3 }, null, [{ r: 200, g: 0, b: 0 }]);
    expect(palette.primary).toEqual({ r: 47, g: 140, b: 255 });
    expect(palette.secondary).toEqual({ r: 53, g: 215, b: 255 });
    expect(haloPalette(true, [], null).primary).toEqual({ r: 84, g: 161, b: 255 });
    // Without a cover palette the ambient colours are used.
    expect(spectrumPalette(false, { r: 10, g: 20, b: 30 }, { r: 40, g: 50, b: 60 }, []).secondary).toEqual({ r: 40, g: 50, b: 60 });
  });

  it("takes the most telling colours of a cover", () => {
    const pixels: number[] = [];
    const paint = (count: number, r: number, g: number, b: number, a = 255) => {
      for (let i = 0; i < count; i += 1) pixels.push(r, g, b, a);
    };
    paint(400, 220, 30, 30);
    paint(300, 30, 200, 40);
    paint(200, 250, 250, 250);
    paint(100, 10, 10, 10);
    paint(24, 40, 40, 230, 100);
    const palette = coverPalette(pixels);
    expect(palette).toEqual([
      { r: 220, g: 30, b: 30 },
      { r: 30, g: 200, b: 40 },
    ]);
  });
});
