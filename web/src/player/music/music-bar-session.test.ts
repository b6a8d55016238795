import { describe, expect, it, vi } from "vitest";

import type { MediaItem } from "../../media/media-model";
import { type BarHost, MusicBarSession, menuAt, popoverPlace } from "./music-bar-session";

function setUp(overrides: Partial<BarHost> = {}) {
  let now = 1000;
  const updates: [string, unknown][] = [];
  const alerts: string[] = [];
  const host: BarHost = {
    completeCover: async () => null,
    onMusicUpdated: (fileId, update) => updates.push([fileId, update]),
    onRecommend: async () => undefined,
    alert: (text) => alerts.push(text),
    now: () => now,
    onChange: vi.fn(),
    ...overrides,
  };
  const session = new MusicBarSession(host, 10);
  return { session, updates, alerts, advance: (ms: number) => (now += ms) };
}

const track = (extra: Partial<MediaItem> = {}): MediaItem =>
  ({ kind: "音乐", title: "歌", src: "/a.flac", path: "/a.flac", musicFileId: "f1", ...extra }) as MediaItem;

describe("mini player state", () => {
  it("moves the shown position on with the clock, holds it while dragged and goes on from the drop", () => {
    const { session, advance } = setUp();
    advance(1500);
    session.tick(100);
    expect(session.shownValue).toBeCloseTo(11.5);
    advance(500);
    session.tick(11.8);
    expect(session.shownValue).toBe(11.8); // never past the end

    session.startDrag();
    session.dragTo(40);
    session.follow(12); // a report while dragging does not move it
    expect(session.shownValue).toBe(40);
    session.endDrag();
    advance(2000);
    session.tick(100);
    expect(session.shownValue).toBeCloseTo(42);

    session.startDrag();
    session.dragTo(70);
    session.cancelDrag(42.5);
    expect(session.drag).toBeNull();
    expect(session.shownValue).toBe(42.5);
  });

  it("closes the menu first, then the popover, on Escape and on presses", () => {
    const { session } = setUp();
    session.togglePopover();
    session.openMenu({ key: "k", left: 0, top: 0 });
    session.escape();
    expect(session.menu).toBeNull();
    expect(session.popover.open).toBe(true);
    session.escape();
    expect(session.popover.open).toBe(false);

    session.togglePopover();
    session.openMenu({ key: "k", left: 0, top: 0 });
    session.pressed(true, true);
    expect(session.menu).not.toBeNull();
    session.pressed(false, true);
    expect(session.menu).toBeNull();
    expect(session.popover.open).toBe(true);
    session.pressed(false, false);
    expect(session.popover.open).toBe(false);
  });

  it("closes a menu whose item left the queue", () => {
    const { session } = setUp();
    const item = track();
    session.openMenu(menuAt("/a.flac", 5, 5, { width: 800, height: 600 }));
    session.pruneMenu([track({ path: "/b.flac", src: "/b.flac" })]);
    expect(session.menu).toBeNull();
    session.openMenu({ key: "k", left: 0, top: 0 });
    expect(session.menuItem([item])).toBeNull();
  });

  it("asks for a missing cover first and opens the dialog only when none is found", async () => {
    const found = setUp({ completeCover: async () => "https://img/c.jpg" });
    await found.session.cover(track({ poster: undefined }));
    expect(found.updates).toEqual([["f1", { poster: "https://img/c.jpg", posterOrigin: "remote" }]]);
    expect(found.session.coverOf).toBeNull();

    const missing = setUp({ completeCover: () => Promise.reject(new Error("offline")) });
    const item = track({ poster: undefined });
    await missing.session.cover(item);
    expect(missing.session.coverOf).toBe(item);
    missing.session.coverApplied("https://img/d.jpg");
    expect(missing.updates).toEqual([["f1", { poster: "https://img/d.jpg", posterOrigin: "remote" }]]);
    expect(missing.session.coverOf).toBeNull();
  });

  it("tells a failed pick", async () => {
    const { session, alerts } = setUp({ onRecommend: () => Promise.reject(new Error("精选已满")) });
    await session.recommend(track());
    expect(alerts).toEqual(["精选已满"]);
  });

  it("keeps the popover and a menu inside the window", () => {
    expect(popoverPlace({ left: 5, top: 500 }, { width: 300, height: 600 })).toEqual({ width: 280, left: 18, bottom: 122 });
    expect(menuAt("k", 790, 590, { width: 800, height: 600 })).toEqual({ key: "k", left: 568, top: 324 });
  });
});
