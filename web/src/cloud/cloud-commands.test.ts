import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { deferred, installFakeShell } from "../shell/fake-shell";
import { logoutQel } from "./account-commands";
import { clearCloudCaches, getQelMediaThumbnail, getQelPlaybackHistory, listQelFiles, reportQelPlaybackHistory } from "./cloud-commands";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
  clearCloudCaches();
});
afterEach(() => vi.useRealTimers());

describe("listings in flight", () => {
  it("shares a listing, and a forced one takes the slot without being removed by the first", async () => {
    const answers = [deferred<unknown>(), deferred<unknown>(), deferred<unknown>()];
    let n = 0;
    const shell = installFakeShell(() => answers[n++]!.promise);
    const first = listQelFiles(" 12 ");
    const second = listQelFiles("12");
    expect(second).toBe(first);
    const forced = listQelFiles("12", true);
    expect(forced).not.toBe(first);
    expect(listQelFiles("12", true)).toBe(forced);
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.callsOf("list_qel_files")).toHaveLength(2);
    answers[0]!.resolve([{ id: "a" }]);
    await first;
    expect(listQelFiles("12")).toBe(forced);
    answers[1]!.resolve([]);
    await forced;
    void listQelFiles("12");
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.callsOf("list_qel_files")).toHaveLength(3);
    expect(shell.callsOf("list_qel_files")[0]!.args).toEqual({ parentId: " 12 ", forceRefresh: false, includeHidden: false });
  });

  it("keeps hidden and normal listings and the root apart", async () => {
    const shell = installFakeShell(() => new Promise(() => {}));
    void listQelFiles(undefined);
    void listQelFiles("  ");
    void listQelFiles(undefined, false, true);
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.callsOf("list_qel_files")).toHaveLength(2);
  });
});

describe("thumbnails and play positions", () => {
  it("answers from memory for 300 s", async () => {
    const shell = installFakeShell(() => "https://t/x.jpg");
    expect(await getQelMediaThumbnail("pc", "视频")).toBe("https://t/x.jpg");
    vi.setSystemTime(1_000_000 + 299_000);
    expect(await getQelMediaThumbnail(" pc ", "视频", "")).toBe("https://t/x.jpg");
    expect(shell.callsOf("get_qel_media_thumbnail")).toHaveLength(1);
    vi.setSystemTime(1_000_000 + 300_000);
    await getQelMediaThumbnail("pc", "视频");
    expect(shell.callsOf("get_qel_media_thumbnail")).toHaveLength(2);
  });

  it("does not store a failure", async () => {
    let fail = true;
    const shell = installFakeShell(() => {
      if (fail) throw { code: "cloud_request_failed", message: "失败" };
      return { time: 12 };
    });
    await expect(getQelPlaybackHistory("pc", "视频")).rejects.toMatchObject({ code: "cloud_request_failed" });
    fail = false;
    expect(await getQelPlaybackHistory("pc", "视频")).toEqual({ time: 12 });
    expect(shell.callsOf("get_qel_playback_history")).toHaveLength(2);
  });

  it("signing out while a thumbnail is in flight answers the caller but stores nothing", async () => {
    const pending = deferred<unknown>();
    const shell = installFakeShell((command) => (command === "logout_qel" ? { state: "signedOut" } : pending.promise));
    const asked = getQelMediaThumbnail("pc", "视频");
    await logoutQel();
    pending.resolve("https://t/old.jpg");
    expect(await asked).toBe("https://t/old.jpg");
    void getQelMediaThumbnail("pc", "视频");
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.callsOf("get_qel_media_thumbnail")).toHaveLength(2);
  });
});

describe("play-position reports", () => {
  it("sends one report per 15 s and an end report at once", async () => {
    const shell = installFakeShell(() => null);
    for (let second = 0; second < 31; second += 1) {
      vi.setSystemTime(1_000_000 + second * 1000);
      await reportQelPlaybackHistory("pc", "视频", second, false);
    }
    expect(shell.callsOf("report_qel_playback_history").map((c) => c.args.time)).toEqual([0, 15, 30]);
    vi.setSystemTime(1_000_000 + 31_000);
    await reportQelPlaybackHistory("pc", "视频", 31, true);
    expect(shell.callsOf("report_qel_playback_history").at(-1)!.args).toEqual({
      pickCode: "pc",
      kind: "视频",
      time: 31,
      watchEnd: true,
    });
  });

  it("shares a report in flight and drops the stored position", async () => {
    const pending = deferred<unknown>();
    const shell = installFakeShell((command) => (command === "get_qel_playback_history" ? { time: 1 } : pending.promise));
    await getQelPlaybackHistory("pc", "视频");
    const first = reportQelPlaybackHistory("pc", "视频", 5, false);
    vi.setSystemTime(1_000_000 + 20_000);
    expect(reportQelPlaybackHistory("pc", "视频", 25, false)).toBe(first);
    pending.resolve(null);
    await first;
    await getQelPlaybackHistory("pc", "视频");
    expect(shell.callsOf("get_qel_playback_history")).toHaveLength(2);
  });
});
