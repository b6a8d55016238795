import { act, fireEvent, render, waitFor } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";

import { installFakeShell } from "../shell/fake-shell";
import { setChannelForTests } from "../shell/transport";
import { LibraryPage } from "./LibraryPage";
import type { LibraryEntry, LibrarySnapshot } from "./library-commands";

const signedIn = { state: "signedIn" } as never;

function library(count: number): LibrarySnapshot {
  const entries: LibraryEntry[] = [];
  for (let i = 0; i < count; i += 1) {
    entries.push({
      id: `local:/v|/v/${i}.mkv`,
      fileName: `${i}.mkv`,
      title: i === 0 ? "长".repeat(500) : `影片 ${i}`,
      tmdbId: i + 1,
      kind: i % 3 === 0 ? "电视剧" : "电影",
      sourceId: "local:/v",
      sourceType: "local",
      sourcePath: `/v/${i}.mkv`,
      posterUrl: i % 2 ? null : `/missing/${i}.jpg`,
      scrapeState: "matched",
      addedAt: 1000 + i,
    });
  }
  return {
    sources: [{ id: "local:/v", name: "v", sourceType: "local", root: "/v", addedAt: 1, scanState: "ready" }],
    entries,
    tmdb: { configured: true, verified: true, message: "已验证" },
    groupOrder: [],
  };
}

afterEach(() => setChannelForTests(undefined));

describe("library page", () => {
  it("renders thousands of groups, long names, missing posters and stray events", async () => {
    const snapshot = library(2000);
    const shell = installFakeShell((command) => {
      if (command === "get_library_snapshot") return snapshot;
      if (command === "get_cached_image_color") return null;
      if (command === "save_library_group_order") throw { code: "library_storage_write_failed", message: "影库数据保存失败" };
      throw { code: "unexpected", message: command };
    });
    const view = render(<LibraryPage login={signedIn} onOpenAccount={() => {}} />);
    await waitFor(() => expect(view.container.querySelectorAll(".library-poster-card")).toHaveLength(30));
    expect(view.container.querySelector(".library-pagination")!.textContent).toContain("共 2000 部");
    expect(view.container.querySelector(".library-pagination")!.textContent).toContain("第 1 / 67 页");
    // Events for unknown sources and entries, and out of order ones.
    act(() => {
      shell.deliver("library:scrape-progress", {
        sourceId: "nope",
        sourceName: "?",
        state: "completed",
        total: 1,
        completed: 1,
        matched: 1,
        failed: 0,
        currentFile: null,
        entry: { ...snapshot.entries[5], id: "new|1", tmdbId: 99999, addedAt: 999999 },
        message: null,
      });
      shell.deliver("library:scan-progress", { sourceId: "local:/v", sourceName: "v", state: "running", directoriesVisited: 1, directoriesQueued: 0, mediaFound: 0, currentDirectory: null, message: null });
      shell.deliver("library:rematch-progress", { entryId: "ghost", state: "running", step: 9, totalSteps: 2, message: null });
    });
    await waitFor(() => expect(view.container.querySelector(".library-pagination")!.textContent).toContain("共 2001 部"));
    expect(view.container.querySelector(".library-source-entry")!.textContent).toContain("扫描中 · 已读 1 个目录");

    // A failed order save puts the previous order back and says so.
    const before = [...view.container.querySelectorAll(".library-poster-card")].map((card) => card.getAttribute("data-library-group-key"));
    fireEvent.keyDown(view.container.querySelectorAll(".library-poster-sort")[1], { key: "ArrowLeft" });
    await waitFor(() => expect(view.container.querySelector(".library-refresh-notice")?.textContent).toContain("排序保存失败"));
    expect(view.container.querySelector(".library-refresh-notice")!.textContent).toContain("影库数据保存失败");
    const after = [...view.container.querySelectorAll(".library-poster-card")].map((card) => card.getAttribute("data-library-group-key"));
    expect(after).toEqual(before);
    expect(shell.callsOf("save_library_group_order")[0].args.groupKeys).toHaveLength(2001);
  });

  it("shows the load failure's message and the set-up panel", async () => {
    installFakeShell(() => {
      throw { code: "library_storage_read_failed", message: "影库数据读取失败" };
    });
    const view = render(<LibraryPage login={signedIn} onOpenAccount={() => {}} />);
    await waitFor(() => expect(view.container.querySelector(".library-error")?.textContent).toBe("影库数据读取失败"));
    expect(view.container.querySelector(".library-config-panel .library-config-status")!.textContent).toBe("尚未配置");
  });
});
