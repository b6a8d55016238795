import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { CloudLoginState } from "../cloud/account-commands";
import type { CloudFileItem } from "../cloud/cloud-commands";
import type { RecentHistoryEntry } from "../media/media-model";
import type { BackfillRequest } from "../recent/recent-backfill";
import { RecentStore } from "../recent/recent-store";
import { installFakeShell } from "../shell/fake-shell";
import type { ViewName } from "./views";
import { type MainWindowCommands, MainWindowSession } from "./window-session";

const SIGNED_OUT: CloudLoginState = { state: "signedOut", profile: null, qrCodeUrl: null, message: null, errorCode: null, retryAfterMs: null };
const signedIn = (retryAfterMs: number | null = null): CloudLoginState => ({
  ...SIGNED_OUT,
  state: "signedIn",
  profile: { userId: "u1", userName: "A", avatarSmallUrl: null, avatarMediumUrl: null, avatarLargeUrl: null },
  retryAfterMs,
});

const entry = (fields: Partial<RecentHistoryEntry> = {}): RecentHistoryEntry =>
  ({ title: "a.mp4", kind: "视频", path: "/v/a.mp4", src: "asset://a", poster: "", source: "本地文件", lastPlayedAt: 5, position: 10, duration: 100, ...fields }) as RecentHistoryEntry;

const flush = async () => {
  for (let n = 0; n < 20; n++) await Promise.resolve();
};

// A session over fakes: the sign-in, the events by name, the commands
// recorded; the recent store and the search speak to a fake shell.
function session(options: { desktop?: boolean; tvMode?: boolean } = {}) {
  const shell = installFakeShell(() => null);
  const listeners = new Set<(login: CloudLoginState) => void>();
  const signIn = {
    state: SIGNED_OUT,
    subscribe: (listener: (login: CloudLoginState) => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    readAtStart: async () => {},
    replace: (next: CloudLoginState) => listeners.forEach((listener) => listener(next)),
    startLogin: async () => {},
    signOut: async () => {},
  };
  const handlers = new Map<string, (payload: unknown) => void>();
  const calls: unknown[][] = [];
  const backfills: BackfillRequest[] = [];
  const record =
    (name: string) =>
    async (...args: unknown[]) =>
      void calls.push([name, ...args]);
  const commands: MainWindowCommands = {
    closePlaybackCore: record("closePlaybackCore"),
    setHardwareAcceleration: record("setHardwareAcceleration"),
    noteMusicAccount: (key) => void calls.push(["noteMusicAccount", key]),
    exitApplication: record("exitApplication"),
    destroyWindow: record("destroyWindow"),
    setFeaturedTrack: record("setFeaturedTrack"),
    completeCover: async () => null,
    findLocalPoster: async () => null,
    startBackfill: (request) => {
      backfills.push(request);
      return () => {};
    },
  };
  const alerts: string[] = [];
  let changes = 0;
  const made = new MainWindowSession({
    signIn,
    store: new RecentStore(false),
    tvMode: options.tvMode ?? false,
    commands,
    events: {
      subscribe: (name, handler) => {
        handlers.set(name, handler as (payload: unknown) => void);
        return () => handlers.delete(name);
      },
      subscribeConfirmed: async () => () => {},
      onCloseRequested: async () => () => {},
      sendToWindow: async () => {},
    },
    desktop: () => options.desktop ?? false,
    alert: (text) => void alerts.push(text),
    onChange: () => (changes += 1),
  });
  return {
    session: made,
    shell,
    signIn,
    calls,
    backfills,
    alerts,
    changes: () => changes,
    deliver: (name: string, payload: unknown) => handlers.get(name)?.(payload),
    listening: () => [...handlers.keys()],
  };
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe("MainWindowSession.start", () => {
  it("follows the sign-in state, telling the music library the account first", () => {
    const setup = session();
    setup.session.start();
    setup.signIn.replace(signedIn());
    expect(setup.calls).toEqual([["noteMusicAccount", "signedIn:u1"]]);
    expect(setup.session.login.state).toBe("signedIn");
    setup.signIn.replace(SIGNED_OUT);
    expect(setup.calls[1]).toEqual(["noteMusicAccount", null]);
  });

  it.each([
    ["the desktop sets the hardware decoding", true, [["setHardwareAcceleration", true]]],
    ["the bridge does not", false, []],
  ])("%s", (_, desktop, calls) => {
    const setup = session({ desktop });
    setup.session.start();
    expect(setup.calls).toEqual(calls);
  });

  it("merges the recent entries other windows report, and drops what is not one", async () => {
    const setup = session();
    setup.session.start();
    await flush();
    setup.deliver("zoziveded:recent-updated", entry({ favorite: true }));
    setup.deliver("zoziveded:recent-updated", { title: "", kind: "视频" });
    expect(setup.session.recent.map((item) => item.path)).toEqual(["/v/a.mp4"]);
    expect(setup.session.favourites.size).toBe(1);
    expect(setup.session.favourites).toBe(setup.session.favourites);
  });

  it("takes a cover from the music window, and stops hearing once stopped", () => {
    const setup = session();
    const stop = setup.session.start();
    setup.deliver("zoziveded:music-cover-updated", { fileId: "7", url: "http://c/1.png" });
    setup.deliver("zoziveded:music-cover-updated", { fileId: "8" });
    expect([...setup.session.playing.coverUpdates]).toEqual([["7", "http://c/1.png"]]);
    stop();
    expect(setup.listening()).toEqual([]);
  });
});

describe("MainWindowSession.backfill", () => {
  it.each([
    ["home", SIGNED_OUT, { page: "home", cloudReady: false }],
    ["recent", signedIn(), { page: "recent", cloudReady: true }],
    ["recent", signedIn(30_000), { page: "recent", cloudReady: false }],
    ["library", signedIn(), null],
    ["music-library", SIGNED_OUT, null],
  ] as [ViewName, CloudLoginState, Partial<BackfillRequest> | null][])("%s, %o", (view, login, request) => {
    const setup = session();
    const entries = [entry()];
    const cancel = setup.session.backfill(view, entries, login);
    if (!request) {
      expect(cancel).toBeUndefined();
      expect(setup.backfills).toEqual([]);
      return;
    }
    expect(setup.backfills[0]).toMatchObject({ ...request, entries });
  });

  it.each([
    ["signedIn", true],
    ["signedOut", true],
    ["authorizing", false],
    ["error", false],
  ] as [CloudLoginState["state"], boolean][])("the sign-in state %s empties the tried pick codes: %s", (state, emptied) => {
    const setup = session();
    setup.session.backfill("home", [], SIGNED_OUT);
    const tried = setup.backfills[0]!.tried;
    tried.add("pick-1");
    setup.session.loginShown(state);
    expect(tried.size).toBe(emptied ? 0 : 1);
  });
});

describe("MainWindowSession.openCloudItem", () => {
  const file = (fields: Partial<CloudFileItem> = {}): CloudFileItem => ({ id: "1", name: "a.mkv", itemType: "file", pickCode: "p1", ...fields });

  it("a folder or an unplayable file opens nothing", () => {
    const setup = session();
    setup.session.openCloudItem(file({ itemType: "folder" }), []);
    setup.session.openCloudItem(file({ name: "a.txt" }), []);
    expect(setup.alerts).toEqual([]);
    expect(setup.session.playing.current.media).toBeNull();
  });

  it("a file without a pick code is told", () => {
    const setup = session();
    setup.session.openCloudItem(file({ pickCode: " " }), []);
    expect(setup.alerts).toEqual(["该云端文件没有可用的播放标识"]);
  });

  it("a hidden file's recent entries are forgotten, and signed out the account opens", async () => {
    const setup = session();
    setup.session.start();
    await flush();
    setup.session.store.replace([entry({ path: undefined, cloudPickCode: "p1", title: "a.mkv" }), entry()]);
    setup.session.openCloudItem(file({ isHidden: true }), []);
    expect(setup.session.store.entries.map((item) => item.cloudPickCode ?? item.path)).toEqual(["/v/a.mp4"]);
    expect(setup.session.dialogs.account).toBe(true);
  });

  it("signed in, the file plays with the files beside it", async () => {
    const setup = session({ tvMode: true });
    setup.session.start();
    setup.signIn.replace(signedIn());
    setup.session.openCloudItem(file(), [file(), file({ id: "2", name: "b.mkv", pickCode: "p2" }), file({ id: "3", name: "c.mkv", pickCode: "p3", parentId: "other" })]);
    await flush();
    expect(setup.session.frame.view).toBe("player");
    expect(setup.session.playing.current.media?.cloudPickCode).toBe("p1");
    expect(setup.session.playing.current.playlist.map((item) => item.cloudPickCode)).toEqual(["p1", "p2"]);
  });
});

describe("MainWindowSession: the rest", () => {
  it("Back from the player of TV mode closes its core and empties what plays", () => {
    const setup = session({ tvMode: true });
    setup.session.playing.chosen({ title: "a.mp4", kind: "视频", src: "asset://a", path: "/v/a.mp4" }, []);
    setup.session.frame.view = "player";
    setup.session.frame.back();
    expect(setup.calls).toEqual([["closePlaybackCore"]]);
    expect(setup.session.playing.current.media).toBeNull();
    expect(setup.session.frame.view).toBe("home");
  });

  it("a search result empties the search", () => {
    const setup = session();
    setup.session.search.setText("abc");
    setup.session.openSearchResult({ id: "x", title: "x", kind: "视频", source: "", poster: "", posters: [], text: "x" });
    expect(setup.session.search.text).toBe("");
  });

  it("a preference that stays the same redraws nothing", () => {
    const setup = session();
    const before = setup.changes();
    setup.session.setDefaultRate(setup.session.defaultRate);
    setup.session.setShowProgress(setup.session.showProgress);
    expect(setup.changes()).toBe(before);
    setup.session.setDefaultRate(1.5);
    expect(setup.session.defaultRate).toBe(1.5);
    expect(setup.changes()).toBe(before + 1);
  });
});
