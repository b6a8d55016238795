import { describe, expect, it, vi } from "vitest";

import { album, artist, track } from "./music-fakes";
import { type MenuActions, MusicMenu, type OpenMenu, menuEntries, menuPlace } from "./music-menu";

function actions(fields: Partial<MenuActions> = {}): MenuActions {
  return {
    tracks: [],
    featuredAlbumIds: new Set(),
    featuredTrackIds: new Set(),
    liked: new Set(),
    openAlbum: vi.fn(),
    openArtist: vi.fn(),
    findCover: vi.fn(),
    completeTrackCovers: vi.fn(),
    rename: vi.fn(),
    toggleFeaturedAlbum: vi.fn(),
    toggleFeaturedTrack: vi.fn(),
    playFromMenu: vi.fn(),
    setLiked: vi.fn(),
    edit: vi.fn(),
    remove: vi.fn(),
    ...fields,
  };
}

const labels = (open: OpenMenu, with_: Partial<MenuActions> = {}) => menuEntries(open, actions(with_)).map((entry) => entry.label);

describe("the context menu", () => {
  it.each([
    [50, 60, 1000, 800, { x: 50, y: 60 }],
    [900, 700, 1000, 800, { x: 764, y: 540 }],
    [300, 300, 200, 200, { x: 12, y: 12 }],
  ])("a press at %i, %i in a %i × %i window opens at %j", (x, y, width, height, place) => {
    expect(menuPlace(x, y, width, height)).toEqual(place);
  });

  it("opens where pressed, kept in the window, and keeps the press from the page", () => {
    const menu = new MusicMenu(() => ({ width: 1000, height: 800 }), () => {});
    const preventDefault = vi.fn();
    menu.show({ clientX: 990, clientY: 10, preventDefault }, { type: "artist", item: artist(1) });
    expect(menu.open).toEqual({ type: "artist", item: artist(1), x: 764, y: 10 });
    expect(preventDefault).toHaveBeenCalled();
    menu.close();
    expect(menu.open).toBeNull();
  });

  it.each<[string, OpenMenu, Partial<MenuActions>, string[]]>([
    ["an album", { type: "album", item: album(1), x: 0, y: 0 }, {}, ["打开专辑", "自动补全专辑封面", "批量补全歌曲封面", "修改专辑名称", "加入精选"]],
    [
      "a featured album with a cover",
      { type: "album", item: album(1, "One", { cover: "u" }), x: 0, y: 0 },
      { featuredAlbumIds: new Set([1]) },
      ["打开专辑", "更换专辑封面", "批量补全歌曲封面", "修改专辑名称", "移出精选"],
    ],
    ["an artist", { type: "artist", item: artist(1, "A", { image: "u" }), x: 0, y: 0 }, {}, ["打开艺人", "更换艺人图片"]],
    ["a track", { type: "track", item: track("1"), x: 0, y: 0 }, {}, ["播放", "自动补全歌曲封面", "喜欢这首音乐", "加入精选", "修改文件名称", "从音乐库移除"]],
    [
      "a liked, featured, unidentified track",
      { type: "track", item: track("1", { state: "unmatched", path: "/m/1.mp3", cover: "u" }), x: 0, y: 0 },
      { liked: new Set(["local:/m/1.mp3"]), featuredTrackIds: new Set(["1"]) },
      ["播放", "更换歌曲封面", "取消喜欢", "移出精选", "修改文件名称", "编辑曲目信息", "从音乐库移除"],
    ],
  ])("%s offers its entries", (_, open, with_, expected) => {
    expect(labels(open, with_)).toEqual(expected);
  });

  it("plays a track with its folder's queue and the collection it was shown in", () => {
    const all = [track("2", { path: "/m/a/2.mp3", trackNo: 2 }), track("1", { path: "/m/a/1.mp3", trackNo: 1 }), track("3", { path: "/m/b/3.mp3" })];
    const given = actions({ tracks: all });
    const collection = { musicCollectionType: "album" as const, musicCollectionId: 1, musicCollectionTitle: "One" };
    menuEntries({ type: "track", item: all[0]!, collection, x: 0, y: 0 }, given)[0]!.run();
    expect(given.playFromMenu).toHaveBeenCalledWith(all[0], [all[1], all[0]], collection);
  });
});
