import { beforeEach, describe, expect, it } from "vitest";

import type { MediaItem } from "../media/media-model";
import type { MusicLyricSong } from "../music/music-records";
import { LyricSearch, type LyricSearchHost } from "./lyric-search";
import { storedTimingOffset } from "./lyric-fetch";
import { FETCH_DELAY_MS, LYRIC_FILE_DIALOG, type LyricCommands, LyricsSession, lyricTrackOf } from "./lyrics-session";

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

// A promise a test settles by hand.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((done, fail) => {
    resolve = done;
    reject = fail;
  });
  return { promise, resolve, reject };
}

const flush = async () => {
  for (let n = 0; n < 10; n++) await Promise.resolve();
};

// Commands answered by the test: each call waits on its own promise.
function scripted() {
  const calls: { name: string; args: unknown[] }[] = [];
  const pending: { name: string; answer: ReturnType<typeof deferred<unknown>> }[] = [];
  const call =
    (name: string) =>
    (...args: unknown[]) => {
      calls.push({ name, args });
      const answer = deferred<unknown>();
      pending.push({ name, answer });
      return answer.promise as Promise<never>;
    };
  const commands: LyricCommands = {
    fetch: call("fetch"),
    importLyric: call("importLyric"),
    findCandidates: call("findCandidates"),
    apply: call("apply"),
    openDialog: call("openDialog"),
  };
  const take = (name: string) => {
    const index = pending.findIndex((entry) => entry.name === name);
    if (index < 0) throw new Error(`no pending ${name}`);
    return pending.splice(index, 1)[0]!.answer;
  };
  return {
    calls,
    commands,
    names: () => calls.map((entry) => entry.name),
    async answer(name: string, value: unknown) {
      take(name).resolve(value);
      await flush();
    },
    async fail(name: string, error: unknown) {
      take(name).reject(error);
      await flush();
    },
  };
}

function session(media: MediaItem, searchRequests = 0) {
  const shell = scripted();
  let props = media;
  const delayed: { run: () => void; ms: number; cancelled: boolean }[] = [];
  let changes = 0;
  const made = new LyricsSession(
    {
      track: () => lyricTrackOf(props),
      commands: shell.commands,
      wait: () => Promise.resolve(),
      later: (run, ms) => {
        const entry = { run, ms, cancelled: false };
        delayed.push(entry);
        return () => (entry.cancelled = true);
      },
      onChange: () => (changes += 1),
    },
    searchRequests,
  );
  return {
    session: made,
    shell,
    delayed,
    changes: () => changes,
    setMedia: (next: MediaItem) => (props = next),
    // Runs the delayed start of the chain.
    async start() {
      const entry = delayed.shift()!;
      expect(entry.ms).toBe(FETCH_DELAY_MS);
      if (!entry.cancelled) entry.run();
      await flush();
    },
  };
}

const failure = { code: "music_lyric_failed", message: "歌词服务暂时不可用" };

beforeEach(() => localStorage.clear());

describe("lyricTrackOf", () => {
  it.each([
    [{}, { fileId: "12", title: "Morning", artist: "Artist A", durationMs: 180000, identity: "12morningartist a" }],
    [{ duration: 0, musicArtist: undefined }, { fileId: "12", title: "Morning", artist: "", durationMs: null, identity: "12morning" }],
    [{ duration: 12.3456, musicFileId: undefined }, { fileId: undefined, title: "Morning", artist: "Artist A", durationMs: 12346, identity: "morningartist a" }],
  ] as [Partial<MediaItem>, Record<string, unknown>][])("%o", (fields, expected) => {
    expect(lyricTrackOf(track(fields))).toMatchObject(expected);
  });
});

describe("LyricsSession: the track's lyric", () => {
  it("shows a usable stored lyric without asking the services", () => {
    const { session: panel, shell, delayed } = session(track({ musicLyric: "[00:01.00]stored", musicLyricSource: "" }));
    expect(panel.trackChanged()).toBeUndefined();
    expect(panel.lyric).toMatchObject({ lyric: "[00:01.00]stored", source: "本地缓存", durationMs: 180000 });
    expect(panel.lines().timed).toEqual([{ timeMs: 1000, text: "stored" }]);
    expect(delayed).toHaveLength(0);
    expect(shell.calls).toHaveLength(0);
  });

  it("says so when the track has no music file id", () => {
    const { session: panel, delayed } = session(track({ musicFileId: undefined }));
    expect(panel.trackChanged()).toBeUndefined();
    expect(panel.status).toBe("当前曲目没有可用的音乐文件标识");
    expect(panel.loading).toBe(false);
    expect(delayed).toHaveLength(0);
  });

  it("starts the chain after the delay, with the duration on the first attempt only", async () => {
    const setup = session(track());
    const panel = setup.session;
    const cancel = setup.session.trackChanged();
    expect(typeof cancel).toBe("function");
    expect(panel.loading).toBe(true);
    expect(panel.status).toBe("正在获取歌词");
    expect(setup.shell.calls).toHaveLength(0);
    await setup.start();
    expect(setup.shell.calls[0]).toEqual({ name: "fetch", args: ["12", "Morning", "Artist A", 180000, false] });
    await setup.shell.fail("fetch", failure);
    expect(panel.status).toBe("正在重试获取歌词");
    expect(setup.shell.calls[1]).toEqual({ name: "fetch", args: ["12", "Morning", "Artist A", null, true] });
    await setup.shell.answer("fetch", song("first words"));
    expect(panel.lyric?.lyric).toBe("first words");
    expect(panel.status).toBe("");
    expect(panel.loading).toBe(false);
    expect(panel.lines()).toEqual({ timed: [], plain: ["first words"] });
  });

  it("a cancelled delay sends nothing", async () => {
    const setup = session(track());
    setup.session.trackChanged()!();
    await setup.start();
    expect(setup.shell.calls).toHaveLength(0);
  });

  // What the chain's end leaves, with and without a lyric shown before it.
  it.each([
    ["nothing found, nothing shown", false, null, "没有找到匹配歌词", null],
    ["failure, nothing shown", false, failure, "歌词服务暂时不可用", null],
    ["nothing found, a lyric shown", true, null, "", "old words"],
    ["failure, a lyric shown", true, failure, "", "old words"],
  ])("%s", async (_, shown, outcome, status, lyric) => {
    const setup = session(track());
    const panel = setup.session;
    panel.trackChanged();
    await setup.start();
    await setup.shell.answer("fetch", song("old words"));
    if (!shown) {
      // A new track word: the chain starts again with nothing shown.
      setup.setMedia(track({ title: "Evening.mp3" }));
      panel.trackChanged();
      await setup.start();
    } else {
      panel.rematch();
      await flush();
    }
    for (let attempt = 0; attempt < 4; attempt++) {
      if (outcome) await setup.shell.fail("fetch", outcome);
      else await setup.shell.answer("fetch", null);
    }
    expect(panel.status).toBe(status);
    expect(panel.lyric?.lyric ?? null).toBe(lyric);
    expect(panel.loading).toBe(false);
  });

  it("keeps a lyric already shown when the same track's props change", async () => {
    const setup = session(track());
    const panel = setup.session;
    panel.trackChanged();
    await setup.start();
    await setup.shell.answer("fetch", song("shown words"));
    expect(panel.trackChanged()).toBeUndefined();
    expect(panel.lyric?.lyric).toBe("shown words");
    expect(setup.delayed).toHaveLength(0);
  });

  it("another track empties the lyric and reads that track's offset", async () => {
    const setup = session(track());
    const panel = setup.session;
    panel.trackChanged();
    await setup.start();
    await setup.shell.answer("fetch", song("shown words"));
    panel.display.changeOffset(500);
    expect(panel.display.offset).toBe(500);
    setup.setMedia(track({ musicFileId: "13" }));
    panel.trackChanged();
    expect(panel.lyric).toBeNull();
    expect(panel.display.offset).toBe(0);
    expect(storedTimingOffset("12morningartist a")).toBe(500);
  });

  it("a candidate applied while the chain runs wins over the chain's late answer", async () => {
    const setup = session(track());
    const panel = setup.session;
    panel.trackChanged();
    await setup.start();
    panel.openSearch();
    await setup.shell.answer("findCandidates", [song("[00:01.00]chosen", "QQ音乐")]);
    void panel.search.apply(panel.search.candidates![0]!, 0);
    await setup.shell.answer("apply", song("[00:01.00]chosen", "QQ音乐"));
    expect(panel.lyric?.source).toBe("QQ音乐");
    expect(panel.search.open).toBe(false);
    await setup.shell.answer("fetch", song("late words"));
    expect(panel.lyric?.source).toBe("QQ音乐");
    expect(panel.loading).toBe(false);
    // No retry follows the dropped chain.
    expect(setup.shell.names().filter((name) => name === "fetch")).toHaveLength(1);
  });
});

describe("LyricsSession: import", () => {
  it("imports the chosen file with the track's words", async () => {
    const setup = session(track({ musicLyric: "[00:01.00]stored" }));
    const panel = setup.session;
    panel.trackChanged();
    void panel.importFile();
    expect(setup.shell.calls[0]).toEqual({ name: "openDialog", args: [LYRIC_FILE_DIALOG] });
    await setup.shell.answer("openDialog", ["/home/user/a.lrc"]);
    expect(panel.status).toBe("正在导入歌词…");
    expect(setup.shell.calls[1]).toEqual({ name: "importLyric", args: ["12", "/home/user/a.lrc", "Morning", "Artist A", 180000] });
    await setup.shell.answer("importLyric", song("[00:02.00]imported", "导入"));
    expect(panel.lyric?.source).toBe("导入");
    expect(panel.status).toBe("");
  });

  it.each([
    ["a dialog that fails", (shell: ReturnType<typeof scripted>) => shell.fail("openDialog", new Error("no dialog"))],
    ["a dialog closed without a file", (shell: ReturnType<typeof scripted>) => shell.answer("openDialog", null)],
  ])("%s imports nothing", async (_, close) => {
    const setup = session(track({ musicLyric: "[00:01.00]stored" }));
    setup.session.trackChanged();
    void setup.session.importFile();
    await close(setup.shell);
    expect(setup.shell.names()).toEqual(["openDialog"]);
    expect(setup.session.status).toBe("");
  });

  it("a failed import keeps the lyric and says why; a late one after a rematch is dropped", async () => {
    const setup = session(track({ musicLyric: "[00:01.00]stored" }));
    const panel = setup.session;
    panel.trackChanged();
    void panel.importFile();
    await setup.shell.answer("openDialog", "/a.lrc");
    await setup.shell.fail("importLyric", { code: "music_lyric_invalid", message: "歌词文件无法读取" });
    expect(panel.status).toBe("歌词文件无法读取");
    expect(panel.lyric?.lyric).toBe("[00:01.00]stored");

    void panel.importFile();
    await setup.shell.answer("openDialog", "/b.lrc");
    panel.rematch();
    await setup.shell.answer("importLyric", song("[00:02.00]late import", "导入"));
    expect(panel.lyric?.lyric).toBe("[00:01.00]stored");
  });

  it("a track without a file id imports nothing", async () => {
    const setup = session(track({ musicFileId: undefined }));
    await setup.session.importFile();
    expect(setup.shell.calls).toHaveLength(0);
  });
});

describe("LyricsSession: search requests and lines", () => {
  it.each([
    [0, [0, 0], 0],
    [0, [1], 1],
    [2, [2, 3, 3, 4], 2],
  ])("opened at %i, asked %o: %i searches", (first, counts, searches) => {
    const setup = session(track(), first);
    for (const count of counts) setup.session.searchRequested(count);
    expect(setup.shell.names().filter((name) => name === "findCandidates")).toHaveLength(searches);
  });

  it("a track without a file id opens no search", () => {
    const setup = session(track({ musicFileId: undefined }));
    setup.session.searchRequested(1);
    expect(setup.session.search.open).toBe(false);
  });

  it("parses a lyric once", () => {
    const setup = session(track({ musicLyric: "[00:01.00]one\n[00:02.00]two" }));
    setup.session.trackChanged();
    const first = setup.session.lines();
    expect(setup.session.lines()).toBe(first);
    expect(first.timed.map((line) => line.text)).toEqual(["one", "two"]);
    expect(first.plain).toEqual([]);
  });
});

describe("LyricDisplay", () => {
  it("clamps and stores the offset per track and the scale for all", () => {
    const setup = session(track());
    const display = setup.session.display;
    for (let n = 0; n < 30; n++) display.changeOffset(500);
    expect(display.offset).toBe(10_000);
    expect(storedTimingOffset("12morningartist a")).toBe(10_000);
    for (let n = 0; n < 30; n++) display.changeScale(-0.04);
    expect(display.scale).toBe(0.86);
    display.reset();
    expect(display.offset).toBe(0);
    expect(display.scale).toBe(1);
    expect(storedTimingOffset("12morningartist a")).toBe(0);
    expect(JSON.parse(localStorage.getItem("zoziveded.music-lyrics.preferences.v2")!)).toEqual({ fontScale: 1, timingOffsets: {} });
  });
});

describe("LyricSearch", () => {
  function search(fileId: string | undefined) {
    const shell = scripted();
    const applied: [MusicLyricSong, string][] = [];
    const host: LyricSearchHost = {
      find: shell.commands.findCandidates,
      apply: shell.commands.apply,
      track: () => ({ fileId, identity: "id-1" }),
      applied: (answer, identity) => applied.push([answer, identity]),
      onChange: () => {},
    };
    return { search: new LyricSearch(host), shell, applied };
  }

  it("searches the trimmed words, forced, without a duration", async () => {
    const { search: dialog, shell } = search("12");
    dialog.openFor("  Morning ", " Artist A ");
    expect(dialog.open).toBe(true);
    expect(dialog.searching).toBe(true);
    expect(dialog.searchingTyped).toBe(true);
    expect(shell.calls[0]).toEqual({ name: "findCandidates", args: ["Morning", "Artist A", null, true] });
    await shell.answer("findCandidates", [song("a")]);
    expect(dialog.searching).toBe(false);
    expect(dialog.candidates).toHaveLength(1);
    expect(dialog.error).toBe("");
  });

  it.each([
    ["an empty title", "  ", undefined, "请输入歌曲名称", 0],
    ["no candidates", "Morning", [], "没有找到匹配歌词", 1],
    ["a failure", "Morning", failure, "歌词服务暂时不可用", 1],
  ])("%s", async (_, title, outcome, error, calls) => {
    const { search: dialog, shell } = search("12");
    dialog.openFor(title, "");
    if (Array.isArray(outcome)) await shell.answer("findCandidates", outcome);
    else if (outcome) await shell.fail("findCandidates", outcome);
    expect(shell.calls).toHaveLength(calls);
    expect(dialog.error).toBe(error);
    expect(dialog.searching).toBe(false);
  });

  it.each([
    ["a newer search", (dialog: LyricSearch) => void dialog.run("Evening", "")],
    ["typing", (dialog: LyricSearch) => dialog.edit({ title: "Mornin" })],
    ["closing", (dialog: LyricSearch) => dialog.close()],
    ["a track that needs its lyric fetched", (dialog: LyricSearch) => dialog.reset()],
    ["the panel going", (dialog: LyricSearch) => dialog.dispose()],
  ])("%s drops the running search's late answer", async (_, interrupt) => {
    const { search: dialog, shell } = search("12");
    dialog.openFor("Morning", "");
    interrupt(dialog);
    await shell.answer("findCandidates", [song("late")]);
    expect(dialog.candidates).toBeNull();
  });

  it("applies a candidate for the track of the click, closing on success and keeping the failure", async () => {
    const { search: dialog, shell, applied } = search("12");
    dialog.openFor("Morning", "");
    await shell.answer("findCandidates", [song("a"), song("b", "QQ音乐")]);
    void dialog.apply(dialog.candidates![1]!, 1);
    expect(dialog.applying).toBe(1);
    expect(shell.calls[1]).toEqual({ name: "apply", args: ["12", song("b", "QQ音乐")] });
    await shell.fail("apply", { code: "music_track_missing", message: "曲目已不在音乐库中" });
    expect(dialog.open).toBe(true);
    expect(dialog.applying).toBeNull();
    expect(dialog.error).toBe("曲目已不在音乐库中");
    expect(applied).toEqual([]);

    void dialog.apply(dialog.candidates![0]!, 0);
    expect(dialog.error).toBe("");
    await shell.answer("apply", song("stored a"));
    expect(applied).toEqual([[song("stored a"), "id-1"]]);
    expect(dialog.open).toBe(false);
    expect(dialog.applying).toBeNull();
  });

  it("a track without a file id applies nothing", async () => {
    const { search: dialog, shell } = search(undefined);
    await dialog.apply(song("a"), 0);
    expect(shell.calls).toHaveLength(0);
  });
});
