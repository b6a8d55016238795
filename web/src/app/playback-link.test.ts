import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { MediaItem } from "../media/media-model";
import { readWindowMedia } from "../player/window-media";
import { installFakeShell } from "../shell/fake-shell";
import { FLUSH_TIMEOUT_MS, type LinkHost, PlaybackLink } from "./playback-link";

const track = (title: string): MediaItem => ({ title, kind: "音乐", src: `/m/${title}.flac`, path: `/m/${title}.flac` });

function host(playlist: MediaItem[], current: MediaItem | null, looping = false) {
  const state = { media: current, playlist, looping, opened: [] as [string, string][] };
  const link: LinkHost = {
    current: () => ({ media: state.media, playlist: state.playlist }),
    setCurrent: (media, list) => {
      state.media = media;
      state.playlist = list;
    },
    playState: () => ({ playing: true, currentTime: 3, duration: 9 }),
    setPlayState: () => {},
    looping: () => state.looping,
    setLooping: (on) => (state.looping = on),
    open: async (media, _list, presentation) => void state.opened.push([media.title, presentation]),
  };
  return { state, link };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the main window's playback link", () => {
  it("a flush without an answer ends after 2 s; an answer for another request is ignored", async () => {
    const shell = installFakeShell(() => null);
    const { link } = host([], null);
    const playback = new PlaybackLink(link);
    playback.label = "player-1";
    let done = false;
    void playback.flush().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(10);
    const request = shell.callsOf("plugin:event|emit_to")[0]!.args;
    expect(request).toMatchObject({ target: "player-1", event: "zoziveded:playback-progress-flush-request" });
    shell.deliver("zoziveded:playback-progress-flushed", { requestId: "other" });
    await vi.advanceTimersByTimeAsync(FLUSH_TIMEOUT_MS - 20);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(20);
    expect(done).toBe(true);
  });

  it("a flush ends at its answer", async () => {
    const shell = installFakeShell(() => null);
    const playback = new PlaybackLink(host([], null).link);
    playback.label = "player-1";
    let done = false;
    void playback.flush().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(10);
    const payload = shell.callsOf("plugin:event|emit_to")[0]!.args.payload;
    shell.deliver("zoziveded:playback-progress-flushed", payload);
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(true);
  });

  it("steps through the queue, wrapping only while looping; a queue of one does nothing", async () => {
    const shell = installFakeShell(() => null);
    const queue = [track("a"), track("b"), track("c")];
    const { state, link } = host(queue, queue[2]!);
    const playback = new PlaybackLink(link);
    playback.label = "player-1";
    await playback.step(1);
    expect(shell.callsOf("replace_playback_window_media")).toHaveLength(0);
    state.looping = true;
    await playback.step(1);
    expect(state.media?.title).toBe("a");
    expect(shell.callsOf("replace_playback_window_media")[0]!.args).toMatchObject({ label: "player-1", media: { title: "a" } });
    const single = host([track("x")], track("x"), true);
    await new PlaybackLink(single.link).step(-1);
    expect(single.state.opened).toEqual([]);
  });

  it("a control to a window that is gone opens the music again as mini", async () => {
    installFakeShell((command) => {
      if (command === "plugin:event|emit_to") throw "no window labelled player-1";
      return null;
    });
    const { state, link } = host([track("a")], track("a"));
    const playback = new PlaybackLink(link);
    playback.label = "player-1";
    await playback.toggle();
    expect(playback.label).toBeNull();
    expect(state.opened).toEqual([["a", "mini"]]);
  });

  it("tells the window in use of a track's change, with the cover event when a poster changed", async () => {
    const shell = installFakeShell(() => null);
    const playback = new PlaybackLink(host([], null).link);
    await playback.tellMusicChange("f1", { poster: "https://c/1.png" });
    expect(shell.callsOf("plugin:event|emit_to")).toEqual([]);
    playback.label = "player-1";
    await playback.tellMusicChange("f1", { poster: "https://c/1.png", posterOrigin: "remote" });
    await playback.tellMusicChange("f1", { title: "Renamed.mp3" });
    expect(shell.callsOf("plugin:event|emit_to").map((call) => call.args)).toEqual([
      { target: "player-1", event: "zoziveded:music-media-updated", payload: { fileId: "f1", update: { poster: "https://c/1.png", posterOrigin: "remote" } } },
      { target: "player-1", event: "zoziveded:music-cover-updated", payload: { fileId: "f1", url: "https://c/1.png" } },
      { target: "player-1", event: "zoziveded:music-media-updated", payload: { fileId: "f1", update: { title: "Renamed.mp3" } } },
    ]);
  });
});

describe("a playback window's media", () => {
  it("is read again every 100 ms; 20 failures and then an answer show the media", async () => {
    let attempts = 0;
    const outcome = readWindowMedia(async () => {
      attempts += 1;
      if (attempts <= 20) throw { code: "playback_window_media_missing", message: "播放窗口对应的媒体信息已失效" };
      return { title: "t", kind: "视频", src: "s", playlist: [] };
    });
    await vi.advanceTimersByTimeAsync(20 * 100);
    await expect(outcome).resolves.toEqual({ media: { title: "t", kind: "视频", src: "s", playlist: [] } });
    expect(attempts).toBe(21);
  });

  it("gives up after 21 attempts with the last failure", async () => {
    let attempts = 0;
    const outcome = readWindowMedia(async () => {
      attempts += 1;
      throw { message: `失败 ${attempts}` };
    });
    await vi.advanceTimersByTimeAsync(30 * 100);
    await expect(outcome).resolves.toEqual({ error: { message: "失败 21" } });
  });
});
