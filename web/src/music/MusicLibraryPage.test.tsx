import { cleanup, fireEvent, render, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { type CloudLoginState, SIGNED_OUT } from "../cloud/account-commands";
import { deferred, installFakeShell } from "../shell/fake-shell";
import { MusicLibraryPage } from "./MusicLibraryPage";
import { musicSnapshotCache, resetMusicCachesForTests } from "./music-commands";
import type { MusicSnapshot, TrackRow } from "./music-records";

const login = (userId: string): CloudLoginState =>
  ({ ...SIGNED_OUT, state: "signedIn", profile: { userId, userName: userId } }) as unknown as CloudLoginState;

function snapshotWith(title: string): MusicSnapshot {
  return {
    library: { folders: [], scanResume: null },
    tracks: [],
    albums: [{ id: 1, title, artist: "A", artistId: 2, trackCount: 1 }],
    artists: [],
    featured: { albums: [{ id: 1, title, artist: "A", artistId: 2, trackCount: 1 }], tracks: [] },
  };
}

const featuredTitles = (container: Element) =>
  [...container.querySelectorAll(".music-featured-albums .music-entity-overlay strong")].map((node) => node.textContent);

beforeEach(() => resetMusicCachesForTests());
afterEach(() => cleanup());

describe("the music page's loads", () => {
  it("shows a cached snapshot at once without loading; another account clears the lists before its snapshot", async () => {
    // The snapshot a view of this page read earlier.
    installFakeShell(() => snapshotWith("Cached"));
    await musicSnapshotCache.read();
    const next = deferred<MusicSnapshot>();
    const shell = installFakeShell((command) => (command === "music_get_snapshot" ? next.promise : null));

    const view = render(<MusicLibraryPage login={login("a")} onOpenAccount={() => {}} />);
    expect(featuredTitles(view.container)).toEqual(["Cached"]);
    expect(view.container.querySelector(".music-library-actions button[disabled]")).toBeNull();
    await new Promise((done) => setTimeout(done, 0));
    expect(shell.callsOf("music_get_snapshot")).toHaveLength(0);

    view.rerender(<MusicLibraryPage login={login("b")} onOpenAccount={() => {}} />);
    await waitFor(() => expect(featuredTitles(view.container)).toEqual([]));
    expect(shell.callsOf("music_get_snapshot")).toHaveLength(1);
    next.resolve(snapshotWith("Other account"));
    await waitFor(() => expect(featuredTitles(view.container)).toEqual(["Other account"]));
  });

  it("a failing load shows its message and keeps the page usable", async () => {
    installFakeShell((command) => {
      if (command === "music_get_snapshot") throw { code: "music_tracks_invalid", message: "音乐索引文件已损坏" };
      return null;
    });
    const view = render(<MusicLibraryPage login={login("a")} onOpenAccount={() => {}} />);
    await waitFor(() => expect(view.container.querySelector(".music-error")?.textContent).toBe("音乐索引文件已损坏"));
    expect(view.container.querySelector(".music-tabs")).not.toBeNull();
  });
});

describe("the music page's covers", () => {
  it("an automatic album cover shows at once in the open album", async () => {
    const url = "https://covers.example/one.png";
    const shell = installFakeShell((command) => {
      if (command === "music_get_snapshot") return { ...snapshotWith("One"), featured: { albums: [], tracks: [] } };
      if (command === "music_album_tracks") return [];
      if (command === "music_auto_album_cover") return url;
      return null;
    });
    const view = render(<MusicLibraryPage login={login("a")} onOpenAccount={() => {}} />);
    const button = (text: string) => [...view.container.querySelectorAll("button")].find((node) => node.textContent?.trim() === text);
    await waitFor(() => expect(button("专辑")).toBeDefined());
    button("专辑")!.click();
    await waitFor(() => expect(view.container.querySelector(".music-entity-card")).not.toBeNull());
    (view.container.querySelector(".music-entity-card") as HTMLElement).click();
    await waitFor(() => expect(button("自动补全封面")).toBeDefined());
    const hero = () => view.container.querySelector(".music-detail-cover")!;
    expect(hero().classList.contains("is-fallback")).toBe(true);

    button("自动补全封面")!.click();
    await waitFor(() => expect(view.container.querySelector(".music-refresh-status")?.textContent).toBe("专辑“One”封面已自动补全"));
    expect(shell.callsOf("music_auto_album_cover")[0]!.args).toEqual({ albumId: 1 });
    expect(hero().getAttribute("data-ambient-src")).toBe(url);
    expect(button("更换封面")).toBeDefined();
  });
});

describe("the music page's track editor", () => {
  it("saves an unidentified track without an artist or album as empty texts, not as null", async () => {
    const track: TrackRow = {
      fileId: "f1", pickCode: "p1", name: "Rainy Demo.mp3", title: null, artist: null, album: null,
      format: null, state: "unmatched", sourceType: "local",
    };
    const shell = installFakeShell((command) => {
      if (command === "music_get_snapshot") return { ...snapshotWith("One"), tracks: [track] };
      if (command === "music_update_track") return { folders: [], scanResume: null };
      return null;
    });
    const view = render(<MusicLibraryPage login={login("a")} onOpenAccount={() => {}} />);
    const tab = () => [...view.container.querySelectorAll(".music-tabs button")].find((node) => node.textContent?.startsWith("未识别"));
    await waitFor(() => expect(tab()).toBeDefined());
    (tab() as HTMLElement).click();
    await waitFor(() => expect(view.container.querySelector(".music-track-row")).not.toBeNull());
    fireEvent.contextMenu(view.container.querySelector(".music-track-row")!);
    const item = () => [...document.querySelectorAll(".music-context-menu [role=menuitem]")].find((node) => node.textContent?.includes("编辑曲目信息"));
    await waitFor(() => expect(item()).toBeDefined());
    (item() as HTMLElement).click();
    const save = () => [...document.querySelectorAll(".music-edit-panel button")].find((node) => node.textContent?.includes("保存信息"));
    await waitFor(() => expect(save()).toBeDefined());
    (save() as HTMLElement).click();
    await waitFor(() => expect(shell.callsOf("music_update_track")).toHaveLength(1));
    expect(shell.callsOf("music_update_track")[0]!.args).toEqual({ fileId: "f1", title: "Rainy Demo.mp3", artist: "", album: "" });
  });
});
