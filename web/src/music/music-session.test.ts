import { describe, expect, it, vi } from "vitest";

import { type CloudLoginState, SIGNED_OUT } from "../cloud/account-commands";
import { deferred } from "../shell/fake-shell";
import { album, artist, fakeCommands, fakeEvents, settle, snapshot, track } from "./music-fakes";
import type { MusicPageCommands } from "./music-page-deps";
import type { MusicSnapshot } from "./music-records";
import { type LoadReason, type MusicLibraryPageProps, MusicSession } from "./music-session";

const login = (userId: string): CloudLoginState =>
  ({ ...SIGNED_OUT, state: "signedIn", profile: { userId, userName: userId } }) as unknown as CloudLoginState;

function setup(commands: MusicPageCommands = fakeCommands(), props: Partial<MusicLibraryPageProps> = {}) {
  const current: { props: MusicLibraryPageProps } = { props: { login: login("a"), onOpenAccount: () => {}, ...props } };
  const events = fakeEvents();
  const onChange = vi.fn();
  const session = new MusicSession(() => current.props, onChange, {
    commands,
    subscribe: events.subscribe,
    viewport: () => ({ width: 1000, height: 800 }),
    now: () => 1,
  });
  return { session, commands, events, onChange, current };
}

const three = snapshot({ tracks: [track("1"), track("2"), track("3")], albums: [album(1), album(2)], artists: [artist(9)] });

describe("the snapshot's loads", () => {
  it("drops an answer that a later request overtook", async () => {
    const first = deferred<MusicSnapshot>();
    const second = deferred<MusicSnapshot>();
    const read = vi.fn().mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const { session } = setup(fakeCommands({ snapshot: { peek: () => null, read } }));
    const older = session.load();
    const newer = session.load();
    second.resolve(snapshot({ albums: [album(2, "New")] }));
    expect(await newer).toBe(true);
    first.resolve(snapshot({ albums: [album(1, "Old")] }));
    expect(await older).toBe(false);
    expect(session.albums.map((item) => item.title)).toEqual(["New"]);
    expect(session.refreshing).toBe(false);
  });

  it("drops an answer, and its failure, read under another account", async () => {
    const answer = deferred<MusicSnapshot>();
    const { session, current } = setup(fakeCommands({ snapshot: { peek: () => null, read: () => answer.promise } }));
    const loading = session.load();
    current.props = { ...current.props, login: login("b") };
    answer.reject({ code: "x", message: "gone" });
    expect(await loading).toBe(false);
    expect(session.messages.error).toBe("");
  });

  it("reads nothing while signed out", async () => {
    const { session, commands } = setup(fakeCommands(), { login: SIGNED_OUT });
    expect(await session.load()).toBe(false);
    expect(commands.snapshot.read).not.toHaveBeenCalled();
  });

  it.each<[LoadReason, string]>([
    ["manual", "已更新 3 首音乐 · 2 张专辑"],
    ["scan", "扫描完成，音乐库已自动刷新 · 3 首音乐 · 2 张专辑 · 1 位艺人"],
    ["event", "earlier"],
    ["initial", "earlier"],
  ])("a %s load leaves the notice %s", async (reason, notice) => {
    const { session } = setup(fakeCommands({ snapshot: { peek: () => null, read: () => Promise.resolve(three) } }));
    session.messages.setNotice("earlier");
    await session.load(reason);
    expect(session.messages.notice).toBe(notice);
    expect(session.tracks).toHaveLength(3);
  });

  it("a failure shows its message; the first load of a stored snapshot shows no refresh", async () => {
    const answer = deferred<MusicSnapshot>();
    const { session } = setup(fakeCommands({ snapshot: { peek: () => three, read: () => answer.promise } }));
    const loading = session.load("initial");
    expect(session.refreshing).toBe(false);
    answer.reject({ code: "music_tracks_invalid", message: "音乐索引文件已损坏" });
    await loading;
    expect(session.messages.error).toBe("音乐索引文件已损坏");
  });
});

describe("accounts", () => {
  it("shows a stored snapshot at once and reads none; another account starts empty and reads its own", async () => {
    const read = vi.fn(() => Promise.resolve(snapshot({ albums: [album(5, "Theirs")] })));
    const { session } = setup(fakeCommands({ snapshot: { peek: () => three, read } }));
    expect(session.albums).toHaveLength(2);
    session.accountChanged("signedIn:a");
    expect(read).not.toHaveBeenCalled();
    session.view.openAlbum(album(1));
    session.accountChanged("signedIn:b");
    expect(session.albums).toEqual([]);
    expect(session.view.detail).toBeNull();
    expect(read).toHaveBeenCalledWith(true);
    await settle();
    expect(session.albums.map((item) => item.title)).toEqual(["Theirs"]);
  });

  it("the first account reads the stored snapshot when none was shown", () => {
    const { session, commands } = setup();
    session.accountChanged("signedIn:a");
    session.accountChanged("signedIn:a");
    expect(commands.snapshot.read).toHaveBeenCalledTimes(1);
    expect(commands.snapshot.read).toHaveBeenCalledWith(false);
  });
});

describe("events and the shell's updates", () => {
  it("takes the scan's progress, reads the snapshot again on another page's change, and stops", async () => {
    const { session, events, commands } = setup();
    const stop = session.listen();
    events.deliver("music://scan-progress", { phase: "collect", current: 2, total: 5, label: "正在扫描" });
    expect(session.scans.progress).toEqual({ phase: "collect", current: 2, total: 5, label: "正在扫描" });
    events.deliver("zoziveded:music-cover-updated", { fileId: "1", url: "u" });
    events.deliver("zoziveded:music-library-updated", { reason: "featured" });
    expect(commands.snapshot.read).toHaveBeenCalledTimes(2);
    expect(commands.snapshot.read).toHaveBeenLastCalledWith(true);
    stop();
    expect(events.count()).toBe(0);
  });

  it("merges cover updates into the tracks, the detail rows and the featured tracks; lists without a change stay", () => {
    const stored = snapshot({ tracks: [track("1"), track("2", { cover: "same" })], featured: { albums: [], tracks: [track("3")] } });
    const { session } = setup(fakeCommands({ snapshot: { peek: () => stored, read: () => Promise.resolve(stored) } }));
    session.view.tracks = [track("1"), track("4")];
    const featured = session.featured;
    session.coverUpdates(new Map([["1", "new"], ["2", "same"]]));
    expect(session.tracks.map((row) => row.cover)).toEqual(["new", "same"]);
    expect(session.view.tracks.map((row) => row.cover)).toEqual(["new", undefined]);
    expect(session.featured).toBe(featured);
    session.coverUpdates(new Map([["3", "star"]]));
    expect(session.featured.tracks[0]!.cover).toBe("star");
  });

  it("opens a requested album by id, else by name, once per request, when the lists hold it", () => {
    const stored = snapshot({ albums: [album(1, "One"), album(2, "Two")], artists: [artist(9, "Singer")] });
    const onDirectoryHandled = vi.fn();
    const { session, commands } = setup(fakeCommands({ snapshot: { peek: () => stored, read: () => Promise.resolve(stored) } }), { onDirectoryHandled });
    session.directoryRequested({ type: "album", id: 2, title: "One", nonce: 1 });
    expect(session.view.detail).toEqual({ type: "album", album: stored.albums[1] });
    session.directoryRequested({ type: "album", id: 2, title: "One", nonce: 1 });
    expect(commands.albumTracks).toHaveBeenCalledTimes(1);
    session.directoryRequested({ type: "artist", title: "Singer", nonce: 2 });
    expect(session.view.detail).toEqual({ type: "artist", artist: stored.artists[0] });
    session.directoryRequested({ type: "album", title: "Missing", nonce: 3 });
    expect(onDirectoryHandled.mock.calls).toEqual([[1], [2]]);
  });
});

describe("featured marks and orders", () => {
  it.each([
    ["album", 1, 0],
    ["artist", 0, 1],
    ["featured-track", 0, 0],
  ])("a %s order is saved, then the albums are read %i times and the artists %i", async (kind, albums, artists) => {
    const { session, commands } = setup();
    await session.reorder(kind, "2", "1");
    expect(commands.reorder).toHaveBeenCalledWith(kind, "2", "1");
    expect(commands.listAlbums).toHaveBeenCalledTimes(albums);
    expect(commands.listArtists).toHaveBeenCalledTimes(artists);
    expect(session.messages.status).toBe("排序已保存");
  });

  it("a failed order says so", async () => {
    const { session } = setup(fakeCommands({ reorder: () => Promise.reject(new Error("")) }));
    await session.reorder("album", "2", "1");
    expect(session.messages.error).toBe("音乐排序保存失败");
    expect(session.messages.status).toBe("");
  });

  it.each([
    [true, "加入精选失败"],
    [false, "移出精选失败"],
  ])("a failed mark (%s) says %s and keeps the list", async (on, text) => {
    const { session } = setup(fakeCommands({ setFeaturedTrack: () => Promise.reject(new Error("")) }));
    const before = session.featured;
    await session.toggleFeaturedTrack(track("1"), on);
    expect(session.messages.error).toBe(text);
    expect(session.featured).toBe(before);
  });

  it("plays a table's track with the open detail as its collection", () => {
    const onPlay = vi.fn();
    const { session } = setup(fakeCommands(), { onPlay });
    session.play(track("1"), [track("1")]);
    session.view.openAlbum(album(4, "Four"));
    session.play(track("2"), [track("2")]);
    expect(onPlay.mock.calls.map((call) => call[2])).toEqual([
      undefined,
      { musicCollectionType: "album", musicCollectionId: 4, musicCollectionTitle: "Four" },
    ]);
  });
});
