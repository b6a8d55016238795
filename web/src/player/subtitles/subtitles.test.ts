import { afterEach, describe, expect, it } from "vitest";

import type { MediaItem } from "../../media/media-model";
import { type FakeShell, installFakeShell } from "../../shell/fake-shell";
import type { CoreMediaInfo, CoreTrack } from "../playback-core-commands";
import type { EngineView } from "../engine/engine-view";
import { EXTERNAL_STREAM_INDEX, Subtitles, type SubtitlesHost, confirmationPause } from "./subtitles";

const track = (trackIndex: number, extra: Partial<CoreTrack> = {}): CoreTrack => ({
  trackIndex,
  title: `轨道 ${trackIndex}`,
  language: null,
  codecName: "subrip",
  selected: false,
  isDefault: false,
  streamIndex: trackIndex + 2,
  ...extra,
});

const info = (tracks: CoreTrack[], selected = -1): CoreMediaInfo => ({
  chapters: [],
  audioTracks: [],
  subtitleTracks: tracks,
  audioSelectedIndex: 0,
  subtitleSelectedIndex: selected,
  videoWidth: 320,
  videoHeight: 240,
  videoFps: 25,
});

const media: MediaItem = { title: "影片.mkv", src: "file:///v/影片.mkv", kind: "视频", poster: "", source: "本地文件", path: "/v/影片.mkv" } as MediaItem;

interface Rig {
  subtitles: Subtitles;
  shell: FakeShell;
  pauses: number[];
  messages: string[];
  notices: string[];
  seeks: number[];
  view: EngineView;
}

// A Subtitles over a fake shell whose media info is `infos()` each time.
function rig(infos: () => CoreMediaInfo, position = 0, item: MediaItem = media, prepared: () => unknown = () => []): Rig {
  const pauses: number[] = [];
  const messages: string[] = [];
  const notices: string[] = [];
  const seeks: number[] = [];
  const view = { position, duration: 900, playing: true, mediaInfo: null, status: { projection: {} } } as unknown as EngineView;
  const shell = installFakeShell((command) => {
    if (command === "get_playback_core_media_info") return infos();
    if (command === "select_playback_core_subtitle_track") return { currentTime: position };
    if (command === "load_playback_core_external_subtitle") return { currentTime: position };
    if (command === "get_ai_subtitle_capability") return { available: true, message: "AI 字幕组件已就绪" };
    if (command === "load_ai_subtitle_cache") return null;
    if (command === "prepare_qel_matching_subtitles") return prepared();
    return null;
  });
  const host: SubtitlesHost = {
    engine: () => ({
      enqueue: <T>(operation: () => Promise<T>) => operation(),
      setExternalSubtitle: () => {},
      storeMediaInfo: (stored: CoreMediaInfo) => {
        view.mediaInfo = stored;
      },
      view,
      seekWithRetry: async (at: number) => {
        seeks.push(at);
        return { currentTime: at } as never;
      },
    }),
    media: () => item,
    playable: () => true,
    offset: () => 0,
    chooseFile: async () => "/subs/a.srt",
    message: (text) => messages.push(text),
    notify: (title) => notices.push(title),
    closePanels: () => {},
    onChange: () => {},
    sleep: async (ms) => {
      pauses.push(ms);
    },
  };
  return { subtitles: new Subtitles(host), shell, pauses, messages, notices, seeks, view };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the player's subtitles", () => {
  let current: Rig | null = null;
  afterEach(() => current?.subtitles.dispose());

  it("confirms a track with the core in at most six polls, pausing 60 ms plus 40 ms more each time", async () => {
    expect([0, 1, 2, 3, 4, 5].map(confirmationPause)).toEqual([60, 100, 140, 180, 220, 260]);
    current = rig(() => info([track(0), track(1)]));
    await expect(current.subtitles.confirm(false, 1)).rejects.toThrow("ZoziveDed Core 未确认所选字幕轨道已启用");
    expect(current.pauses).toEqual([60, 100, 140, 180, 220, 260]);
    expect(current.shell.callsOf("get_playback_core_media_info")).toHaveLength(6);

    let polls = 0;
    current = rig(() => (++polls < 3 ? info([track(0), track(1)]) : info([track(0), track(1, { selected: true })])));
    expect((await current.subtitles.confirm(false, 1))?.trackIndex).toBe(1);
    expect(current.pauses).toEqual([60, 100]);

    // An external file is confirmed by its stream index far below zero.
    current = rig(() => info([track(0), track(7, { streamIndex: EXTERNAL_STREAM_INDEX - 1 })], 7));
    expect((await current.subtitles.confirm(true, null))?.trackIndex).toBe(7);
    current = rig(() => info([track(0, { selected: true })]));
    await expect(current.subtitles.confirm(true, null)).rejects.toThrow("ZoziveDed Core 未确认外挂字幕已启用");
  });

  it("re-seeks to the position after a track change so its cue shows at once", async () => {
    let selected = 0;
    current = rig(() => info([track(0, { selected: selected === 0 }), track(1, { selected: selected === 1 })]), 720);
    const original = current.subtitles;
    selected = 1;
    original.select(track(1), "2. 轨道 1 · 文本字幕");
    for (let i = 0; i < 10 && current.seeks.length === 0; i += 1) await settle();
    expect(current.shell.callsOf("select_playback_core_subtitle_track")[0].args).toEqual({ index: 1 });
    expect(current.seeks).toEqual([720]);
    expect(original.controls().label).toBe("2. 轨道 1 · 文本字幕");
    expect(original.controls().selectedIndex).toBe(1);

    // Near the start there is nothing to refresh.
    current.subtitles.dispose();
    current = rig(() => info([track(0, { selected: true })]), 0.2);
    current.subtitles.select(track(0), "1. 轨道 0 · 文本字幕");
    for (let i = 0; i < 10; i += 1) await settle();
    expect(current.seeks).toEqual([]);
  });

  it("turns subtitles off and on again with the same embedded track", async () => {
    let selected = 1;
    current = rig(() => info([track(0, { selected: selected === 0 }), track(1, { selected: selected === 1 })]));
    current.view.mediaInfo = info([track(0), track(1, { selected: true })]);
    current.subtitles.mediaInfo(current.view.mediaInfo);
    current.subtitles.toggleDisplay();
    for (let i = 0; i < 5; i += 1) await settle();
    selected = -1;
    expect(current.subtitles.controls().label).toBe("关闭字幕");
    expect(current.shell.callsOf("select_playback_core_subtitle_track").map((call) => call.args.index)).toEqual([-1]);
    selected = 1;
    current.subtitles.toggleDisplay();
    for (let i = 0; i < 10; i += 1) await settle();
    expect(current.shell.callsOf("select_playback_core_subtitle_track").map((call) => call.args.index)).toEqual([-1, 1]);
    expect(current.subtitles.controls().label).toBe("2. 轨道 1 · 文本字幕");
    expect(current.subtitles.shown).toBe(true);
  });

  it("draws a bitmap cue only with its picture and a video size, and the AI cue in the AI tab", () => {
    current = rig(() => info([]));
    const cue = { startPts: 0, endPts: 1, text: null, bitmapDataUrl: "data:image/png;base64,AA==", bitmapX: 10, bitmapY: 200, bitmapWidth: 300, bitmapHeight: 40, videoWidth: 1920, videoHeight: 1080 };
    expect(current.subtitles.bitmapCue(cue)).toEqual({ url: cue.bitmapDataUrl, x: 10, y: 200, width: 300, height: 40, videoWidth: 1920, videoHeight: 1080 });
    expect(current.subtitles.bitmapCue({ ...cue, videoWidth: 0 })).toBeNull();
    expect(current.subtitles.bitmapCue({ ...cue, bitmapDataUrl: "" })).toBeNull();
    expect(current.subtitles.cueLines({ startPts: 0, endPts: 1, text: "一\n\n二" })).toEqual(["一", "二"]);
    current.subtitles.toggleShown();
    expect(current.subtitles.bitmapCue(cue)).toBeNull();
    expect(current.subtitles.cueLines({ startPts: 0, endPts: 1, text: "一" })).toEqual([]);
  });

  it("loads a cloud video's same-name subtitle after its first frame, once per key", async () => {
    const cloud = { ...media, path: undefined, cloudPickCode: "pick-1", cloudParentId: "folder-9", cloudFileName: "剧集.S01E01.mkv" } as MediaItem;
    const entries = [
      { id: "s1", label: "剧集.S01E01.chs.srt", language: "简体中文", format: "SRT", path: "/cache/s1.srt" },
      { id: "s2", label: "剧集.S01E01.eng.srt", language: "English", format: "SRT", path: "/cache/s2.srt" },
    ];
    let failing = false;
    current = rig(() => info([track(0), track(5, { selected: true, streamIndex: EXTERNAL_STREAM_INDEX - 5 })]), 3, cloud, () => {
      if (failing) throw new Error("");
      return entries;
    });
    expect(current.subtitles.controls().sources).toEqual(["内嵌", "云端", "本地", "搜索", "AI字幕"]);
    current.subtitles.tick();
    expect(current.shell.callsOf("prepare_qel_matching_subtitles")).toHaveLength(0);
    current.view.status = { firstVideoFrame: true, projection: {} } as never;
    current.subtitles.tick();
    current.subtitles.tick();
    for (let i = 0; i < 10; i += 1) await settle();
    expect(current.shell.callsOf("prepare_qel_matching_subtitles").map((call) => call.args)).toEqual([
      { pickCode: "pick-1", parentId: "folder-9", videoFileName: "剧集.S01E01.mkv" },
    ]);
    expect(current.shell.callsOf("load_playback_core_external_subtitle").map((call) => call.args.path)).toEqual(["/cache/s1.srt"]);
    expect(current.subtitles.source).toBe("云端");
    expect(current.subtitles.controls().label).toBe("剧集.S01E01.chs.srt");

    // "重新读取" asks again; a failure empties the list with its text.
    failing = true;
    current.subtitles.reloadCloud();
    for (let i = 0; i < 10; i += 1) await settle();
    expect(current.shell.callsOf("prepare_qel_matching_subtitles")).toHaveLength(2);
    expect(current.subtitles.cloud).toMatchObject({ entries: [], loading: false, error: "读取同名云端字幕失败", reload: 1 });

    // A local video has no cloud tab.
    current.subtitles.dispose();
    current = rig(() => info([]));
    expect(current.subtitles.controls().sources).toEqual(["内嵌", "本地", "搜索", "AI字幕"]);
  });
});
