import { describe, expect, it } from "vitest";

import type { ViewName } from "./views";
import { WindowDialogs } from "./window-dialogs";
import { WindowFrame } from "./window-frame";

function frame(tvMode = false) {
  const seen = { changes: 0, searchCleared: 0, leftPlayer: 0 };
  const dialogs = new WindowDialogs(() => (seen.changes += 1));
  const made = new WindowFrame({
    tvMode,
    dialogs,
    clearSearch: () => (seen.searchCleared += 1),
    leavePlayer: () => (seen.leftPlayer += 1),
    onChange: () => (seen.changes += 1),
  });
  return { frame: made, dialogs, seen };
}

type Open = Partial<Record<"url" | "account" | "help" | "settings" | "menu" | "drawer" | "detail", boolean>>;

interface Outcome {
  view: ViewName;
  open: (keyof Open)[];
  musicBack?: number;
  leftPlayer?: number;
}

// Back from a view with what is open: the view it leaves and what stays open.
const BACK_CASES: [string, ViewName, boolean, Open, Outcome][] = [
  ["home stays", "home", false, {}, { view: "home", open: [] }],
  ["home in TV opens the drawer", "home", true, {}, { view: "home", open: ["drawer"] }],
  ["the TV drawer closes first", "recent", true, { drawer: true, url: true }, { view: "recent", open: ["url"] }],
  ["the drawer outside TV is not a step", "recent", false, { drawer: true }, { view: "home", open: [] }],
  ["the address dialog before the account", "home", false, { url: true, account: true }, { view: "home", open: ["account"] }],
  ["the account before the help", "home", false, { account: true, help: true }, { view: "home", open: ["help"] }],
  ["the help before the settings", "home", false, { help: true, settings: true }, { view: "home", open: ["settings"] }],
  ["the settings before the menu", "home", false, { settings: true, menu: true }, { view: "home", open: ["menu"] }],
  ["the menu before the view", "local", false, { menu: true }, { view: "local", open: [] }],
  ["another view goes home", "library", false, {}, { view: "home", open: [] }],
  ["the music detail closes by a count", "music-library", false, { detail: true, url: true }, { view: "music-library", open: ["url", "detail"], musicBack: 1 }],
  ["the music detail in TV is not a step", "music-library", true, { detail: true }, { view: "home", open: ["detail"] }],
  ["the player closes its core and goes home", "player", true, {}, { view: "home", open: [], leftPlayer: 1 }],
];

describe("WindowFrame.back", () => {
  it.each(BACK_CASES)("%s", (_, view, tvMode, open, outcome) => {
    const { frame: made, dialogs, seen } = frame(tvMode);
    made.view = view;
    made.drawerOpen = Boolean(open.drawer);
    made.musicDetailOpen = Boolean(open.detail);
    for (const name of ["url", "account", "help", "settings", "menu"] as const) dialogs[name] = Boolean(open[name]);
    made.back();
    const nowOpen = (["url", "account", "help", "settings", "menu"] as const).filter((name) => dialogs[name]) as (keyof Open)[];
    if (made.drawerOpen) nowOpen.push("drawer");
    if (made.musicDetailOpen) nowOpen.push("detail");
    expect(made.view).toBe(outcome.view);
    expect(nowOpen).toEqual(outcome.open);
    expect(made.musicBack).toBe(outcome.musicBack ?? 0);
    expect(seen.leftPlayer).toBe(outcome.leftPlayer ?? 0);
  });

  it("labels Back by the music detail", () => {
    const { frame: made } = frame();
    expect(made.backLabel).toBe("返回首页");
    made.view = "music-library";
    made.setMusicDetailOpen(true);
    expect(made.backLabel).toBe("返回音乐库列表");
  });
});

describe("WindowFrame.switchView", () => {
  it.each([
    ["home", "cloud", 1],
    ["cloud", "home", 1],
    ["music-library", "recent", 1],
    ["home", "music-library", 0],
    ["home", "recent", 0],
  ] as [ViewName, ViewName, number][])("%s to %s empties the search %i times", (from, to, cleared) => {
    const { frame: made, dialogs, seen } = frame();
    made.view = from;
    dialogs.menu = true;
    made.drawerOpen = true;
    made.switchView(to);
    expect(made.view).toBe(to);
    expect(seen.searchCleared).toBe(cleared);
    expect(dialogs.menu).toBe(false);
    expect(made.drawerOpen).toBe(false);
  });

  it("the files entry folds its group and shows the overview", () => {
    const { frame: made } = frame();
    made.toggleFiles();
    expect(made.filesExpanded).toBe(false);
    expect(made.view).toBe("files-overview");
    made.toggleFiles();
    expect(made.filesExpanded).toBe(true);
  });
});

describe("setters that change nothing redraw nothing", () => {
  it("the frame's and the dialogs'", () => {
    const { frame: made, dialogs, seen } = frame();
    made.setDrawerOpen(false);
    made.setLocalViewMode("grid");
    made.setMusicDetailOpen(false);
    made.openMusicDirectory(null);
    dialogs.setUrl(false);
    dialogs.setMenu(false);
    expect(seen.changes).toBe(0);
    dialogs.setUrl(true);
    made.setMusicDetailOpen(true);
    expect(seen.changes).toBe(2);
  });

  it("help and settings close the menu they come from", () => {
    const { dialogs } = frame();
    dialogs.setMenu(true);
    dialogs.showHelp();
    expect([dialogs.menu, dialogs.help]).toEqual([false, true]);
    dialogs.setMenu(true);
    dialogs.showSettings();
    expect([dialogs.menu, dialogs.settings]).toEqual([false, true]);
  });
});
