import { describe, expect, it, vi } from "vitest";

import type { MusicScanProgress } from "../events/events";
import { deferred } from "../shell/fake-shell";
import { fakeCommands, settle } from "./music-fakes";
import { MusicMessages } from "./music-messages";
import type { MusicLibraryState } from "./music-records";
import { MusicScans, scanLine, skippedLine } from "./music-scans";

function setup(library: MusicLibraryState = { folders: [], scanResume: null }, commands = fakeCommands()) {
  const messages = new MusicMessages(() => {});
  const reload = vi.fn(() => Promise.resolve(true));
  const scans = new MusicScans({ commands, library: () => library, reload, messages, onChange: () => {} });
  return { scans, commands, reload, messages };
}

describe("the progress line", () => {
  it.each<[MusicScanProgress | null, boolean, { text: string; counter: string } | null]>([
    [null, false, null],
    [null, true, { text: "正在准备扫描 · 请等待文件扫描完成", counter: "" }],
    [{ phase: "collect", current: 3, total: 9, label: "正在扫描 专辑" }, true, { text: "正在扫描 专辑 · 请等待文件扫描完成", counter: "3 / 9" }],
    [{ phase: "collect", current: 3, total: null, label: "" }, true, { text: "正在准备扫描 · 请等待文件扫描完成", counter: "3" }],
    [{ phase: "done", current: 9, total: 9, label: "扫描完成" }, true, { text: "扫描完成", counter: "9 / 9" }],
    [{ phase: "collect", current: 1, total: 0, label: "别处的扫描" }, false, { text: "别处的扫描", counter: "1" }],
  ])("%j while scanning %s reads %j", (progress, scanning, line) => {
    expect(scanLine(progress, scanning)).toEqual(line);
  });
});

describe("scans", () => {
  it("runs one scan at a time, of a source, and clears its state at the end", async () => {
    const running = deferred<unknown>();
    const { scans, commands, reload } = setup(undefined, fakeCommands({ scanSource: vi.fn(() => running.promise) }));
    const first = scans.scan("local:/m");
    void scans.scan("other");
    expect(scans.scanningId).toBe("local:/m");
    scans.progressed({ phase: "collect", current: 1, total: 2 });
    running.resolve(null);
    await first;
    expect(commands.scanSource).toHaveBeenCalledTimes(1);
    expect(commands.scanAll).not.toHaveBeenCalled();
    expect(reload).toHaveBeenCalledTimes(1);
    expect([scans.scanning, scans.scanningId, scans.progress]).toEqual([false, null, null]);
  });

  it("resumes an unfinished scan once, over the whole library, showing its checkpoint", async () => {
    const running = deferred<unknown>();
    const library = { folders: [], scanResume: { label: "正在扫描 专辑 3", current: 3, total: 9 } };
    const { scans, commands } = setup(library, fakeCommands({ scanAll: vi.fn(() => running.promise) }));
    scans.resumeIfDue();
    expect(scans.progress).toEqual({ phase: "collect", current: 3, total: 9, label: "正在扫描 专辑 3" });
    running.resolve(null);
    await settle();
    scans.resumeIfDue();
    expect(commands.scanAll).toHaveBeenCalledTimes(1);
  });

  it("says what the scan passed over, beside the title", async () => {
    const result = { added: 0, tagged: 0, unmatched: 0, removed: 0, cancelled: false, skipped: ["/m/lost+found", "/m/bad\uFFFD.mp3"] };
    const { scans, messages } = setup(undefined, fakeCommands({ scanAll: vi.fn(() => Promise.resolve(result)) }));
    await scans.scan(null);
    expect(messages.status).toBe("已跳过无法读取的位置：/m/lost+found、/m/bad\uFFFD.mp3");
    const quiet = setup(undefined, fakeCommands({ scanAll: vi.fn(() => Promise.resolve({ ...result, skipped: [] })) }));
    await quiet.scans.scan(null);
    expect(quiet.messages.status).toBe("");
  });

  it("tells under the heading what the scan kept of a folder that was not there", async () => {
    const away = "音乐文件夹「U盘」来源目录不可用（未挂载或已断开），已保留 2 首";
    const moved = "音乐库索引文件已损坏，已移至 music-tracks.json.damaged-20231114-221320 并重新建立";
    const result = { added: 0, tagged: 0, unmatched: 0, removed: 0, cancelled: false, skipped: [], notices: [away, moved] };
    const { scans, messages, reload } = setup(undefined, fakeCommands({ scanAll: vi.fn(() => Promise.resolve(result)) }));
    await scans.scan(null);
    expect(messages.notice).toBe(`${away}；${moved}`);
    reload.mockResolvedValueOnce(false);
    await scans.scan(null);
    expect(messages.notice).toBe(`扫描完成，请刷新音乐库；${away}；${moved}`);
    reload.mockImplementationOnce(() => {
      messages.setNotice("扫描完成，音乐库已自动刷新 · 3 首音乐");
      return Promise.resolve(true);
    });
    await scans.scan(null);
    expect(messages.notice).toBe(`扫描完成，音乐库已自动刷新 · 3 首音乐；${away}；${moved}`);
  });

  it.each<[string[] | undefined, string]>([
    [undefined, ""],
    [[], ""],
    [["/a", "/b", "/c", "/d"], "已跳过无法读取的位置：/a、/b、/c 等 4 处"],
  ])("the line of %j is %j", (skipped, line) => {
    expect(skippedLine(skipped)).toBe(line);
  });

  it("a scan whose snapshot was not taken asks for a refresh; a failed one says so", async () => {
    const { scans, reload, messages } = setup();
    reload.mockResolvedValueOnce(false);
    await scans.scan(null);
    expect(messages.notice).toBe("扫描完成，请刷新音乐库");
    const failing = setup(undefined, fakeCommands({ scanAll: () => Promise.reject(new Error("")), cancelScan: () => Promise.reject(new Error("")) }));
    await failing.scans.scan(null);
    expect(failing.messages.error).toBe("音乐库扫描失败");
    await failing.scans.cancel();
    expect(failing.messages.error).toBe("音乐库扫描取消失败");
  });
});
