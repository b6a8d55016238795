import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { STORAGE_KEYS } from "../media/storage";
import { deferred } from "../shell/fake-shell";
import type { LibraryEntry, LibrarySnapshot, LibrarySource } from "./library-commands";
import type { LibraryEventName, Subscribe } from "./library-progress";
import { type LibraryDeps, type LibraryHost, LibrarySession } from "./library-session";
import type { LibraryPageCommands } from "./library-tasks";

const SOURCE: LibrarySource = { id: "local:/v", name: "v", sourceType: "local", root: "/v", addedAt: 1, scanState: "ready" };

function film(n: number, fields: Partial<LibraryEntry> = {}): LibraryEntry {
  return {
    id: `e${n}`,
    fileName: `${n}.mkv`,
    title: `影片 ${n}`,
    tmdbId: n,
    kind: "电影",
    sourceId: SOURCE.id,
    sourceType: "local",
    scrapeState: "matched",
    addedAt: n,
    ...fields,
  };
}

const snapshot = (fields: Partial<LibrarySnapshot> = {}): LibrarySnapshot => ({
  sources: [SOURCE],
  entries: [film(1), film(2), film(3)],
  tmdb: { configured: true, verified: true, message: "已验证" },
  groupOrder: [],
  ...fields,
});

// Commands answered from a script, every call recorded as "name args".
function fakeCommands(answers: Partial<Record<keyof LibraryPageCommands, (...args: never[]) => unknown>> = {}) {
  const calls: string[] = [];
  const command =
    (name: keyof LibraryPageCommands, fallback: (...args: never[]) => unknown) =>
    async (...args: unknown[]) => {
      calls.push(`${name}${args.length ? ` ${JSON.stringify(args)}` : ""}`);
      return (answers[name] ?? fallback)(...(args as never[]));
    };
  const commands: LibraryPageCommands = {
    ensureConfigured: command("ensureConfigured", () => snapshot()),
    scan: command("scan", () => snapshot()),
    scrape: command("scrape", () => snapshot()),
    cancelScrape: command("cancelScrape", () => null),
    removeSource: command("removeSource", () => snapshot({ sources: [], entries: [] })),
    removeEntries: command("removeEntries", () => snapshot({ entries: [film(3)] })),
    refresh: command("refresh", () => ({
      snapshot: snapshot(),
      report: {
        checkedEntries: 3,
        matchedEntries: 3,
        migratedEntries: 0,
        technicalUpdated: 0,
        extrasClassified: 0,
        restoredSidecars: 0,
        missingLocalFiles: 0,
        missingArtwork: 0,
      },
    })),
    rematch: command("rematch", () => snapshot()),
    updateMetadata: command("updateMetadata", () => snapshot()),
    saveOrder: command("saveOrder", (keys: string[]) => keys),
    saveTmdbKey: command("saveTmdbKey", () => ({ configured: true, verified: false })),
    testTmdbKey: command("testTmdbKey", () => ({ configured: true, verified: true })),
  } as LibraryPageCommands;
  return { commands, calls };
}

function page(answers: Parameters<typeof fakeCommands>[0] = {}, options: { confirm?: boolean; host?: LibraryHost } = {}) {
  const { commands, calls } = fakeCommands(answers);
  const handlers = new Map<string, (payload: unknown) => void>();
  const values = new Map<string, unknown>();
  const confirms: string[] = [];
  const deps: LibraryDeps = {
    commands,
    subscribe: ((name: LibraryEventName, handler: (payload: unknown) => void) => {
      handlers.set(name, handler);
      return () => handlers.delete(name);
    }) as Subscribe,
    storage: { read: (key) => values.get(key), write: (key, value) => values.set(key, value) },
    confirm: (text) => {
      confirms.push(text);
      return options.confirm ?? true;
    },
    timers: { setTimeout: (run, ms) => setTimeout(run, ms), clearTimeout: (handle) => clearTimeout(handle as never) },
    viewport: () => ({ width: 1280, height: 800 }),
    surface: { cardAt: () => null, sorting: () => {} },
  };
  let redraws = 0;
  const session = new LibrarySession(() => options.host ?? {}, () => (redraws += 1), deps);
  return {
    session,
    calls,
    values,
    confirms,
    redraws: () => redraws,
    deliver: (name: LibraryEventName, payload: unknown) => handlers.get(name)?.(payload),
    listening: () => handlers.size,
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

async function opened(...args: Parameters<typeof page>) {
  const made = page(...args);
  const stop = made.session.start();
  await settle();
  return { ...made, stop };
}

describe("the library session", () => {
  beforeEach(() => vi.useRealTimers());
  afterEach(() => vi.useRealTimers());

  it("reads the snapshot once shown, its lists made sure", async () => {
    const { session, calls, values } = await opened({
      ensureConfigured: () => ({ sources: null, entries: [film(1)], tmdb: null, groupOrder: "x" }),
    });
    expect(calls).toEqual(["ensureConfigured"]);
    expect(session.loading).toBe(false);
    expect(session.snapshot).toEqual({
      sources: [],
      entries: [film(1)],
      tmdb: { configured: false, verified: false, message: "" },
      groupOrder: [],
    });
    expect(values.get(STORAGE_KEYS.libraryFavorites)).toEqual([]);
    expect(values.get(STORAGE_KEYS.libraryProgress)).toEqual({});
  });

  it("says why the first read failed", async () => {
    const { session } = await opened({
      ensureConfigured: () => {
        throw { code: "library_storage_read_failed", message: "影库数据读取失败" };
      },
    });
    expect([session.loading, session.error, session.snapshot]).toEqual([false, "影库数据读取失败", null]);
  });

  it("drops answers and events that come after the page went", async () => {
    const first = deferred<LibrarySnapshot>();
    const made = page({ ensureConfigured: () => first.promise });
    const stop = made.session.start();
    expect(made.listening()).toBe(3);
    stop();
    expect(made.listening()).toBe(0);
    const redraws = made.redraws();
    first.resolve(snapshot());
    await settle();
    expect([made.session.snapshot, made.session.loading, made.redraws()]).toEqual([null, true, redraws]);
  });

  it("merges scrape events into the listing and reads again after a scan", async () => {
    const { session, deliver, calls } = await opened();
    deliver("library:scrape-progress", {
      sourceId: SOURCE.id,
      sourceName: "v",
      state: "running",
      total: 4,
      completed: 4,
      matched: 4,
      failed: 0,
      currentFile: "4.mkv",
      entry: film(4),
      message: null,
    });
    expect(session.view().shownGroups.map((group) => group.entry.id)).toEqual(["e4", "e3", "e2", "e1"]);
    expect(session.status().text).toBe("刮削中 · 4/4 · 4.mkv");
    deliver("library:scan-progress", {
      sourceId: SOURCE.id,
      sourceName: "v",
      state: "completed",
      directoriesVisited: 1,
      directoriesQueued: 0,
      mediaFound: 3,
      currentDirectory: null,
      message: null,
    });
    await settle();
    expect(calls).toEqual(["ensureConfigured", "ensureConfigured"]);
  });

  it("shows a new order at once, keeps the stored one, and puts the old one back on failure", async () => {
    const table: { answer: (keys: string[]) => unknown; after: string[]; notice: string | null }[] = [
      { answer: (keys) => [...keys], after: ["tmdb:movie:2", "tmdb:movie:3", "tmdb:movie:1"], notice: null },
      { answer: () => ["stored"], after: ["stored"], notice: null },
      {
        answer: () => {
          throw { code: "library_storage_write_failed", message: "影库数据保存失败" };
        },
        after: ["old"],
        notice: "排序保存失败",
      },
    ];
    for (const { answer, after, notice } of table) {
      const save = deferred<void>();
      const { session, calls } = await opened({
        ensureConfigured: () => snapshot({ groupOrder: ["old"] }),
        saveOrder: async (keys: string[]) => {
          await save.promise;
          return answer(keys);
        },
      });
      session.moveGroup("tmdb:movie:3", "tmdb:movie:2", "after");
      expect(session.snapshot!.groupOrder).toEqual(["tmdb:movie:2", "tmdb:movie:3", "tmdb:movie:1"]);
      expect(session.savingOrder).toBe(true);
      // One save at a time.
      session.moveGroup("tmdb:movie:1", "tmdb:movie:3", "before");
      save.resolve();
      await settle();
      expect(calls.filter((call) => call.startsWith("saveOrder"))).toEqual([
        `saveOrder ${JSON.stringify([["tmdb:movie:2", "tmdb:movie:3", "tmdb:movie:1"]])}`,
      ]);
      expect(session.snapshot!.groupOrder).toEqual(after);
      expect(session.savingOrder).toBe(false);
      expect(session.notice?.title ?? null).toBe(notice);
    }
  });

  it("marks the notices of failures, and only those, as failed", async () => {
    const refused = () => {
      throw { code: "library_storage_write_failed", message: "影库数据保存失败" };
    };
    const failing = await opened({ scan: refused, refresh: refused, saveOrder: refused });
    await failing.session.tasks.scanSource(SOURCE);
    expect(failing.session.notice).toEqual({ title: "影库操作失败", detail: "影库数据保存失败", failed: true });
    await failing.session.tasks.refreshIndex();
    expect(failing.session.notice).toEqual({ title: "影库刷新失败", detail: "影库数据保存失败", failed: true });
    failing.session.moveGroup("tmdb:movie:3", "tmdb:movie:2", "after");
    await settle();
    expect(failing.session.notice).toEqual({ title: "排序保存失败", detail: "影库数据保存失败", failed: true });

    const working = await opened();
    await working.session.tasks.scanSource(SOURCE);
    expect(working.session.notice).toEqual({ title: "扫描 v完成", detail: "影库数据已更新" });
    await working.session.tasks.refreshIndex();
    expect(working.session.notice?.failed).toBeUndefined();
  });

  it("saves nothing for a move that changes nothing", async () => {
    const { session, calls } = await opened();
    session.moveGroup("tmdb:movie:3", "tmdb:movie:2", "before");
    session.moveGroup("tmdb:movie:3", "tmdb:movie:9", "before");
    expect(calls).toEqual(["ensureConfigured"]);
  });

  it("plays one entry at a time, each counted as started", async () => {
    const played = deferred<void>();
    const plays: string[] = [];
    const { session, values } = await opened(
      {},
      {
        host: {
          play: (entry, queue, known) => {
            plays.push(`${entry.id} ${queue.length} ${known.length}`);
            return played.promise;
          },
        },
      },
    );
    const first = session.play(film(2), [film(3)]);
    void session.play(film(1));
    expect(session.opening).toBe("e2");
    played.resolve();
    await first;
    expect(plays).toEqual(["e2 1 3"]);
    expect(session.opening).toBeNull();
    expect(values.get(STORAGE_KEYS.libraryProgress)).toEqual({ e2: 0.01 });
  });

  it("refreshes the index once at a time and sums it up", async () => {
    const answer = deferred<void>();
    const { session, calls } = await opened({
      refresh: async () => {
        await answer.promise;
        return { snapshot: snapshot(), report: { checkedEntries: 3, matchedEntries: 3 } };
      },
    });
    const running = session.tasks.refreshIndex();
    expect([session.busyLabel, session.tasks.refreshing, session.notice?.title]).toEqual(["正在刷新影库", true, "正在刷新影库"]);
    await session.tasks.refreshIndex();
    answer.resolve();
    await running;
    expect(calls.filter((call) => call === "refresh")).toHaveLength(1);
    expect([session.busyLabel, session.tasks.refreshing]).toEqual(["", false]);
    expect(session.notice).toEqual({ title: "影库刷新完成", detail: "已核对 3 个索引条目：3 部影集，3 个已匹配文件" });
  });

  it("re-scrapes a group with its TMDB match, or asks for one in the re-match dialog", async () => {
    const { session, calls, confirms } = await opened();
    const [group] = session.view().allGroups;
    await session.tasks.rescrape(group);
    expect(confirms).toEqual(["仅重新刮削当前影片的 1 个文件，不会扫描或处理整个媒体源。是否继续？"]);
    expect(calls.at(-1)).toBe(
      `rematch ${JSON.stringify([{ entryId: "e3", matchName: "影片 3", fileName: null, renameOriginal: false, tmdbId: 3, tmdbKind: "电影" }])}`,
    );
    expect(session.notice).toEqual({ title: "当前影片重新刮削完成", detail: "1 个文件已更新，整个媒体源未被重新扫描" });

    const unmatched = { ...group, entries: [{ ...group.entry, tmdbId: null }] };
    await session.tasks.rescrape(unmatched);
    expect(session.dialogs.rematch?.entries).toEqual(unmatched.entries);
    expect(session.dialogs.rematchError).toBe("当前影片没有可复用的 TMDB 匹配，请先选择正确候选。");
    expect(calls.filter((call) => call.startsWith("rematch"))).toHaveLength(1);
  });

  it("removes a group only when confirmed, and its marks only once removed", async () => {
    const table: { confirm: boolean; fails: boolean; sent: boolean; kept: string[] }[] = [
      { confirm: false, fails: false, sent: false, kept: ["e3", "e1"] },
      { confirm: true, fails: true, sent: true, kept: ["e3", "e1"] },
      { confirm: true, fails: false, sent: true, kept: ["e1"] },
    ];
    for (const { confirm, fails, sent, kept } of table) {
      const { session, calls } = await opened(
        {
          removeEntries: () => {
            if (fails) throw { code: "library_storage_write_failed", message: "影库数据保存失败" };
            return snapshot({ entries: [film(1)] });
          },
        },
        { confirm },
      );
      const [group] = session.view().allGroups;
      session.marks.toggleFavorite(group);
      session.marks.toggleFavorite(session.view().allGroups[2]);
      session.tasks.removeGroup(group);
      await settle();
      expect(calls.includes(`removeEntries ${JSON.stringify([["e3"]])}`)).toBe(sent);
      expect([...session.marks.favorites]).toEqual(kept);
    }
  });

  it("scans a new source at once, named by its id when the snapshot lacks it", async () => {
    const scanned = deferred<LibrarySnapshot>();
    const { session, calls } = await opened({ scan: () => scanned.promise });
    session.dialogs.showAdd(true);
    session.sourceAdded(snapshot({ sources: [] }), "cloudqel:9");
    expect([session.dialogs.addOpen, session.dialogs.sourcesOpen]).toEqual([false, true]);
    expect(session.tasks.scanningSource).toEqual({ id: "cloudqel:9", name: "cloudqel:9", sourceType: "cloudqel", root: "" });
    expect(session.busyLabel).toBe("正在扫描新文件源");
    expect(calls.at(-1)).toBe('scan ["cloudqel:9"]');
    scanned.resolve(snapshot());
    await settle();
    expect(session.tasks.scanningSource).toBeNull();
    expect(session.notice?.title).toBe("扫描新文件源完成");
  });

  it("says when a scrape could not be stopped", async () => {
    const { session } = await opened({
      cancelScrape: () => {
        throw { code: "x", message: "没有正在进行的刮削" };
      },
    });
    const stopping = session.tasks.stopScrape(SOURCE);
    expect(session.tasks.stoppingSourceId).toBe(SOURCE.id);
    await stopping;
    expect([session.tasks.stoppingSourceId, session.error]).toEqual([null, "没有正在进行的刮削"]);
  });

  it("closes the re-match dialog and the detail once the re-match is done, and keeps them on failure", async () => {
    const table: { fails: boolean; open: boolean; error: string }[] = [
      { fails: false, open: false, error: "" },
      { fails: true, open: true, error: "已处理 0/1 个文件。3.mkv：找不到候选" },
    ];
    for (const { fails, open, error } of table) {
      const { session } = await opened({
        rematch: () => {
          if (fails) throw { code: "tmdb_no_match", message: "找不到候选" };
          return snapshot();
        },
      });
      session.dialogs.open(film(3));
      session.openRematch(film(3), [film(3)]);
      await session.tasks.submitRematch({
        entryIds: ["e3"],
        matchName: "降临",
        kind: "电影",
        find: "",
        replacement: "",
        rename: false,
        candidate: null,
      });
      expect([session.dialogs.rematch !== null, session.dialogs.openEntry !== null]).toEqual([open, open]);
      expect([session.dialogs.rematchError, session.busyLabel]).toEqual([error, ""]);
    }
  });

  it("saves and tests a TMDB key, then reads the snapshot again", async () => {
    const { session, calls } = await opened();
    session.tasks.tmdb("k", true);
    await settle();
    expect(calls).toEqual(["ensureConfigured", 'saveTmdbKey ["k"]', 'testTmdbKey ["k"]', "ensureConfigured"]);
    session.tasks.tmdb("k", false);
    expect(session.busyLabel).toBe("正在测试 TMDB 连接");
  });

  it("opens an entry's detail with its neighbours among the shown groups", async () => {
    const { session } = await opened();
    session.dialogs.open(film(2));
    expect(session.detail()).toMatchObject({ shown: { id: "e2" }, previous: { id: "e3" }, next: { id: "e1" } });
    session.dialogs.open(film(9));
    expect(session.detail()).toMatchObject({ group: { key: "tmdb:movie:9", entries: [{ id: "e9" }] }, previous: null, next: null });
  });

  it("closes the card menu when a filter is chosen", async () => {
    const { session } = await opened();
    session.dialogs.openMenu(session.view().allGroups[0], 1200, 700);
    expect(session.dialogs.menu).toMatchObject({ left: 1010, top: 416 });
    session.chooseFilter("movie");
    expect([session.dialogs.menu, session.listing.filter]).toEqual([null, "movie"]);
  });
});
