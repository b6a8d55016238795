import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { LibraryScanProgress, LibraryScrapeProgress } from "../events/events";
import type { LibraryEntry, LibrarySnapshot, LibrarySource } from "./library-commands";
import {
  GroupOrderSaver,
  NoticeLine,
  dropPosition,
  finishedLabel,
  immersionDuration,
  menuPosition,
  mergeScanProgress,
  mergeScrapeProgress,
  paginationWindow,
  refreshSummary,
  runLibraryTask,
  scanButtonLabel,
  scrapeButtonLabel,
  sizeText,
  sortedSources,
  sourceRowState,
  sourceStateWord,
  statusButtonText,
} from "./library-page-logic";

const source = (fields: Partial<LibrarySource> = {}): LibrarySource => ({
  id: "local:/v",
  name: "v",
  sourceType: "local",
  root: "/v",
  addedAt: 1,
  ...fields,
});

const snapshot = (fields: Partial<LibrarySnapshot> = {}): LibrarySnapshot => ({
  sources: [source()],
  entries: [],
  tmdb: { configured: true, verified: true, message: "" },
  groupOrder: [],
  ...fields,
});

const scan = (fields: Partial<LibraryScanProgress>): LibraryScanProgress => ({
  sourceId: "local:/v",
  sourceName: "v",
  state: "running",
  directoriesVisited: 2,
  directoriesQueued: 1,
  mediaFound: 3,
  currentDirectory: null,
  message: null,
  ...fields,
});

const scrape = (fields: Partial<LibraryScrapeProgress>): LibraryScrapeProgress => ({
  sourceId: "local:/v",
  sourceName: "v",
  state: "running",
  total: 4,
  completed: 1,
  matched: 1,
  failed: 0,
  currentFile: "a.mkv",
  entry: null,
  message: null,
  ...fields,
});

describe("pagination", () => {
  it("windows ten pages", () => {
    expect(paginationWindow(1, 10)).toEqual([1, 2, 3, 4, 5, "gap", 10]);
    expect(paginationWindow(4, 10)).toEqual([1, 2, 3, 4, 5, 6, "gap", 10]);
    expect(paginationWindow(5, 10)).toEqual([1, "gap", 3, 4, 5, 6, 7, "gap", 10]);
    expect(paginationWindow(10, 10)).toEqual([1, "gap", 6, 7, 8, 9, 10]);
    expect(paginationWindow(2, 3)).toEqual([1, 2, 3]);
  });
});

describe("events merged into the snapshot", () => {
  it("sets scan states and errors", () => {
    expect(mergeScanProgress(snapshot(), scan({})).sources[0].scanState).toBe("running");
    const failed = mergeScanProgress(snapshot(), scan({ state: "error", message: "本地目录读取失败" })).sources[0];
    expect([failed.scanState, failed.scanError]).toEqual(["error", "本地目录读取失败"]);
    expect(mergeScanProgress(snapshot(), scan({ state: "completed" })).sources[0].scanState).toBe("ready");
    const away = mergeScanProgress(snapshot(), scan({ state: "unavailable", message: "来源目录不可用（未挂载或已断开），已保留 3 个条目" }));
    expect([away.sources[0].scanState, away.sources[0].scanError]).toEqual(["unavailable", "来源目录不可用（未挂载或已断开），已保留 3 个条目"]);
  });

  it("merges scrape entries and counts, unknown sources left alone", () => {
    const known: LibraryEntry = { id: "a", fileName: "a.mkv", scrapeState: "pending" };
    const base = snapshot({ entries: [known] });
    const replaced = mergeScrapeProgress(base, scrape({ entry: { ...known, scrapeState: "matched" } }));
    expect(replaced.entries).toEqual([{ ...known, scrapeState: "matched" }]);
    expect(replaced.sources[0]).toMatchObject({ scrapeState: "running", scrapeTotal: 4, scrapedCount: 1, matchedCount: 1 });
    const added = mergeScrapeProgress(base, scrape({ sourceId: "nope", entry: { id: "b", fileName: "b.mkv" } }));
    expect(added.entries.map((e) => e.id)).toEqual(["a", "b"]);
    expect(added.sources).toBe(base.sources);
    expect(mergeScrapeProgress(base, scrape({ state: "cancelled" })).sources[0].scrapeState).toBe("pending");
    expect(mergeScrapeProgress(base, scrape({ state: "completed" })).sources[0].scrapeState).toBe("ready");
    expect(mergeScrapeProgress(base, scrape({ state: "weird" })).sources[0].scrapeState).toBe("error");
    // Out of order: an older running event after completion still applies, the last one wins.
    const done = mergeScrapeProgress(base, scrape({ state: "completed", completed: 4 }));
    expect(mergeScrapeProgress(done, scrape({ completed: 2 })).sources[0].scrapedCount).toBe(2);
  });
});

describe("task notices", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function host() {
    const shown: ({ title: string; detail: string } | null)[] = [];
    const state = { busy: "", error: "", applied: [] as LibrarySnapshot[], loaded: 0 };
    const notices = new NoticeLine((notice) => shown.push(notice ? { ...notice } : null), {
      setTimeout: (run, ms) => setTimeout(run, ms),
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    });
    return {
      shown,
      state,
      host: {
        notices,
        setBusy: (label: string) => (state.busy = label),
        setError: (text: string) => (state.error = text),
        apply: (s: LibrarySnapshot) => state.applied.push(s),
        reread: async () => snapshot({ groupOrder: ["reread"] }),
        loaded: () => (state.loaded += 1),
      },
    };
  }

  it("announces the end of a short task", async () => {
    const { host: h, shown, state } = host();
    await runLibraryTask(h, async () => snapshot(), "正在扫描新文件源");
    expect(shown.map((n) => n?.title)).toEqual(["正在扫描新文件源", "扫描新文件源完成"]);
    expect(shown.at(-1)!.detail).toBe("影库数据已更新");
    expect([state.busy, state.loaded]).toEqual(["", 1]);
    vi.advanceTimersByTime(3000);
    expect(shown.at(-1)).toBeNull();
  });

  it("a long task's notice fades after 3 s and no completion notice follows", async () => {
    const { host: h, shown } = host();
    let finish!: (s: LibrarySnapshot) => void;
    const running = runLibraryTask(h, () => new Promise((resolve) => (finish = resolve)), "正在刮削 v");
    vi.advanceTimersByTime(3000);
    expect(shown.at(-1)).toBeNull();
    finish(snapshot());
    await running;
    expect(shown).toEqual([{ title: "正在刮削 v", detail: "正在处理影库数据，请稍候…" }, null]);
  });

  it("a failure shows its message and re-reads the snapshot", async () => {
    const { host: h, shown, state } = host();
    const ok = await runLibraryTask(h, async () => {
      throw { code: "local_scan_failed", message: "本地目录读取失败" };
    });
    expect(ok).toBe(false);
    expect(state.error).toBe("本地目录读取失败");
    expect(shown.at(-1)).toEqual({ title: "影库操作失败", detail: "本地目录读取失败", failed: true });
    expect(state.applied.map((s) => s.groupOrder)).toEqual([["reread"]]);
    expect(finishedLabel("正在移除影集")).toBe("移除影集完成");
  });
});

describe("optimistic order", () => {
  function saver(save: (keys: string[]) => Promise<string[]>) {
    let current: LibrarySnapshot | null = snapshot({ groupOrder: ["a", "b"] });
    const seen: string[][] = [];
    const notices: string[] = [];
    const orders = new GroupOrderSaver({
      snapshot: () => current,
      apply: (s) => {
        current = s;
        seen.push(s.groupOrder);
      },
      save,
      saving: () => {},
      notice: (title, detail) => notices.push(`${title}|${detail}`),
    });
    return { orders, seen, notices, current: () => current };
  }

  it("shows the new order at once and keeps the stored list", async () => {
    const { orders, seen } = saver(async (keys) => [...keys, "stored"]);
    expect(await orders.save(["b", "a"])).toBe(true);
    expect(seen).toEqual([["b", "a"], ["b", "a", "stored"]]);
  });

  it("rolls back on failure and ignores saves while one runs", async () => {
    let fail!: (error: unknown) => void;
    const { orders, seen, notices, current } = saver(() => new Promise((_, reject) => (fail = reject)));
    const first = orders.save(["b", "a"]);
    expect(await orders.save(["x"])).toBe(false);
    fail({ code: "library_storage_write_failed", message: "影库数据保存失败" });
    expect(await first).toBe(false);
    expect(seen).toEqual([["b", "a"], ["a", "b"]]);
    expect(current()!.groupOrder).toEqual(["a", "b"]);
    expect(notices).toEqual(["排序保存失败|影库数据保存失败"]);
  });
});

describe("texts and geometry", () => {
  it("summarises an index refresh", () => {
    const report = {
      checkedEntries: 9,
      matchedEntries: 7,
      migratedEntries: 0,
      technicalUpdated: 2,
      extrasClassified: 0,
      restoredSidecars: 1,
      missingLocalFiles: 0,
      missingArtwork: 3,
    };
    expect(refreshSummary(report, 4)).toBe(
      "已核对 9 个索引条目：4 部影集，7 个已匹配文件，补充 2 个技术标签，恢复 1 项本地资产，3 个条目缺少海报",
    );
  });

  it("formats sizes", () => {
    expect(sizeText(0)).toBe("-");
    expect(sizeText(null)).toBe("-");
    expect(sizeText(1536)).toBe("1.5 KB");
    expect(sizeText(5 * 1024 ** 2)).toBe("5.0 MB");
    expect(sizeText(1.25 * 1024 ** 3)).toBe("1.3 GB");
  });

  it("places the card menu inside the window", () => {
    expect(menuPosition(100, 100, 1280, 780)).toEqual({ left: 100, top: 100 });
    expect(menuPosition(1200, 700, 1280, 780)).toEqual({ left: 1010, top: 416 });
    expect(menuPosition(100, 100, 150, 200)).toEqual({ left: 0, top: 0 });
  });

  it("drops before or after by the pointer's place", () => {
    const rect = { left: 0, top: 0, width: 100, height: 200 };
    expect(dropPosition(90, 50, rect)).toBe("before");
    expect(dropPosition(10, 170, rect)).toBe("after");
    expect(dropPosition(10, 100, rect)).toBe("before");
    expect(dropPosition(60, 100, rect)).toBe("after");
  });

  it("times the poster stage", () => {
    expect(immersionDuration(10, 1)).toBe(48);
    expect(immersionDuration(40, 1)).toBeCloseTo(112);
    expect(immersionDuration(40, 2)).toBeCloseTo(56);
  });
});

describe("source rows", () => {
  const series = (fields: Partial<LibraryEntry>): LibraryEntry => ({
    id: String(Math.random()),
    fileName: "Show.S01E01.mkv",
    sourceId: "local:/v",
    kind: "电视剧",
    scrapeState: "matched",
    ...fields,
  });

  it("labels the scrape button by the first rule that applies", () => {
    const table: [Partial<LibrarySource>, LibraryEntry[], string][] = [
      [{ scanState: "error" }, [], "先重扫"],
      [{ scanState: "unavailable" }, [], "先重扫"],
      [{ scanState: "ready", scrapeTotal: 1, scrapedCount: 1, matchedCount: 1 }, [series({})], "补充分集标题 1"],
      [{ scanState: "ready", scrapeTotal: 1, scrapedCount: 1, matchedCount: 1 }, [series({ episodeTitle: "一" })], "刮削完成"],
      [{ scanState: "ready", scrapeTotal: 2, scrapedCount: 2 }, [series({ scrapeState: "unmatched" })], "重试刮削"],
      [{ scanState: "ready", scrapeTotal: 3, scrapedCount: 1 }, [], "继续刮削"],
      [{ scanState: "ready" }, [], "开始刮削"],
    ];
    for (const [fields, entries, label] of table) {
      const s = source(fields);
      expect(scrapeButtonLabel(s, sourceRowState(s, entries, null, null, null))).toBe(label);
    }
  });

  it("counts the episodes without titles by the numbers they carry", () => {
    const s = source({ scanState: "ready", scrapeTotal: 4, scrapedCount: 4, matchedCount: 4 });
    const entries = [
      series({ fileName: "Show.2x05.mkv", season: 2, episode: 5 }),
      series({ fileName: "160725_02.mkv", season: 2, episode: 6 }),
      series({ fileName: "Show.Pilot.mkv" }),
      series({ fileName: "Show.S01E03.mkv" }),
    ];
    expect(sourceRowState(s, entries, null, null, null).titlesMissing).toBe(3);
  });

  it("follows a running scrape and scan", () => {
    const s = source({ scanState: "ready", scrapeTotal: 9, scrapedCount: 0 });
    const row = sourceRowState(s, [], scrape({ completed: 3, total: 4 }), scan({ sourceId: "other" }), null);
    expect([row.scraping, row.scanning, row.done, row.total, row.percent]).toEqual([true, false, 3, 4, 75]);
    expect(sourceRowState(s, [], null, null, "local:/v").scanning).toBe(true);
    expect(statusButtonText(scrape({ completed: 1, total: 3 }), null, null, []).text).toBe("刮削中 · 1/3 · a.mkv");
    expect(statusButtonText(null, scan({}), null, []).text).toBe("扫描中 · 已读 2 个目录 · 发现 3 个视频");
    expect(statusButtonText(null, null, null, [source({ scanState: "running" })]).text).toBe("扫描中 · v · 正在读取目录");
    expect(statusButtonText(null, null, null, []).text).toBe("媒体来源");
  });

  it("words a source whose folder is not there", () => {
    const s = source({ scanState: "unavailable", scanError: "来源目录不可用（未挂载或已断开），已保留 3 个条目" });
    const row = sourceRowState(s, [], null, null, null);
    expect([sourceStateWord(s, row), scanButtonLabel(s, false)]).toEqual(["来源不可用", "重试扫描"]);
    expect(sourceStateWord(source({ scanState: "error" }), row)).toBe("扫描需重试");
  });

  it("lists sources newest first, later ones first on a tie", () => {
    const list = [source({ id: "a", addedAt: 1 }), source({ id: "b", addedAt: 2 }), source({ id: "c", addedAt: 1 })];
    expect(sortedSources(list).map((s) => s.id)).toEqual(["b", "c", "a"]);
  });
});
