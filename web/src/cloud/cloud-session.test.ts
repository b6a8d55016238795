import { describe, expect, it, vi } from "vitest";

import { deferred } from "../shell/fake-shell";
import { SIGNED_OUT } from "./account-commands";
import type { CloudFileItem, CloudSearchPage } from "./cloud-commands";
import { type CloudPageCommands, type CloudPageProps, CloudSession } from "./cloud-session";
import { DEFAULT_CLOUD_VIEW_PREFERENCES } from "./cloud-view";

const SIGNED_IN = { ...SIGNED_OUT, state: "signedIn" as const };
const file = (id: string, name: string): CloudFileItem => ({ id, name, itemType: "file", parentId: "0", pickCode: `pc-${id}` });
const folder = (id: string, name: string): CloudFileItem => ({ id, name, itemType: "folder", parentId: "0" });
const ROOT = [file("f1", "a.mkv"), folder("d1", "电影"), file("f2", "notes.txt")];
const FOUND: CloudSearchPage = { items: [file("s1", "disc.iso")], total: 75, offset: 30, limit: 30 };

const settle = () => new Promise((wake) => setTimeout(wake, 0));

// A session over fake commands: listings answer at once, searches when the
// test says so.
function rig(more: Partial<CloudPageProps> = {}, commandsMore: Partial<CloudPageCommands> = {}) {
  const props: CloudPageProps = {
    login: SIGNED_IN,
    onLogin: vi.fn(),
    onOpenAccount: vi.fn(),
    viewMode: "list",
    onViewMode: vi.fn(),
    onOpenFile: vi.fn(),
    searchText: "",
    onSearchText: vi.fn(),
    searchRequests: 0,
    searchScope: "all",
    ...more,
  };
  const searches: ReturnType<typeof deferred<CloudSearchPage>>[] = [];
  const commands = {
    listFiles: vi.fn(async () => ROOT),
    searchFiles: vi.fn(() => {
      const answer = deferred<CloudSearchPage>();
      searches.push(answer);
      return answer.promise;
    }),
    readSession: vi.fn(async () => SIGNED_IN),
    resolveFileUrl: vi.fn(),
    openUrl: vi.fn(),
    setStar: vi.fn(async () => null),
    deleteFiles: vi.fn(),
    moveFiles: vi.fn(),
    copyFiles: vi.fn(),
    renameFile: vi.fn(),
    createFolder: vi.fn(),
    createShare: vi.fn(),
    confirm: vi.fn(() => true),
    copyText: vi.fn(),
    viewport: () => ({ width: 1000, height: 700 }),
    readPreferences: vi.fn(() => ({ ...DEFAULT_CLOUD_VIEW_PREFERENCES })),
    writePreferences: vi.fn(),
    ...commandsMore,
  } satisfies CloudPageCommands;
  let current = props;
  const session = new CloudSession(() => current, commands, () => {});
  const set = (change: Partial<CloudPageProps>) => {
    current = { ...current, ...change };
  };
  return { session, commands, searches, props: () => current, set };
}

// Types a text and presses Enter, as the page's effects report them.
function search(rigged: ReturnType<typeof rig>, text: string) {
  rigged.set({ searchText: text });
  rigged.session.searchTextChanged();
  rigged.set({ searchRequests: rigged.props().searchRequests + 1 });
  rigged.session.searchRequested();
}

describe("the cloud page session", () => {
  it("shows the folder signed in and forgets the drive signed out, asking nothing", async () => {
    const rigged = rig();
    rigged.session.showFolder();
    await settle();
    expect(rigged.session.visible().map((item) => item.name)).toEqual(["电影", "a.mkv", "notes.txt"]);
    rigged.session.selection.set(["f1"]);
    rigged.set({ login: SIGNED_OUT });
    expect(rigged.session.showFolder()).toBeUndefined();
    expect([rigged.session.items(), rigged.session.selection.ids]).toEqual([[], []]);
    expect(rigged.commands.listFiles).toHaveBeenCalledTimes(1);
    await rigged.session.refresh();
    expect(rigged.commands.listFiles).toHaveBeenCalledTimes(1);
  });

  it("searches on each new Enter only, in the folder when the scope says so", () => {
    const rigged = rig({ searchRequests: 4 });
    rigged.session.searchRequested();
    expect(rigged.commands.searchFiles).not.toHaveBeenCalled();
    rigged.set({ searchRequests: 5 });
    rigged.session.searchRequested();
    expect(rigged.commands.searchFiles).not.toHaveBeenCalled();
    rigged.session.listing.moveTo([{ id: "100", name: "电影" }]);
    rigged.set({ searchText: " disc ", searchScope: "current" });
    rigged.session.changePreferences({ ...DEFAULT_CLOUD_VIEW_PREFERENCES, sortMode: "size-asc" });
    rigged.set({ searchRequests: 6 });
    rigged.session.searchRequested();
    expect(rigged.commands.searchFiles).toHaveBeenCalledWith("disc", "100", 0, { order: "file_size", ascending: true });
  });

  it("drops a search answer that comes after the text changed", async () => {
    const rigged = rig();
    search(rigged, "disc");
    rigged.set({ searchText: "" });
    rigged.session.searchTextChanged();
    rigged.searches[0].resolve(FOUND);
    await settle();
    expect([rigged.session.search.page, rigged.session.searchMode]).toEqual([null, false]);
  });

  // Each row: what leaves a failed search, and whether its failure stays.
  it.each([
    { change: "another text", props: { searchText: "dis" }, report: "searchTextChanged", error: "搜索失败了" },
    { change: "an empty text", props: { searchText: " " }, report: "searchTextChanged", error: "" },
    { change: "another scope", props: { searchScope: "current" }, report: "scopeChanged", error: "" },
  ] as const)("a search failure after $change", async ({ props, report, error }) => {
    const rigged = rig();
    search(rigged, "disc");
    rigged.searches[0].reject({ code: "x", message: "搜索失败了" });
    await settle();
    expect(rigged.session.search.error).toBe("搜索失败了");
    rigged.set(props);
    rigged.session[report]();
    expect(rigged.session.search.error).toBe(error);
    expect(rigged.session.search.page).toBeNull();
  });

  it("refreshes the results at their page, else the folder past the cache", async () => {
    const rigged = rig();
    search(rigged, "disc");
    rigged.searches[0].resolve(FOUND);
    await settle();
    rigged.session.selection.set(["s1"]);
    await rigged.session.refresh();
    expect(rigged.commands.searchFiles).toHaveBeenLastCalledWith("disc", undefined, 30, expect.anything());
    expect(rigged.session.selection.ids).toEqual([]);

    rigged.session.navigate([]);
    expect(rigged.props().onSearchText).toHaveBeenCalledWith("");
    rigged.set({ searchText: "" });
    await rigged.session.refresh();
    expect(rigged.commands.listFiles).toHaveBeenLastCalledWith(undefined, true, false);
  });

  it("leaves a running search for the folder it goes to", async () => {
    const rigged = rig();
    search(rigged, "disc");
    rigged.session.navigate([{ id: "100", name: "电影" }]);
    rigged.searches[0].resolve(FOUND);
    await settle();
    expect([rigged.session.search.page, rigged.session.search.searching, rigged.session.listing.key]).toEqual([null, false, "100"]);
  });

  // Each row: the search state, the text, and what the page shows.
  it.each([
    { state: "nothing", text: "", mode: false, items: 3 },
    { state: "a text typed", text: "a", mode: true, items: 0 },
    { state: "results", text: "disc", mode: true, items: 1, page: true },
    { state: "a failure", text: "", mode: true, items: 0, error: true },
  ])("shows the folder or the search with $state", async ({ text, mode, items, page, error }) => {
    const rigged = rig();
    rigged.session.showFolder();
    await settle();
    if (page || error) {
      search(rigged, "disc");
      if (page) rigged.searches[0].resolve(FOUND);
      else rigged.searches[0].reject(new Error("no"));
      await settle();
    }
    rigged.set({ searchText: text });
    expect([rigged.session.searchMode, rigged.session.items().length]).toEqual([mode, items]);
  });

  it("opens folders in the page and playable files with the visible items", async () => {
    const rigged = rig();
    rigged.session.showFolder();
    await settle();
    rigged.session.open(ROOT[2]);
    expect(rigged.props().onOpenFile).not.toHaveBeenCalled();
    rigged.session.open(ROOT[0]);
    expect(rigged.props().onOpenFile).toHaveBeenCalledWith(ROOT[0], [ROOT[1], ROOT[0], ROOT[2]]);
    rigged.session.open(ROOT[1]);
    expect(rigged.session.listing.path).toEqual([{ id: "d1", name: "电影" }]);
  });

  it("enters a folder once when it is opened twice in a row, as a double click does", async () => {
    const rigged = rig();
    rigged.session.showFolder();
    await settle();
    rigged.session.open(ROOT[1]);
    rigged.session.open(ROOT[1]);
    expect(rigged.session.listing.path).toEqual([{ id: "d1", name: "电影" }]);
    // A folder of the same name inside it is another folder and opens.
    rigged.session.open({ ...ROOT[1], id: "d2", parentId: "d1" });
    expect(rigged.session.listing.path.map((segment) => segment.id)).toEqual(["d1", "d2"]);
  });

  it("opens the menu on the selection, or on an item outside it alone, inside the window", async () => {
    const rigged = rig();
    rigged.session.showFolder();
    await settle();
    const { session } = rigged;
    session.selection.set(["f1", "f2"]);
    session.openMenu(ROOT[0], { x: 990, y: 690 });
    const menu = session.overlays.menu!;
    expect([menu.x, menu.y]).toEqual([772, 358]);
    expect([session.menuCount(menu), session.menuItems(menu)]).toEqual([2, [ROOT[0], ROOT[2]]]);
    session.openMenu(ROOT[1], { x: 0, y: 0 });
    expect([session.selection.ids, session.overlays.menu]).toEqual([["d1"], { item: ROOT[1], x: 8, y: 8 }]);
    session.viewMoved();
    expect([session.selection.ids, session.overlays.menu]).toEqual([[], null]);
  });

  it("stores changed preferences and lets them filter what shows", async () => {
    const rigged = rig();
    rigged.session.showFolder();
    await settle();
    rigged.session.selection.set(["f1"]);
    const next = { ...DEFAULT_CLOUD_VIEW_PREFERENCES, fileFilter: "video" as const };
    rigged.session.changePreferences(next);
    expect(rigged.commands.writePreferences).toHaveBeenCalledWith(next);
    expect(rigged.session.selection.ids).toEqual([]);
    expect(rigged.session.visible().map((item) => item.name)).toEqual(["电影", "a.mkv"]);
  });

  // Each row: the failure's code and whether the session is read again.
  it.each([
    { code: "cloud_reauthorization_required", reread: true },
    { code: "cloud_request_failed", reread: false },
  ])("a listing failing with $code", async ({ code, reread }) => {
    const rigged = rig({}, { listFiles: vi.fn(() => Promise.reject({ code, message: "失败" })) });
    rigged.session.showFolder();
    await settle();
    expect(rigged.session.listing.error).toBe("失败");
    expect(rigged.commands.readSession).toHaveBeenCalledTimes(reread ? 1 : 0);
    expect(rigged.props().onLogin).toHaveBeenCalledTimes(reread ? 1 : 0);
  });

  it("shows a failed action over the results when they show, else over the folder", async () => {
    const refusal = { code: "x", message: "星标失败了" };
    const rigged = rig({}, { setStar: vi.fn(() => Promise.reject(refusal)) });
    rigged.session.showFolder();
    await settle();
    rigged.session.actions.act("star", [ROOT[0]]);
    await settle();
    expect([rigged.session.listing.error, rigged.session.search.error]).toEqual(["星标失败了", ""]);

    search(rigged, "disc");
    rigged.searches[0].resolve(FOUND);
    await settle();
    rigged.session.actions.act("star", FOUND.items);
    await settle();
    expect([rigged.session.listing.error, rigged.session.search.error]).toEqual(["", "星标失败了"]);
  });
});
