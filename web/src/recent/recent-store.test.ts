import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { RecentHistoryEntry } from "../media/media-model";
import { deferred, installFakeShell } from "../shell/fake-shell";
import { RECENT_WRITE_DELAY_MS, RecentStore } from "./recent-store";

const entry = (path: string, updatedAt: number): RecentHistoryEntry => ({
  title: path,
  kind: "视频",
  source: "本地文件",
  path: `/m/${path}.mkv`,
  poster: "/cache/p.jpg",
  posterOrigin: "local-native",
  updatedAt,
  played: true,
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe("the recent list of a window", () => {
  it("starts from the legacy list, merges the file, and writes 800 ms after the last change", async () => {
    localStorage.setItem("zoziveded.recent", JSON.stringify([entry("legacy", 5)]));
    let file: unknown = [entry("a", 10), { title: "bad" }];
    const shell = installFakeShell((command, args) => {
      if (command === "read_client_state") return file;
      if (command === "write_client_state") file = args.value;
      return null;
    });
    const store = new RecentStore(true);
    await store.load();
    expect(store.entries.map((e) => e.title)).toEqual(["a", "legacy"]);
    expect(shell.callsOf("write_client_state")).toHaveLength(0);

    store.merge(entry("b", 20));
    await vi.advanceTimersByTimeAsync(RECENT_WRITE_DELAY_MS - 1);
    store.merge(entry("c", 30));
    await vi.advanceTimersByTimeAsync(RECENT_WRITE_DELAY_MS - 1);
    expect(shell.callsOf("write_client_state")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.callsOf("write_client_state")).toHaveLength(1);
    expect((file as RecentHistoryEntry[]).map((e) => e.title)).toEqual(["c", "b", "a", "legacy"]);
  });

  it("writes an emptied list only after a clearing or deletion", async () => {
    const shell = installFakeShell((command) => (command === "read_client_state" ? [entry("a", 10)] : null));
    const store = new RecentStore(true);
    await store.load();
    store.replace([]);
    await vi.advanceTimersByTimeAsync(RECENT_WRITE_DELAY_MS);
    expect(shell.callsOf("write_client_state")).toHaveLength(0);
    store.merge(entry("a", 11));
    store.deleteKeys(["local:/m/a.mkv"]);
    await vi.advanceTimersByTimeAsync(RECENT_WRITE_DELAY_MS);
    expect(shell.callsOf("write_client_state").map((call) => call.args.value)).toEqual([[]]);
  });

  it("does not merge the file back while a deletion waits to be written", async () => {
    const shell = installFakeShell((command) => (command === "read_client_state" ? [entry("a", 10), entry("b", 9)] : null));
    const store = new RecentStore(true);
    await store.load();
    store.deleteKeys(["local:/m/a.mkv"]);
    await store.reread();
    expect(store.entries.map((e) => e.title)).toEqual(["b"]);
    await vi.advanceTimersByTimeAsync(RECENT_WRITE_DELAY_MS);
    expect(shell.callsOf("write_client_state")[0]!.args.value).toEqual([expect.objectContaining({ title: "b" })]);
  });

  it("a failed read still ends the first read; a change made before it is written after it", async () => {
    const read = deferred<unknown>();
    const shell = installFakeShell((command) => (command === "read_client_state" ? read.promise : null));
    const store = new RecentStore(true);
    const loading = store.load();
    store.merge(entry("early", 1));
    await vi.advanceTimersByTimeAsync(RECENT_WRITE_DELAY_MS);
    expect(shell.callsOf("write_client_state")).toHaveLength(0);
    read.reject({ code: "client_state_invalid", message: "客户端状态格式无法识别" });
    await loading;
    expect(store.loaded).toBe(true);
    await vi.advanceTimersByTimeAsync(RECENT_WRITE_DELAY_MS);
    expect(shell.callsOf("write_client_state")).toHaveLength(1);
  });

  it("a playback window's list is never written", async () => {
    const shell = installFakeShell(() => []);
    const store = new RecentStore(false);
    await store.load();
    store.clearAll();
    await vi.advanceTimersByTimeAsync(RECENT_WRITE_DELAY_MS * 2);
    expect(shell.callsOf("write_client_state")).toHaveLength(0);
  });
});
