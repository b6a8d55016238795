import { fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";

import { STORAGE_KEYS } from "../media/storage";
import { HelpDialog } from "./HelpDialog";
import { SettingsDialog } from "./SettingsDialog";
import type { SettingsCommands } from "./settings-session";

const USAGE = { totalBytes: 3 * 1024, videoCacheBytes: 1024, imageCacheBytes: 2048, subtitleCacheBytes: 0 };

function commands(): SettingsCommands {
  return {
    appVersion: async () => "1.2.3",
    cacheInfo: async () => USAGE,
    clearCategory: vi.fn(async () => USAGE),
    tmdbStatus: async () => ({ configured: true, verified: false, message: "" }),
    testTmdbKey: vi.fn(async () => ({ configured: true, verified: true, message: "" })),
    setHardwareAcceleration: vi.fn(async () => null),
  };
}

function show() {
  const handlers = { onClose: vi.fn(), onRateChange: vi.fn(), onShowProgressChange: vi.fn() };
  render(<SettingsDialog {...handlers} commands={commands()} />);
  return handlers;
}

const tab = (name: string) => fireEvent.click(screen.getByRole("tab", { name }));

afterEach(() => localStorage.clear());

describe("the settings dialog", () => {
  it("shows the usage per category and the total", async () => {
    show();
    expect(screen.getAllByRole("tab").map((element) => element.textContent)).toEqual(["常规", "播放", "影库", "字幕", "关于"]);
    expect(document.querySelector(".settings-cache-total")?.textContent).toBe("读取中");
    expect(await screen.findByText("3.0 KB")).toBeTruthy();
    const row = (category: string) => document.querySelector(`[data-category="${category}"] .settings-cache-value`)?.textContent;
    await waitFor(() => expect(row("video")).toBe("1.0 KB"));
    expect(row("subtitle")).toBe("0 KB");
    // A member the answer lacks is unavailable on its own.
    expect(row("download")).toBe("不可用");
  });

  it("moves the rate slider in steps and reads it with one decimal at least", () => {
    const { onRateChange } = show();
    tab("播放");
    expect(screen.getByText("1.0x")).toBeTruthy();
    fireEvent.input(screen.getByRole("slider", { name: "默认播放速度" }), { target: { value: "1.25" } });
    expect(screen.getByText("1.25x")).toBeTruthy();
    expect(onRateChange).toHaveBeenCalledWith(1.25);
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.settings) ?? "{}").defaultPlaybackRate).toBe(1.25);
  });

  it("says what this build decodes and plays, and nothing of another system", () => {
    show();
    const untrue = ["VideoToolbox", "macOS", "ISO 9660", "UDF", "自动识别"];
    tab("播放");
    const switchRow = screen.getByRole("switch", { name: "启用硬件加速" }).closest(".settings-toggle-row");
    expect(switchRow?.textContent).toContain("只以软件解码视频，暂不支持硬件解码");
    for (const text of untrue) expect(document.body.textContent).not.toContain(text);
    tab("关于");
    expect(document.body.textContent).toContain("光盘与 ISO 镜像暂不支持播放");
    for (const text of untrue) expect(document.body.textContent).not.toContain(text);
  });

  it("keeps the hardware-acceleration switch where it was put while the rate moves", () => {
    show();
    tab("播放");
    const toggle = screen.getByRole("switch", { name: "启用硬件加速" });
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    fireEvent.input(screen.getByRole("slider", { name: "默认播放速度" }), { target: { value: "2" } });
    expect(screen.getByRole("switch", { name: "启用硬件加速" }).getAttribute("aria-checked")).toBe("false");
    expect(localStorage.getItem(STORAGE_KEYS.hardwareAcceleration)).toBe("false");
  });

  it("keeps a subtitle service off while its key is blank", () => {
    show();
    tab("字幕");
    const toggle = screen.getByRole("switch", { name: "启用OpenSubtitles" });
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    const save = screen.getAllByRole("button", { name: "保存并启用" })[1] as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.input(screen.getByLabelText("OpenSubtitles API Key"), { target: { value: "os-key" } });
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    expect(screen.getAllByRole("button", { name: "更新凭据" })).toHaveLength(1);
  });

  it("closes with Escape, the close button and 完成, and keeps the confirmation first", async () => {
    const { onClose } = show();
    await waitFor(() => expect((screen.getByRole("button", { name: "一键清理" }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole("button", { name: "一键清理" }));
    expect(screen.getByRole("heading", { name: "确认清理全部缓存" })).toBeTruthy();
    fireEvent.keyDown(screen.getByRole("heading", { name: "确认清理全部缓存" }), { key: "Escape" });
    expect(screen.queryByRole("heading", { name: "确认清理全部缓存" })).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByRole("heading", { name: "设置" }), { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "关闭设置" }));
    fireEvent.click(screen.getByRole("button", { name: "完成" }));
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});

describe("the help dialog", () => {
  it("closes with Escape, the backdrop, × and 知道了", () => {
    const onClose = vi.fn();
    render(<HelpDialog onClose={onClose} />);
    expect(screen.getByRole("dialog", { name: "帮助中心" })).toBeTruthy();
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "关闭" }));
    fireEvent.click(screen.getByRole("button", { name: "知道了" }));
    fireEvent.click(document.querySelector(".modal-backdrop") as Element);
    // A click inside the dialog does not close it.
    fireEvent.click(screen.getByText("常用操作："));
    expect(onClose).toHaveBeenCalledTimes(4);
  });
});
