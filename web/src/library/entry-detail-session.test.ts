import { describe, expect, it } from "vitest";

import { STORAGE_KEYS } from "../media/storage";
import { deferred } from "../shell/fake-shell";
import type { ArtworkCommands } from "./detail-artwork";
import { assetTexts, episodeViewOf, shownSeason, variantChoicesOf } from "./entry-detail-model";
import { type DetailDeps, type DetailHost, EntryDetailSession, type KeyDocument, arrowMove } from "./entry-detail-session";
import type { LibraryEntry, LibrarySnapshot } from "./library-commands";

function episode(id: string, fileName: string, fields: Partial<LibraryEntry> = {}): LibraryEntry {
  return { id, fileName, title: "王国", tmdbId: 7, kind: "电视剧", sourceId: "local:/v", sourceType: "local", sourcePath: `/v/${id}`, ...fields };
}

const SNAPSHOT: LibrarySnapshot = { sources: [], entries: [], tmdb: { configured: true, verified: true, message: "" }, groupOrder: [] };

// A detail over fake commands and storage, every command call recorded as
// "name args".
function detail(
  options: {
    stored?: Record<string, unknown>;
    confirm?: boolean;
    answers?: Partial<Record<keyof ArtworkCommands, (...args: never[]) => unknown>>;
    host?: Partial<DetailHost>;
  } = {},
) {
  const calls: string[] = [];
  const values = new Map<string, unknown>(Object.entries(options.stored ?? {}));
  const writes: string[] = [];
  const confirms: string[] = [];
  const snapshots: LibrarySnapshot[] = [];
  const command =
    (name: keyof ArtworkCommands, fallback: (...args: never[]) => unknown) =>
    async (...args: unknown[]) => {
      calls.push(`${name} ${JSON.stringify(args)}`);
      return (options.answers?.[name] ?? fallback)(...(args as never[]));
    };
  const deps: DetailDeps = {
    commands: {
      chooseImage: command("chooseImage", () => "/p/cover.jpg"),
      setArtwork: command("setArtwork", () => SNAPSHOT),
      clearArtwork: command("clearArtwork", () => SNAPSHOT),
      exportNfo: command("exportNfo", () => "/v/a.nfo"),
    } as ArtworkCommands,
    storage: {
      read: (key) => values.get(key),
      readText: (key) => (values.has(key) ? String(values.get(key)) : null),
      write: (key, value) => {
        writes.push(key);
        values.set(key, value);
      },
      writeText: (key, value) => {
        writes.push(key);
        values.set(key, value);
      },
    },
    confirm: (text) => {
      confirms.push(text);
      return options.confirm ?? true;
    },
  };
  let redraws = 0;
  const host: DetailHost = { onSnapshot: (next) => snapshots.push(next), ...options.host };
  const session = new EntryDetailSession(() => host, () => (redraws += 1), deps);
  return { session, host, calls, values, writes, confirms, snapshots, redraws: () => redraws };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the detail's stored choices", () => {
  it.each([
    ["nothing stored", undefined, {}],
    ["a list", ["a"], {}],
    ["a string", "x", {}],
    ["only the ids kept", { "tmdb:tv:7:S1E1": "b", "tmdb:tv:7:S1E2": 3, "tmdb:tv:7:S1E3": null }, { "tmdb:tv:7:S1E1": "b" }],
  ])("reads %s", (_name, stored, expected) => {
    expect(variantChoicesOf(stored)).toEqual(expected);
  });

  it.each([
    [null, "list"],
    ["thumbnails", "thumbnails"],
    ["grid", "list"],
  ] as const)("reads the episode view %s as %s", (stored, expected) => {
    expect(episodeViewOf(stored)).toBe(expected);
  });

  it("writes what it read back once started", () => {
    const { session, values } = detail({
      stored: { [STORAGE_KEYS.libraryEpisodeVariants]: { "tmdb:tv:7:S1E1": "b", bad: 1 }, [STORAGE_KEYS.libraryEpisodeView]: "thumbnails" },
    });
    expect(session.view).toBe("thumbnails");
    session.start();
    expect(values.get(STORAGE_KEYS.libraryEpisodeVariants)).toEqual({ "tmdb:tv:7:S1E1": "b" });
    expect(values.get(STORAGE_KEYS.libraryEpisodeView)).toBe("thumbnails");
  });

  it("writes a fresh detail's defaults", () => {
    const { session, values } = detail();
    session.start();
    expect(values.get(STORAGE_KEYS.libraryEpisodeVariants)).toEqual({});
    expect(values.get(STORAGE_KEYS.libraryEpisodeView)).toBe("list");
  });

  it("writes the episode view only when it changes", () => {
    const { session, values, writes } = detail();
    session.showEpisodes("list");
    expect(writes).toEqual([]);
    session.showEpisodes("thumbnails");
    expect(values.get(STORAGE_KEYS.libraryEpisodeView)).toBe("thumbnails");
    expect(writes).toEqual([STORAGE_KEYS.libraryEpisodeView]);
  });
});

describe("the detail's episodes", () => {
  const plain = episode("a", "Show.S01E01.BluRay.REMUX.mkv");
  const subbed = episode("b", "Show.S01E01.mkv", { directory: "Show 中文字幕" });
  const second = episode("c", "Show.S02E01.mkv");
  const extra = episode("x", "Show.Trailer.mkv", { metadata: { mediaRole: "extra" } });
  const entries = [plain, subbed, second, extra];

  it("plays the best variant first, the episodes as the queue, extras apart", () => {
    const { session } = detail();
    const layout = session.layout(plain, entries);
    expect(layout.series).toBe(true);
    expect(layout.groupKey).toBe("tmdb:tv:7");
    expect(layout.mains.map((item) => item.id)).toEqual(["a", "b", "c"]);
    expect(layout.extras).toEqual([extra]);
    expect(layout.episodes.map((item) => item.id)).toEqual(["b", "c"]);
    expect(layout.current).toBe(subbed);
    expect(layout.queue).toBe(layout.episodes);
    expect(layout.seasons.map((item) => item.season)).toEqual([1, 2]);
  });

  it("a film plays its first file alone", () => {
    const { session } = detail();
    const film = { ...plain, kind: "电影", tmdbId: 8 };
    const layout = session.layout(film, [film]);
    expect(layout.series).toBe(false);
    expect(layout.queue).toEqual([film]);
  });

  it.each([
    ["under the group key", { "tmdb:tv:7:S1E1": "a" }, "a"],
    ["under the older group key", { "tmdb:7:S1E1": "a" }, "a"],
    ["the newer key first", { "tmdb:tv:7:S1E1": "b", "tmdb:7:S1E1": "a" }, "b"],
    ["of a file that is gone", { "tmdb:tv:7:S1E1": "gone" }, "b"],
    ["of an extra", { "tmdb:tv:7:S1E1": "x" }, "b"],
  ])("takes a choice %s", (_name, stored, expected) => {
    const { session } = detail({ stored: { [STORAGE_KEYS.libraryEpisodeVariants]: stored } });
    expect(session.layout(plain, entries).current.id).toBe(expected);
  });

  it("keeps a chosen variant, and its seasons until something changes", () => {
    const { session, values, redraws } = detail();
    const first = session.layout(plain, entries);
    expect(session.layout(plain, entries).seasons).toBe(first.seasons);
    session.chooseVariant("tmdb:tv:7", "S1E1", "a");
    expect(redraws()).toBe(1);
    expect(values.get(STORAGE_KEYS.libraryEpisodeVariants)).toEqual({ "tmdb:tv:7:S1E1": "a" });
    const next = session.layout(plain, entries);
    expect(next.seasons).not.toBe(first.seasons);
    expect(next.current).toBe(plain);
    expect(session.layout(plain, [...entries]).seasons).not.toBe(next.seasons);
  });

  it("shows the picked season while it is there", () => {
    const { session } = detail();
    const { seasons } = session.layout(plain, entries);
    expect(shownSeason(seasons, null)?.season).toBe(1);
    session.chooseSeason(2);
    expect(shownSeason(seasons, session.season)?.season).toBe(2);
    expect(shownSeason([], 2)).toBeNull();
    session.keepSeason(seasons);
    expect(session.season).toBe(2);
    session.keepSeason(seasons.slice(0, 1));
    expect(session.season).toBeNull();
    session.chooseSeason(9);
    expect(shownSeason(seasons, session.season)?.season).toBe(1);
  });

  it("a new group starts at its first season with no notice; a new entry folds its path", async () => {
    const { session } = detail();
    session.chooseSeason(2);
    await session.writeNfo(plain);
    session.togglePath();
    expect([session.season, session.notice, session.pathShown]).toEqual([2, "NFO 已写入：/v/a.nfo", true]);
    session.entryShown();
    expect([session.season, session.notice, session.pathShown]).toEqual([2, "NFO 已写入：/v/a.nfo", false]);
    session.groupShown();
    expect([session.season, session.notice]).toEqual([null, ""]);
  });
});

describe("the detail's dialogs", () => {
  it("a saved editor applies its snapshot and closes with a notice", () => {
    const { session, snapshots } = detail();
    session.showEditor(true);
    session.metadataSaved(SNAPSHOT);
    expect(snapshots).toEqual([SNAPSHOT]);
    expect(session.editorOpen).toBe(false);
    expect(session.notice).toBe("元数据与字段锁定已保存。");
  });

  it("a rolled back rename keeps the history open", () => {
    const { session, snapshots } = detail();
    session.showHistory(true);
    session.renameRolledBack(SNAPSHOT);
    expect(snapshots).toEqual([SNAPSHOT]);
    expect(session.historyOpen).toBe(true);
    expect(session.notice).toBe("真实文件名与影库索引已回滚。");
    session.showHistory(false);
    expect(session.historyOpen).toBe(false);
  });
});

describe("the detail's artwork and NFO", () => {
  const local = episode("a", "Show.S01E01.mkv");

  it.each([
    ["a cancelled dialog", () => null, []],
    ["an empty list", () => [], []],
  ])("does nothing after %s", async (_name, chooseImage, expected) => {
    const { session, calls, redraws } = detail({ answers: { chooseImage } });
    await session.changeArtwork("poster", ["a", "b"]);
    expect(calls.slice(1)).toEqual(expected);
    expect(session.notice).toBe("");
    expect(redraws()).toBe(0);
  });

  it("copies the chosen picture in, busy until answered", async () => {
    const answer = deferred<LibrarySnapshot>();
    const { session, calls, snapshots } = detail({ answers: { chooseImage: () => ["/p/first.png", "/p/second.png"], setArtwork: () => answer.promise } });
    const done = session.changeArtwork("backdrop", ["a", "b"]);
    await settle();
    expect(calls).toEqual(['chooseImage ["背景"]', 'setArtwork [["a","b"],"/p/first.png","backdrop"]']);
    expect(session.artwork.busy).toBe(true);
    answer.resolve(SNAPSHOT);
    await done;
    expect(session.artwork.busy).toBe(false);
    expect(snapshots).toEqual([SNAPSHOT]);
    expect(session.notice).toBe("自定义背景已复制到应用缓存并锁定，后续自动刮削不会覆盖。");
  });

  it.each([
    ["the dialog's message", { chooseImage: () => Promise.reject({ message: "对话框不可用" }) }, "对话框不可用", 0],
    ["the copy's message", { setArtwork: () => Promise.reject({ message: "图片无法读取" }) }, "图片无法读取", 2],
    ["a fallback", { setArtwork: () => Promise.reject(new Error("")) }, "自定义图片更新失败", 2],
  ])("says what failed: %s", async (_name, answers, notice, busyRedraws) => {
    const { session, snapshots, redraws } = detail({ answers });
    await session.changeArtwork("poster", ["a"]);
    expect(session.notice).toBe(notice);
    expect(session.artwork.busy).toBe(false);
    expect(snapshots).toEqual([]);
    expect(redraws()).toBe(busyRedraws + 1);
  });

  it("restores the automatic artwork only once confirmed", async () => {
    const refused = detail({ confirm: false });
    await refused.session.restoreArtwork("poster", ["a"]);
    expect(refused.confirms).toEqual(["确认恢复自动海报吗？后续重新刮削可以再次更新该图片。"]);
    expect(refused.calls).toEqual([]);

    const { session, calls, snapshots } = detail();
    await session.restoreArtwork("backdrop", ["a", "b"]);
    expect(calls).toEqual(['clearArtwork [["a","b"],"backdrop"]']);
    expect(snapshots).toEqual([SNAPSHOT]);
    expect(session.notice).toBe("已恢复自动背景。");

    const failing = detail({ answers: { clearArtwork: () => Promise.reject("no") } });
    await failing.session.restoreArtwork("poster", ["a"]);
    expect(failing.session.notice).toBe("恢复图片失败");
    expect(failing.session.artwork.busy).toBe(false);
  });

  it.each([
    ["a first NFO", undefined, true, [], ['exportNfo ["a",false]'], "NFO 已写入：/v/a.nfo"],
    ["over one, confirmed", "/v/a.nfo", true, ["同名 NFO 已存在，确认使用当前影库信息覆盖吗？"], ['exportNfo ["a",true]'], "NFO 已写入：/v/a.nfo"],
    ["over one, refused", "/v/a.nfo", false, ["同名 NFO 已存在，确认使用当前影库信息覆盖吗？"], [], ""],
  ])("writes %s", async (_name, nfoPath, confirm, confirms, calls, notice) => {
    const made = detail({ confirm });
    await made.session.writeNfo({ ...local, metadata: { nfoPath } });
    expect(made.confirms).toEqual(confirms);
    expect(made.calls).toEqual(calls);
    expect(made.session.notice).toBe(notice);
  });

  it("names the NFO it wrote, and tells the page so", async () => {
    const written: string[][] = [];
    const { session } = detail({ host: { onNfoWritten: (entryId, path) => written.push([entryId, path]) } });
    const entry = { ...local, metadata: {} };
    expect(session.nfoText(entry)).toBe("未发现");
    expect(session.nfoText({ ...entry, metadata: { nfoPath: "/v/movie.nfo" } })).toBe("已导入");
    await session.writeNfo(entry);
    expect(session.nfoText(entry)).toBe("已写出");
    expect(written).toEqual([["a", "/v/a.nfo"]]);
    const failed = detail({ answers: { exportNfo: () => Promise.reject({}) } });
    await failed.session.writeNfo(entry);
    expect(failed.session.nfoText(entry)).toBe("未发现");
  });

  it("says when the NFO was not written", async () => {
    const { session } = detail({ answers: { exportNfo: () => Promise.reject({}) } });
    await session.writeNfo(local);
    expect(session.notice).toBe("NFO 导出失败");
  });

  it.each([
    ["custom artwork", { metadata: { artworkSource: "custom", lockedFields: ["backdrop"] }, posterUrl: "p" }, ["自定义并锁定", "自定义并锁定", "未检测到外挂字幕"]],
    ["sidecars", { metadata: { sidecarPoster: "/v/poster.jpg", sidecarSubtitles: ["a.srt", "b.ass"] }, backdropUrl: "b" }, ["本地 sidecar", "TMDB 缓存", "2 个外挂字幕"]],
    ["scraped", { posterUrl: "p", metadata: { technical: { hasSubtitleHint: true } } }, ["TMDB 缓存", "缺失", "文件名包含字幕标记"]],
    ["nothing", {}, ["缺失", "缺失", "未检测到外挂字幕"]],
  ])("names the assets of %s", (_name, fields, expected) => {
    const texts = assetTexts({ ...local, ...(fields as Partial<LibraryEntry>) });
    expect([texts.poster, texts.backdrop, texts.subtitles]).toEqual(expected);
  });
});

describe("the detail's arrow keys", () => {
  const key = (init: KeyboardEventInit, target?: EventTarget) => {
    const event = new KeyboardEvent("keydown", { cancelable: true, ...init });
    if (target) Object.defineProperty(event, "target", { value: target });
    return event;
  };
  const field = document.createElement("input");
  const button = document.createElement("button");
  const editable = document.createElement("div");
  editable.setAttribute("contenteditable", "true");
  const inside = document.createElement("span");
  editable.append(inside);

  it.each([
    ["left", key({ key: "ArrowLeft" }), false, "previous"],
    ["right on a button", key({ key: "ArrowRight" }, button), false, "next"],
    ["right with shift", key({ key: "ArrowRight", shiftKey: true }), false, null],
    ["left with ctrl", key({ key: "ArrowLeft", ctrlKey: true }), false, null],
    ["left with alt", key({ key: "ArrowLeft", altKey: true }), false, null],
    ["right with meta", key({ key: "ArrowRight", metaKey: true }), false, null],
    ["up", key({ key: "ArrowUp" }), false, null],
    ["left in a field", key({ key: "ArrowLeft" }, field), false, null],
    ["left in editable text", key({ key: "ArrowLeft" }, inside), false, null],
    ["right under a modal", key({ key: "ArrowRight" }), true, null],
  ])("%s", (_name, event, modal, expected) => {
    expect(arrowMove(event, modal)).toBe(expected);
  });

  it("moves through the page's latest neighbours until stopped", () => {
    const moves: string[] = [];
    const listeners = new Set<(event: KeyboardEvent) => void>();
    let modal: Element | null = null;
    const doc: KeyDocument = {
      addEventListener: (_type, listener) => listeners.add(listener),
      removeEventListener: (_type, listener) => listeners.delete(listener),
      querySelector: (selectors) => (selectors === ".modal-backdrop" ? modal : null),
    };
    const { session, host } = detail({ host: { onNext: () => moves.push("next") } });
    const stop = session.listenKeys(doc);
    const press = (name: string) => {
      const event = key({ key: name });
      for (const listener of listeners) listener(event);
      return event.defaultPrevented;
    };
    expect(press("ArrowLeft")).toBe(false);
    expect(press("ArrowRight")).toBe(true);
    host.onPrevious = () => moves.push("previous");
    expect(press("ArrowLeft")).toBe(true);
    modal = document.createElement("div");
    expect(press("ArrowLeft")).toBe(false);
    modal = null;
    stop();
    expect(listeners.size).toBe(0);
    expect(moves).toEqual(["next", "previous"]);
  });
});
