import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { DEFAULT_SETTINGS, STORAGE_KEYS } from "../media/storage";
import { SubtitleProviderStore } from "../player/subtitles/providers";
import { type SettingsCommands, SettingsSession } from "./settings-session";

const NO_KEYS = { tmdbApiKey: "", assrtToken: "", openSubtitlesApiKey: "" };
const USAGE = { totalBytes: 4096, videoCacheBytes: 1024, imageCacheBytes: 1024, subtitleCacheBytes: 1024, temporaryCacheBytes: 1024 };

function commands(overrides: Partial<SettingsCommands> = {}) {
  const cleared: string[] = [];
  const calls = {
    appVersion: vi.fn(async () => "0.4.2"),
    cacheInfo: vi.fn(async (): Promise<unknown> => USAGE),
    clearCategory: vi.fn(async (category: string): Promise<unknown> => {
      cleared.push(category);
      return { ...USAGE, totalBytes: 4096 - cleared.length };
    }),
    tmdbStatus: vi.fn(async () => ({ configured: false, verified: false, message: "尚未配置" })),
    testTmdbKey: vi.fn(async () => ({ configured: true, verified: true, message: "ok" })),
    setHardwareAcceleration: vi.fn(async (): Promise<unknown> => null),
    ...overrides,
  };
  return { calls, cleared };
}

function session(overrides: Partial<SettingsCommands> = {}) {
  const { calls, cleared } = commands(overrides);
  const host = { rateChanged: vi.fn(), showProgressChanged: vi.fn() };
  const settings = new SettingsSession({
    commands: calls,
    host,
    onChange: () => {},
    providers: new SubtitleProviderStore({ builtin: NO_KEYS, target: null }),
  });
  return { settings, calls, cleared, host };
}

const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? "null");

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

describe("the settings dialog's opening", () => {
  it("reads the version, the usage and then the TMDB status", async () => {
    const { settings } = session();
    expect(settings.state.usageLoading).toBe(true);
    expect(settings.clearingDisabled).toBe(true);
    await settings.open();
    expect(settings.state.version).toBe("0.4.2");
    expect(settings.state.usage).toEqual(USAGE);
    expect(settings.state.usageLoading).toBe(false);
    expect(settings.state.tmdb).toEqual({ configured: false, verified: false, message: "尚未配置" });
    expect(settings.clearingDisabled).toBe(false);
  });

  it("turns each failing read into its own line and goes on", async () => {
    const { settings } = session({
      appVersion: () => Promise.reject(new Error("no")),
      cacheInfo: () => Promise.reject({ code: "x", message: "nope" }),
      tmdbStatus: () => Promise.reject(new Error("denied")),
    });
    await settings.open();
    expect(settings.state.version).toBe("未知");
    expect(settings.state.cacheMessage).toBe("缓存占用暂时无法读取");
    expect(settings.state.usageLoading).toBe(false);
    expect(settings.state.tmdbMessage).toBe("影库配置暂时无法读取，请检查应用权限");
    // Without a usage nothing can be cleared.
    expect(settings.clearingDisabled).toBe(true);
    settings.askToClear("all");
    expect(settings.state.confirmation).toBeNull();
  });

  it("offers no clearing for a usage without a numeric total", async () => {
    const { settings } = session({ cacheInfo: async () => ({ ...USAGE, totalBytes: null }) });
    await settings.open();
    expect(settings.clearingDisabled).toBe(true);
  });
});

describe("clearing the cache", () => {
  const opened = async (overrides: Partial<SettingsCommands> = {}) => {
    const made = session(overrides);
    await made.settings.open();
    return made;
  };

  it("keeps the library images and subtitles when both boxes stay ticked", async () => {
    const { settings, cleared } = await opened();
    settings.askToClear("all");
    expect(settings.state.confirmation).toEqual({ category: "all", preserveLibrary: true, preserveSubtitle: true });
    await settings.confirmClearing();
    expect(cleared).toEqual(["video", "download", "temporary"]);
    expect(settings.state.cacheMessage).toBe("可清理缓存已清理，已保留影库海报和图片、字幕缓存。");
    // The last answer is shown.
    expect(settings.state.usage?.totalBytes).toBe(4093);
    expect(settings.state.clearing).toBeNull();
    expect(settings.state.confirmation).toBeNull();
  });

  it("sends the single category all when both boxes are cleared", async () => {
    const { settings, cleared } = await opened();
    settings.askToClear("all");
    settings.setPreserve("preserveLibrary", false);
    settings.setPreserve("preserveSubtitle", false);
    await settings.confirmClearing();
    expect(cleared).toEqual(["all"]);
    expect(settings.state.cacheMessage).toBe("全部缓存已清理。");
  });

  it("calls nothing for the image cache with the library kept", async () => {
    const { settings, calls } = await opened();
    settings.askToClear("image");
    await settings.confirmClearing();
    expect(calls.clearCategory).not.toHaveBeenCalled();
    expect(settings.state.cacheMessage).toBe("已保留影库海报和图片缓存，未执行清理。");
    settings.askToClear("subtitle");
    await settings.confirmClearing();
    expect(calls.clearCategory).not.toHaveBeenCalled();
    expect(settings.state.cacheMessage).toBe("已保留字幕缓存，未执行清理。");
  });

  it("marks the target while it clears and reports a refusal", async () => {
    let refuse: (error: unknown) => void = () => {};
    const { settings } = await opened({
      clearCategory: () => new Promise((_, reject) => (refuse = reject)),
    });
    settings.askToClear("temporary");
    const clearing = settings.confirmClearing();
    expect(settings.state.clearing).toBe("temporary");
    expect(settings.clearingDisabled).toBe(true);
    refuse({ code: "cache_clear_ai_subtitle_busy", message: "AI 字幕正在生成" });
    await clearing;
    expect(settings.state.cacheMessage).toBe("临时缓存清理失败，请稍后重试。");
    expect(settings.state.clearing).toBeNull();
    expect(settings.state.usage).toEqual(USAGE);
  });

  it("cancelling the confirmation clears nothing", async () => {
    const { settings, calls } = await opened();
    settings.askToClear("video");
    settings.cancelClearing();
    await settings.confirmClearing();
    expect(calls.clearCategory).not.toHaveBeenCalled();
  });
});

describe("the TMDB credential", () => {
  it("makes no call for a blank field", async () => {
    const { settings, calls } = session();
    settings.setTmdbField("   ");
    await settings.verifyTmdb();
    expect(calls.testTmdbKey).not.toHaveBeenCalled();
    expect(settings.state.tmdbMessage).toBe("请填写 TMDB API Key 或 Read Access Token");
  });

  it("sends the trimmed key and empties the field once verified", async () => {
    const { settings, calls } = session();
    settings.setTmdbField("  v3key  ");
    const verifying = settings.verifyTmdb();
    expect(settings.state.tmdbTesting).toBe(true);
    await verifying;
    expect(calls.testTmdbKey).toHaveBeenCalledWith("v3key");
    expect(settings.state.tmdbMessage).toBe("TMDB 配置已验证并保存");
    expect(settings.state.tmdbField).toBe("");
    expect(settings.state.tmdb.verified).toBe(true);
    expect(settings.state.tmdbTesting).toBe(false);
  });

  it("shows a refusal's own words, else the connection sentence, and keeps the field", async () => {
    const refused = session({ testTmdbKey: () => Promise.reject({ code: "tmdb_key_invalid", message: "TMDB 凭证验证失败：Invalid API key" }) });
    refused.settings.setTmdbField("wrong");
    await refused.settings.verifyTmdb();
    expect(refused.settings.state.tmdbMessage).toBe("TMDB 凭证验证失败：Invalid API key");
    expect(refused.settings.state.tmdbField).toBe("wrong");

    const broken = session({ testTmdbKey: () => Promise.reject(new Error("")) });
    broken.settings.setTmdbField("key");
    await broken.settings.verifyTmdb();
    expect(broken.settings.state.tmdbMessage).toBe("TMDB 连接失败，请检查 Key 是否正确或网络是否可用");

    const unverified = session({ testTmdbKey: async () => ({ configured: true, verified: false, message: "未通过验证" }) });
    unverified.settings.setTmdbField("key");
    await unverified.settings.verifyTmdb();
    expect(unverified.settings.state.tmdbMessage).toBe("未通过验证");
    expect(unverified.settings.state.tmdbField).toBe("key");
  });
});

describe("the subtitle services", () => {
  it("a switch with a blank key stays off; a key and the button turn it on; a blank key turns it off", () => {
    const { settings } = session();
    settings.setProviderEnabled("assrt", true);
    expect(settings.providers.settings.assrt.enabled).toBe(false);
    settings.saveProvider("assrt");
    expect(settings.providers.settings.assrt.enabled).toBe(false);

    settings.setProviderKey("assrt", "token-32");
    settings.saveProvider("assrt");
    expect(settings.providers.settings.assrt).toEqual({ enabled: true, key: "token-32" });
    expect(stored(STORAGE_KEYS.subtitleProviders).assrt).toEqual({ enabled: true, key: "token-32" });

    settings.setProviderEnabled("assrt", false);
    expect(stored(STORAGE_KEYS.subtitleProviders).assrt.enabled).toBe(false);
    settings.setProviderEnabled("assrt", true);
    settings.setProviderKey("assrt", " ");
    expect(stored(STORAGE_KEYS.subtitleProviders).assrt).toEqual({ enabled: false, key: " " });
    expect(settings.providers.settings.opensubtitles.enabled).toBe(false);
  });

  it("is the store the player's search reads", () => {
    const { settings } = session();
    settings.setProviderKey("opensubtitles", "os-key");
    settings.setProviderEnabled("opensubtitles", true);
    const player = new SubtitleProviderStore({ builtin: NO_KEYS, target: null });
    expect(player.settings.opensubtitles).toEqual({ enabled: true, key: "os-key" });
  });
});

describe("the settings record", () => {
  it.each([
    ["a string rate", { defaultPlaybackRate: "2" }],
    ["an unknown close action", { musicWindowCloseAction: "hide" }],
    ["a text for a switch", { hardwareAcceleration: "false", rememberProgress: "no" }],
    ["an unknown window mode", { windowMode: "stretch" }],
    ["a null rate", { defaultPlaybackRate: null }],
  ])("reads %s as the defaults", (_name, record) => {
    localStorage.setItem(STORAGE_KEYS.settings, JSON.stringify(record));
    expect(session().settings.state.settings).toEqual(DEFAULT_SETTINGS);
  });

  it.each([["a missing object", null], ["an array", "[1,2]"], ["a number", "7"], ["no JSON", "{"]])(
    "reads %s as the defaults",
    (_name, text) => {
      if (text !== null) localStorage.setItem(STORAGE_KEYS.settings, text);
      expect(session().settings.state.settings).toEqual(DEFAULT_SETTINGS);
    },
  );

  it("reads a stored rate of 2.33 as 2.35", () => {
    localStorage.setItem(STORAGE_KEYS.settings, JSON.stringify({ defaultPlaybackRate: 2.33, musicWindowCloseAction: "mini" }));
    const { settings } = session();
    expect(settings.state.settings.defaultPlaybackRate).toBe(2.35);
    expect(settings.state.settings.musicWindowCloseAction).toBe("mini");
  });

  it("stores every change at once and hands the rate and progress flag to the shell", () => {
    const { settings, host, calls } = session();
    settings.change("defaultPlaybackRate", 1.25);
    expect(host.rateChanged).toHaveBeenCalledWith(1.25);
    expect(stored(STORAGE_KEYS.settings).defaultPlaybackRate).toBe(1.25);
    settings.change("rememberProgress", false);
    expect(host.showProgressChanged).toHaveBeenCalledWith(false);
    settings.change("hardwareAcceleration", false);
    expect(calls.setHardwareAcceleration).toHaveBeenCalledWith(false);
    expect(localStorage.getItem(STORAGE_KEYS.hardwareAcceleration)).toBe("false");
    const record = stored(STORAGE_KEYS.settings);
    expect(record).toEqual({ ...DEFAULT_SETTINGS, defaultPlaybackRate: 1.25, rememberProgress: false, hardwareAcceleration: false });
    expect("tmdbApiKey" in record || "subtitleProviders" in record).toBe(false);
  });

  it("ignores a failing hardware-acceleration call", async () => {
    const { settings } = session({ setHardwareAcceleration: () => Promise.reject(new Error("gone")) });
    settings.change("hardwareAcceleration", false);
    await new Promise((done) => setTimeout(done, 0));
    expect(settings.state.settings.hardwareAcceleration).toBe(false);
  });
});
