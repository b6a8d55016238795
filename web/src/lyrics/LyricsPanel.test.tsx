import { act, cleanup, fireEvent, render } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { MediaItem } from "../media/media-model";
import { resetLyricCachesForTests } from "./lyrics-commands";
import { resetMusicCachesForTests } from "../music/music-commands";
import type { MusicLyricSong } from "../music/music-records";
import { type CommandHandler, installFakeShell } from "../shell/fake-shell";
import { LyricsPanel, type LyricsPanelProps } from "./LyricsPanel";

const song = (lyric: string, source = "LRCLIB"): MusicLyricSong => ({ title: "Morning", artist: "Artist A", lyric, source, durationMs: 180000 });

const track = (fields: Partial<MediaItem> = {}): MediaItem => ({
  title: "Morning.mp3",
  kind: "音乐",
  src: "asset://Morning.mp3",
  musicFileId: "12",
  musicArtist: "Artist A",
  duration: 180,
  ...fields,
});

function panel(media: MediaItem, props: Partial<LyricsPanelProps> = {}) {
  return render(
    <LyricsPanel media={media} positionSeconds={0} onSeek={() => {}} searchRequest={0} fullVisible compactVisible={false} singleLine={false} {...props} />,
  );
}

const failure = { code: "music_lyric_failed", message: "歌词服务暂时不可用" };

// Lets the panel's timers and the answers they wait for run.
const settle = (ms = 4000) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

const lineTexts = (container: Element) => [...container.querySelectorAll(".music-lyrics-line, .music-lyrics-plain p")].map((node) => node.textContent);
const button = (container: Element, text: string) =>
  [...container.querySelectorAll("button")].find((node) => node.textContent?.trim() === text) as HTMLButtonElement | undefined;

beforeEach(() => {
  localStorage.clear();
  resetMusicCachesForTests();
  resetLyricCachesForTests();
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("a shown lyric is never replaced by a failure", () => {
  it("a re-match that fails on every attempt, or finds nothing, keeps the lyric the services gave", async () => {
    let answer: CommandHandler = () => song("first words\nsecond words");
    const shell = installFakeShell((command, args) => (command === "music_fetch_lyric" ? answer(command, args) : null));
    const view = panel(track());
    await settle();
    expect(lineTexts(view.container)).toEqual(["first words", "second words"]);

    answer = () => {
      throw failure;
    };
    fireEvent.click(button(view.container, "重新匹配")!);
    await settle();
    // All four attempts ran and failed.
    expect(shell.callsOf("music_fetch_lyric")).toHaveLength(5);
    expect(lineTexts(view.container)).toEqual(["first words", "second words"]);
    expect(view.container.textContent).not.toContain("歌词服务暂时不可用");
    expect(view.container.textContent).not.toContain("正在获取歌词");
    expect(view.container.querySelector(".music-lyrics-panel header")?.textContent).toContain("LRCLIB");

    answer = () => null;
    fireEvent.click(button(view.container, "重新匹配")!);
    await settle();
    expect(shell.callsOf("music_fetch_lyric")).toHaveLength(9);
    expect(lineTexts(view.container)).toEqual(["first words", "second words"]);
    expect(view.container.textContent).not.toContain("没有找到匹配歌词");
  });

  it("a failing import and a failing candidate leave the stored timed lyric in place", async () => {
    const shell = installFakeShell((command) => {
      if (command === "plugin:dialog|open") return "/home/user/broken.lrc";
      if (command === "music_import_lyric") throw { code: "music_lyric_invalid", message: "歌词文件无法读取" };
      if (command === "music_lyric_candidates") return [song("[00:01.00]candidate words", "QQ音乐")];
      if (command === "music_apply_lyric") throw { code: "music_track_missing", message: "曲目已不在音乐库中" };
      return null;
    });
    const view = panel(track({ musicLyric: "[00:01.00]stored one\n[00:03.00]stored two", musicLyricSource: "本地缓存" }), { positionSeconds: 2 });
    await settle();
    expect(lineTexts(view.container)).toEqual(["stored one", "stored two"]);
    expect(shell.callsOf("music_fetch_lyric")).toHaveLength(0);

    fireEvent.click(button(view.container, "导入歌词文件")!);
    await settle();
    expect(shell.callsOf("music_import_lyric")).toHaveLength(1);
    expect(lineTexts(view.container)).toEqual(["stored one", "stored two"]);
    expect(view.container.querySelector(".music-lyrics-line.is-active")?.textContent).toBe("stored one");

    fireEvent.click(button(view.container, "搜索歌词")!);
    await settle();
    const candidate = view.container.querySelector<HTMLButtonElement>(".music-lyrics-candidate");
    expect(candidate?.textContent).toContain("QQ音乐");
    fireEvent.click(candidate!);
    await settle();
    expect(shell.callsOf("music_apply_lyric")).toHaveLength(1);
    // The dialog stays open with the failure; the panel keeps its lyric.
    expect(view.container.querySelector(".music-lyrics-search-dialog")?.textContent).toContain("曲目已不在音乐库中");
    expect(lineTexts(view.container)).toEqual(["stored one", "stored two"]);
    expect(view.container.querySelector(".music-lyrics-panel header")?.textContent).toContain("本地缓存");
  });

  it("a lyric chosen while the first fetch still runs stays when that fetch fails", async () => {
    let failFirst!: (error: unknown) => void;
    const shell = installFakeShell((command) => {
      if (command === "music_fetch_lyric") {
        // The first attempt waits until the test fails it; later ones fail at once.
        if (!failFirst) return new Promise((_, reject) => (failFirst = reject));
        throw failure;
      }
      if (command === "music_lyric_candidates") return [song("[00:01.00]chosen one\n[00:02.00]chosen two", "QQ音乐")];
      if (command === "music_apply_lyric") return song("[00:01.00]chosen one\n[00:02.00]chosen two", "QQ音乐");
      return null;
    });
    const media = track();
    const view = panel(media);
    await settle(200);
    expect(shell.callsOf("music_fetch_lyric")).toHaveLength(1);
    expect(view.container.textContent).toContain("正在获取歌词");

    // The player's search request opens the dialog while the chain waits.
    view.rerender(
      <LyricsPanel media={media} positionSeconds={1.5} onSeek={() => {}} searchRequest={1} fullVisible compactVisible={false} singleLine={false} />,
    );
    await settle(10);
    fireEvent.click(view.container.querySelector(".music-lyrics-candidate")!);
    await settle(10);
    expect(lineTexts(view.container)).toEqual(["chosen one", "chosen two"]);

    failFirst(failure);
    await settle();
    expect(lineTexts(view.container)).toEqual(["chosen one", "chosen two"]);
    expect(view.container.querySelector(".music-lyrics-line.is-active")?.textContent).toBe("chosen one");
    expect(view.container.textContent).not.toContain("歌词服务暂时不可用");
    expect(view.container.textContent).not.toContain("正在获取歌词");
    expect(view.container.querySelector(".music-lyrics-panel header")?.textContent).toContain("QQ音乐");
  });
});

describe("long and broken lyrics", () => {
  // Ten thousand lines take a DOM of their own a while to build: seconds
  // on a machine busy with a parallel build, well past Vitest's default.
  const LONG_RENDER_MS = 30_000;
  const clock = (seconds: number) =>
    `${String(Math.floor(seconds / 60)).padStart(2, "0")}:${String(seconds % 60).padStart(2, "0")}.00`;

  it("renders a lyric of 10,000 timed lines with its active line, in the full and the compact form", async () => {
    installFakeShell(() => null);
    const errors = vi.spyOn(console, "error");
    const lyric = Array.from({ length: 10_000 }, (_, n) => `[${clock(n)}]line ${n}`).join("\n");
    const media = track({ musicLyric: lyric, duration: 10_000 });
    const view = panel(media, { positionSeconds: 4321.5, compactVisible: true });
    await settle(200);
    const lines = view.container.querySelectorAll(".music-lyrics-line");
    expect(lines).toHaveLength(10_000);
    expect(view.container.querySelector(".music-lyrics-line.is-active")?.getAttribute("data-line-index")).toBe("4321");
    expect(view.container.querySelector(".music-compact-lyric.is-active")?.textContent).toBe("line 4321");

    // Playback moves on: the active line follows over the whole list.
    view.rerender(
      <LyricsPanel media={media} positionSeconds={9999.2} onSeek={() => {}} searchRequest={0} fullVisible compactVisible singleLine={false} />,
    );
    await settle(200);
    expect(view.container.querySelector(".music-lyrics-line.is-active")?.textContent).toBe("line 9999");
    expect(view.container.querySelectorAll(".music-lyrics-line.is-active")).toHaveLength(1);
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  }, LONG_RENDER_MS);

  it("renders 10,000 untimed lines and broken tags as plain lines", async () => {
    installFakeShell(() => null);
    const errors = vi.spyOn(console, "error");
    const broken = ["[ar:Artist A", "[00:xx.00]no time", "[99:99:99]odd", "[length: 3:00]"];
    const lyric = [...broken, ...Array.from({ length: 10_000 }, (_, n) => `plain ${n}`)].join("\n");
    const view = panel(track({ musicLyric: lyric }), { compactVisible: true });
    await settle(200);
    const plain = view.container.querySelectorAll(".music-lyrics-plain p");
    // The whole-line tag is left out; the broken ones show as they are.
    expect(plain).toHaveLength(10_003);
    expect([...plain].slice(0, 4).map((node) => node.textContent)).toEqual(["[ar:Artist A", "[00:xx.00]no time", "[99:99:99]odd", "plain 0"]);
    expect(plain[plain.length - 1]!.textContent).toBe("plain 9999");
    expect(view.container.querySelectorAll(".music-lyrics-line")).toHaveLength(0);
    expect(view.container.querySelectorAll(".music-compact-lyric.is-plain")).toHaveLength(5);
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  }, LONG_RENDER_MS);
});
