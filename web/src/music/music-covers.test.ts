import { describe, expect, it, vi } from "vitest";

import { album, artist, fakeCommands, settle, track } from "./music-fakes";
import { type CoverBatchProgress, MusicCovers } from "./music-covers";
import { MusicMessages } from "./music-messages";
import type { MusicPageCommands } from "./music-page-deps";
import { MusicView } from "./music-view";

function setup(commands: MusicPageCommands = fakeCommands()) {
  const messages = new MusicMessages(() => {});
  const view = new MusicView({ commands, fail: () => {}, onChange: () => {} });
  const reload = vi.fn(() => Promise.resolve(true));
  const trackCoverChanged = vi.fn();
  const batches: (CoverBatchProgress | null)[] = [];
  const covers: MusicCovers = new MusicCovers({
    commands,
    view,
    messages,
    reload,
    trackCoverChanged,
    now: () => 42,
    onChange: () => batches.push(covers?.batch ?? null),
  });
  return { covers, commands, view, messages, reload, trackCoverChanged, batches };
}

describe("the cover flows", () => {
  it("a target with a picture goes to the chooser without a command", async () => {
    const { covers, commands } = setup();
    await covers.find({ type: "album", album: album(1, "One", { cover: "https://c/one.png" }) });
    expect(covers.chooser).toEqual({ target: { type: "album", album: album(1, "One", { cover: "https://c/one.png" }) }, error: "", nonce: 42 });
    expect(commands.completeAlbumCover).not.toHaveBeenCalled();
  });

  it.each([
    ["finds nothing", () => Promise.resolve(null), "自动检索没有找到可靠匹配，请按名称搜索或粘贴图片地址。"],
    ["fails without a message", () => Promise.reject(new Error("")), "自动封面补全失败，请手动检索"],
    ["fails with one", () => Promise.reject({ message: "服务不可用" }), "服务不可用"],
  ])("an automatic completion that %s lands in the chooser with its reason", async (_, answer, error) => {
    const { covers, messages } = setup(fakeCommands({ completeArtistImage: answer }));
    await covers.find({ type: "artist", artist: artist(9) });
    expect(covers.chooser?.error).toBe(error);
    expect(messages.status).toBe("");
  });

  it("an automatic completion that finds a picture shows it in the open detail, then reads both again", async () => {
    const { covers, view, messages, reload, commands } = setup(fakeCommands({ completeAlbumCover: async () => "https://c/new.png" }));
    view.openAlbum(album(1, "One"));
    await covers.find({ type: "album", album: album(1, "One") });
    expect(view.detail).toEqual({ type: "album", album: { ...album(1, "One"), cover: "https://c/new.png", fallbackCover: "https://c/new.png" } });
    expect(reload).toHaveBeenCalledTimes(1);
    expect(commands.albumTracks).toHaveBeenCalledTimes(2);
    expect(messages.status).toBe("专辑“One”封面已自动补全");
  });

  it("a chosen track cover reaches the detail's row and the shell, and closes the chooser", async () => {
    const { covers, view, trackCoverChanged, messages } = setup();
    view.tracks = [track("1"), track("2")];
    covers.openChooser({ type: "track", track: track("2") });
    await covers.apply({ type: "track", track: track("2") }, "https://c/two.png");
    expect(view.tracks.map((row) => row.cover)).toEqual([undefined, "https://c/two.png"]);
    expect(trackCoverChanged).toHaveBeenCalledWith("2", "https://c/two.png");
    expect(covers.chooser).toBeNull();
    expect(messages.status).toBe("封面已应用");
  });

  it("searches by the target's kind, with its artist", async () => {
    const { covers, commands } = setup();
    await covers.search({ type: "track", track: track("1", { artist: "Singer" }) }, "Song");
    await covers.search({ type: "album", album: album(1, "One", { artist: "Band" }) }, "One");
    await covers.search({ type: "artist", artist: artist(9) }, "Nine");
    expect(commands.trackCoverCandidates).toHaveBeenCalledWith("Song", "Singer");
    expect(commands.albumCoverCandidates).toHaveBeenCalledWith("One", "Band");
    expect(commands.artistImageCandidates).toHaveBeenCalledWith("Nine");
  });
});

describe("an album's track covers", () => {
  it("completes each track in turn, counting matches and misses, one batch at a time", async () => {
    const answers: Record<string, () => Promise<string | null>> = {
      a: async () => "https://c/a.png",
      b: async () => null,
      c: () => Promise.reject(new Error("")),
    };
    const commands = fakeCommands({
      albumTracks: async () => [track("a", { title: "A" }), track("b", { title: "B" }), track("c", { title: "C" })],
      completeTrackCover: vi.fn((fileId: string) => answers[fileId]!()),
    });
    const { covers, messages, trackCoverChanged, batches } = setup(commands);
    const running = covers.completeTracks(album(1, "One", { cover: "https://c/one.png" }));
    void covers.completeTracks(album(1));
    await running;
    expect(commands.setAlbumCover).toHaveBeenCalledWith(1, "https://c/one.png");
    expect(vi.mocked(commands.completeTrackCover).mock.calls).toEqual([["a", true], ["b", true], ["c", true]]);
    expect(trackCoverChanged).toHaveBeenCalledWith("a", "https://c/a.png");
    const titles = batches.filter((batch) => batch !== null).map((batch) => `${batch!.title} ${batch!.current}/${batch!.total}`);
    expect([...new Set(titles)]).toEqual([
      "正在准备歌曲封面检索 0/3",
      "正在检索：A 0/3",
      "已处理：A 1/3",
      "正在检索：B 1/3",
      "已处理：B 2/3",
      "正在检索：C 2/3",
      "已处理：C 3/3",
    ]);
    expect(covers.batch).toBeNull();
    expect(messages.status).toBe("歌曲封面补全完成：匹配 1 首，未匹配 2 首");
  });

  it("uses the open album's rows, and says so when it has none", async () => {
    const { covers, view, commands, messages } = setup();
    view.openAlbum(album(1));
    await settle();
    await covers.completeTracks(album(1));
    expect(commands.albumTracks).toHaveBeenCalledTimes(1);
    expect(messages.status).toBe("该专辑没有可补全封面的歌曲");
    expect(covers.batch).toBeNull();
  });
});
