import { describe, expect, it } from "vitest";

import type { MediaItem } from "../media/media-model";
import { MusicBar, type MusicBarLink } from "./music-bar";
import type { ViewName } from "./views";

const track = (title: string, fields: Partial<MediaItem> = {}): MediaItem => ({
  title,
  kind: "音乐",
  src: `/m/${title}.flac`,
  path: `/m/${title}.flac`,
  musicFileId: title,
  ...fields,
});

function bar(current: MediaItem | null, options: { label?: string | null; desktop?: boolean; closed?: boolean } = {}) {
  const calls: unknown[][] = [];
  const record =
    (name: string) =>
    async (...args: unknown[]) =>
      void calls.push([name, ...args]);
  const link: MusicBarLink = {
    label: options.label === undefined ? "player-1" : options.label,
    restore: record("restore"),
    selectTrack: record("selectTrack"),
    step: record("step"),
    toggle: record("toggle"),
    seek: record("seek"),
    replaceQueue: record("replaceQueue"),
    toggleLooping: record("toggleLooping"),
  };
  const playing = {
    current: { media: current, playlist: current ? [current] : [] },
    musicWindowClosed: Boolean(options.closed),
    musicBarDismissed: false,
    musicChanged: (...args: unknown[]) => void calls.push(["musicChanged", ...args]),
  };
  let changes = 0;
  const made = new MusicBar({
    playing,
    link,
    setFavourites: (...args) => void calls.push(["setFavourites", ...args]),
    setFeaturedTrack: record("setFeaturedTrack"),
    completeCover: async () => null,
    sendToWindow: record("sendToWindow"),
    desktop: () => options.desktop ?? true,
    onChange: () => (changes += 1),
  });
  return { bar: made, calls, playing, changes: () => changes };
}

describe("MusicBar.shown", () => {
  it.each([
    ["music in the music view", track("a"), {}, "music-library", false, true],
    ["another view", track("a"), {}, "home", false, false],
    ["TV mode", track("a"), {}, "music-library", true, false],
    ["a video", track("a", { kind: "视频" }), {}, "music-library", false, false],
    ["nothing current", null, {}, "music-library", false, false],
    ["no playback window", track("a"), { label: null }, "music-library", false, false],
    ["the music window closed", track("a"), { closed: true }, "music-library", false, false],
  ] as [string, MediaItem | null, { label?: string | null; closed?: boolean }, ViewName, boolean, boolean][])(
    "%s",
    (_, current, options, view, tvMode, shown) => {
      expect(bar(current, options).bar.shown(view, tvMode)).toBe(shown);
    },
  );

  it("stays away once put away", () => {
    const made = bar(track("a"));
    made.bar.dismiss();
    expect(made.playing.musicBarDismissed).toBe(true);
    expect(made.changes()).toBe(1);
    expect(made.bar.shown("music-library", false)).toBe(false);
  });
});

describe("MusicBar controls", () => {
  it.each([
    [{ action: "previous" } as const, ["step", -1]],
    [{ action: "next" } as const, ["step", 1]],
    [{ action: "toggle" } as const, ["toggle"]],
    [{ action: "seek", value: 42 } as const, ["seek", 42]],
  ])("%o", (control, call) => {
    const made = bar(track("a"));
    made.bar.control(control);
    expect(made.calls).toEqual([call]);
  });

  it("removes a track from the queue by its key and keeps only the current on clearing", () => {
    const made = bar(track("a"));
    const list = [track("a"), track("b"), track("c")];
    made.bar.remove(list, track("b"));
    made.bar.clearQueue(track("a"));
    expect(made.calls).toEqual([
      ["replaceQueue", [track("a"), track("c")]],
      ["replaceQueue", [track("a")]],
    ]);
  });

  it.each([
    ["the desktop tells its main page", true, [["setFeaturedTrack", "a", true], ["sendToWindow", "main", "zoziveded:music-library-updated", { reason: "featured" }]]],
    ["the bridge does not", false, [["setFeaturedTrack", "a", true]]],
  ])("a recommended track: %s", async (_, desktop, calls) => {
    const made = bar(track("a"), { desktop });
    await made.bar.recommend(track("a"));
    expect(made.calls).toEqual(calls);
  });

  it("a track outside the library cannot be recommended", async () => {
    const made = bar(track("a"));
    await expect(made.bar.recommend(track("x", { musicFileId: undefined }))).rejects.toThrow("当前音频尚未进入音乐库索引");
    expect(made.calls).toEqual([]);
  });
});
