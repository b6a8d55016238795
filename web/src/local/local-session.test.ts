import { describe, expect, it, vi } from "vitest";

import type { LocalCatalog, LocalMediaEntry, LocalSource } from "./local-commands";
import { type LocalHost, LocalSession } from "./local-session";

const source = (id: string, extra: Partial<LocalSource> = {}): LocalSource =>
  ({ id, name: id, root: `/media/${id}`, scanState: "ready", ...extra }) as LocalSource;
const entry = (id: string, sourceId: string): LocalMediaEntry =>
  ({ id, sourceId, fileName: `${id}.mkv`, path: `/media/${sourceId}/${id}.mkv` }) as LocalMediaEntry;
const catalog = (sources: LocalSource[], entries: LocalMediaEntry[] = []): LocalCatalog => ({ sources, entries }) as LocalCatalog;

function setUp(overrides: Partial<LocalHost> = {}) {
  const calls: string[] = [];
  let current = catalog([source("a"), source("b")], [entry("e1", "a"), entry("e2", "b")]);
  const host: LocalHost = {
    getCatalog: async () => current,
    addSource: async (path) => {
      calls.push(`add ${path}`);
      current = catalog([...current.sources, source("c", { root: path })], current.entries);
      return current;
    },
    scanSource: async (id) => {
      calls.push(`scan ${id}`);
      return current;
    },
    removeSources: async (ids) => {
      calls.push(`remove ${ids.join(",")}`);
      current = catalog(
        current.sources.filter((item) => !ids.includes(item.id)),
        current.entries.filter((item) => !ids.includes(item.sourceId)),
      );
      return current;
    },
    removeEntry: async (id) => {
      calls.push(`remove entry ${id}`);
      current = catalog(current.sources, current.entries.filter((item) => item.id !== id));
      return current;
    },
    chooseFolder: async () => "/media/c",
    confirm: () => true,
    copyText: async () => undefined,
    ...overrides,
  };
  const onChange = vi.fn();
  const session = new LocalSession(host, onChange);
  return { session, calls, onChange };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("local media page state", () => {
  it("adds a chosen folder, shows all folders and scans the new one", async () => {
    const { session, calls } = setUp();
    session.start();
    await settle();
    session.set("sourceFilter", "b");
    await session.addFolder();
    expect(calls).toEqual(["add /media/c", "scan c"]);
    expect(session.sourceFilter).toBe("all");
    expect(session.busy).toBe("");
    expect(session.sources.map((item) => item.id)).toEqual(["a", "b", "c"]);
  });

  it("scans folders in turn and stops at the first failure, showing its message", async () => {
    const { session, calls } = setUp({
      scanSource: async (id) => {
        calls.push(`scan ${id}`);
        throw new Error(`${id} 不可读`);
      },
    });
    session.start();
    await settle();
    await session.rescan(session.sources);
    expect(calls).toEqual(["scan a"]);
    expect(session.error).toContain("a 不可读");
    expect(session.busy).toBe("");
  });

  it("removes folders only when confirmed; their filter and selection go with them", async () => {
    const refused = setUp({ confirm: () => false });
    refused.session.start();
    await settle();
    await refused.session.removeSources(["a"]);
    expect(refused.calls).toEqual([]);

    const { session, calls } = setUp();
    session.start();
    await settle();
    session.openManager();
    session.selectInManager(new Set(["a", "b"]));
    session.set("sourceFilter", "a");
    await session.removeSources(["a"]);
    expect(calls).toEqual(["remove a"]);
    expect(session.sourceFilter).toBe("all");
    expect([...session.managerSelection]).toEqual(["b"]);
    expect(session.managerOpen).toBe(true);
    await session.removeSources(["b"]);
    expect(session.managerOpen).toBe(false);
  });

  it("counts a scan's finds only for the folder shown", async () => {
    const { session } = setUp({ scanSource: () => new Promise(() => undefined) });
    session.start();
    await settle();
    session.set("sourceFilter", "a");
    void session.rescan([session.sources[0]!]);
    session.scanProgress({ sourceId: "b", scanned: 7 } as never);
    expect(session.stateLine).toEqual({ busy: true, text: "正在扫描 a" });
    session.scanProgress({ sourceId: "a", scanned: 3 } as never);
    expect(session.stateLine).toEqual({ busy: true, text: "正在扫描 a · 已找到 3 项" });
  });

  it("closes the entry menu on removal and shows nothing after the page has gone", async () => {
    let answer!: (value: LocalCatalog) => void;
    const { session, calls, onChange } = setUp({
      removeEntry: (id) => {
        calls.push(`remove entry ${id}`);
        return new Promise((resolve) => (answer = resolve));
      },
    });
    session.start();
    await settle();
    const first = session.catalog!.entries[0]!;
    session.openMenu(first, { left: 1, top: 2 });
    expect(session.menuEntry).toBe(first);
    const removing = session.removeEntry(first);
    expect(session.menu).toBeNull();
    expect(session.busy).toBe("正在移除媒体");
    session.dispose();
    const redraws = onChange.mock.calls.length;
    answer(catalog([]));
    await removing;
    expect(onChange.mock.calls.length).toBe(redraws);
    expect(session.catalog!.entries).toHaveLength(2);
  });

  it("tells a failed copy of the path", async () => {
    const { session } = setUp({ copyText: () => Promise.reject(new Error("denied")) });
    await session.copyPath(entry("e1", "a"));
    expect(session.error).toBe("文件路径复制失败，请检查系统剪贴板权限");
  });
});
