import { describe, expect, it, vi } from "vitest";

import { deferred } from "../shell/fake-shell";
import { album, artist, fakeCommands, settle, track } from "./music-fakes";
import type { TrackRow } from "./music-records";
import { MusicView } from "./music-view";

function setup(commands = fakeCommands()) {
  const fail = vi.fn();
  const view = new MusicView({ commands, fail, onChange: () => {} });
  return { view, commands, fail };
}

describe("the open detail", () => {
  it("an album's rows that come after another detail opened are dropped", async () => {
    const slow = deferred<TrackRow[]>();
    const commands = fakeCommands({ albumTracks: vi.fn().mockReturnValueOnce(slow.promise).mockResolvedValueOnce([track("b")]) });
    const { view } = setup(commands);
    view.openAlbum(album(1));
    expect(view.loading).toBe(true);
    view.openAlbum(album(2));
    await settle();
    expect(view.tracks.map((row) => row.fileId)).toEqual(["b"]);
    slow.resolve([track("a")]);
    await settle();
    expect(view.tracks.map((row) => row.fileId)).toEqual(["b"]);
    expect(view.tab).toBe("albums");
  });

  it("an artist's answer that comes after an album opened is dropped, and the loading ends with the album's", async () => {
    const slowTracks = deferred<TrackRow[]>();
    const slowAlbum = deferred<TrackRow[]>();
    const commands = fakeCommands({
      artistTracks: vi.fn().mockReturnValueOnce(slowTracks.promise),
      artistAlbums: async () => [album(7)],
      albumTracks: vi.fn().mockReturnValueOnce(slowAlbum.promise),
    });
    const { view, fail } = setup(commands);
    view.openArtist(artist(9));
    view.openAlbum(album(2));
    slowTracks.resolve([track("artist-row")]);
    await settle();
    expect(view.tracks).toEqual([]);
    expect(view.albums).toEqual([]);
    expect(view.loading).toBe(true);
    slowAlbum.resolve([track("album-row")]);
    await settle();
    expect(view.tracks.map((row) => row.fileId)).toEqual(["album-row"]);
    expect(view.loading).toBe(false);
    expect(fail).not.toHaveBeenCalled();
  });

  it("an album whose record a new cover swapped while loading still takes its rows", async () => {
    const slow = deferred<TrackRow[]>();
    const { view } = setup(fakeCommands({ albumTracks: vi.fn().mockReturnValueOnce(slow.promise) }));
    view.openAlbum(album(4));
    view.showPicture(view.detail, { type: "album", album: album(4) }, "asset://cover.jpg");
    slow.resolve([track("x")]);
    await settle();
    expect(view.tracks.map((row) => row.fileId)).toEqual(["x"]);
  });

  it("an artist opens with its tracks and albums, on the artists tab", async () => {
    const commands = fakeCommands({ artistTracks: async () => [track("1")], artistAlbums: async () => [album(3)] });
    const { view } = setup(commands);
    view.openArtist(artist(9));
    await settle();
    expect(view.tracks).toHaveLength(1);
    expect(view.albums).toEqual([album(3)]);
    expect(view.tab).toBe("artists");
    expect(view.loading).toBe(false);
  });

  it.each([
    ["album", "专辑曲目读取失败"],
    ["artist", "艺人目录读取失败"],
  ])("a failed %s read says %s and ends the loading", async (type, text) => {
    const failing = () => Promise.reject(new Error(""));
    const { view, fail } = setup(fakeCommands({ albumTracks: failing, artistTracks: failing }));
    if (type === "album") view.openAlbum(album(1));
    else view.openArtist(artist(1));
    await settle();
    expect(fail).toHaveBeenCalledWith(expect.anything(), text);
    expect(view.loading).toBe(false);
  });

  it("a new picture shows in the detail that was open, only when it is the target's", () => {
    const { view } = setup();
    view.openAlbum(album(1));
    const open = view.detail;
    view.showPicture(open, { type: "album", album: album(2) }, "u2");
    expect(view.detail).toBe(open);
    view.showPicture(open, { type: "album", album: album(1) }, "u1");
    expect(view.detail).toEqual({ type: "album", album: { ...album(1), cover: "u1", fallbackCover: "u1" } });
  });

  it("a renamed album that is open takes the answer and reads its rows again", async () => {
    const { view, commands } = setup();
    view.openAlbum(album(1, "Old"));
    view.renamed(2, album(2, "Other"));
    expect(view.detail).toEqual({ type: "album", album: album(1, "Old") });
    view.renamed(1, album(1, "New"));
    expect(view.detail).toEqual({ type: "album", album: album(1, "New") });
    expect(commands.albumTracks).toHaveBeenCalledTimes(2);
  });

  it("gives a played track the open detail's collection", () => {
    const { view } = setup();
    expect(view.collection()).toBeUndefined();
    view.openArtist(artist(9, "Singer"));
    expect(view.collection()).toEqual({ musicCollectionType: "artist", musicCollectionId: 9, musicCollectionTitle: "Singer" });
  });
});
