import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { CloudVideoQualityList } from "../cloud/cloud-commands";
import type { MediaItem } from "../media/media-model";
import type { CoreMediaInfo, PlaybackCoreState, PlaybackCoreStatus } from "./playback-core-commands";
import type { EngineCommands, EngineSettings } from "./engine/engine-base";
import { PlaybackEngine } from "./playback-engine";
import { loadState, speedBadge } from "./load-state";
import { DEFAULT_AUDIO_PROCESSING } from "./player-settings";

// A scripted core: a clock that runs while playing, seeks that land at
// once unless told otherwise, and per-command overrides.
class FakeCore implements EngineCommands {
  calls: { name: string; args?: unknown }[] = [];
  state: PlaybackCoreState = "idle";
  available = false;
  time = 0;
  duration = 600;
  firstVideoFrame = false;
  firstAudioFrame = false;
  lastError: string | null = null;
  seekPending = false;
  openFailure: unknown = null;
  seekDelayMs = 0;
  seekFailures: unknown[] = [];
  statusDelayMs = 0;
  readyAfterOpen: PlaybackCoreState = "ready";
  info: CoreMediaInfo = {
    chapters: [],
    audioTracks: [{ trackIndex: 1, title: null, language: "eng", codecName: "aac", selected: true, isDefault: true, channels: 2 }],
    subtitleTracks: [],
    audioSelectedIndex: 1,
    subtitleSelectedIndex: -1,
    videoWidth: 320,
    videoHeight: 240,
    videoFps: 25,
  };

  snapshot(): PlaybackCoreStatus {
    return {
      available: this.available,
      state: this.state,
      mediaPath: null,
      currentTime: this.time,
      duration: this.duration,
      rate: 1,
      bufferingPercent: 0,
      prepareStage: null,
      prepareProgress: 0,
      downloadSpeedBps: 0,
      bufferedUntil: 0,
      lastError: this.lastError,
      firstVideoFrame: this.firstVideoFrame,
      nativeVideoFrame: false,
      firstAudioFrame: this.firstAudioFrame,
      activeQuality: null,
      message: null,
      projection: { diagnostics: { seekRequestPending: this.seekPending }, capabilityMatrix: { canSeek: true } },
    };
  }

  private record(name: string, args?: unknown) {
    this.calls.push({ name, args });
  }

  names() {
    return this.calls.map((call) => call.name);
  }

  private opened(): PlaybackCoreStatus {
    if (this.openFailure) throw this.openFailure;
    this.available = true;
    this.state = this.readyAfterOpen;
    this.time = 0;
    this.lastError = null;
    return this.snapshot();
  }

  async openMedia(path: string) {
    this.record("openMedia", path);
    return this.opened();
  }
  async openCloudMedia(args: unknown) {
    this.record("openCloudMedia", args);
    return this.opened();
  }
  async openMusic(args: { startPosition: number }) {
    this.record("openMusic", args);
    const status = this.opened();
    this.time = args.startPosition;
    return { ...status, currentTime: this.time };
  }
  async status() {
    this.record("status");
    if (this.statusDelayMs) await new Promise((resolve) => setTimeout(resolve, this.statusDelayMs));
    return this.snapshot();
  }
  async mediaInfo() {
    this.record("mediaInfo");
    return this.info;
  }
  async subtitle() {
    this.record("subtitle");
    return null;
  }
  async play() {
    this.record("play");
    if (this.state === "completed") this.time = 0;
    this.state = "playing";
    this.firstVideoFrame = true;
    this.firstAudioFrame = true;
    return this.snapshot();
  }
  async pause() {
    this.record("pause");
    this.state = "paused";
    return this.snapshot();
  }
  async seek(position: number) {
    this.record("seek", position);
    if (this.seekDelayMs) await new Promise((resolve) => setTimeout(resolve, this.seekDelayMs));
    const failure = this.seekFailures.shift();
    if (failure) throw failure;
    this.time = position;
    return this.snapshot();
  }
  async setRate(rate: number) {
    this.record("setRate", rate);
    return this.snapshot();
  }
  async setVolume(volume: number) {
    this.record("setVolume", volume);
    return this.snapshot();
  }
  async setAudioProcessing(mode: string, enabled: boolean, bands: number[]) {
    this.record("setAudioProcessing", { mode, enabled, bands });
    return this.snapshot();
  }
  async loadExternalSubtitle(path: string) {
    this.record("loadExternalSubtitle", path);
    return this.snapshot();
  }
  async videoQualities(): Promise<CloudVideoQualityList> {
    this.record("videoQualities");
    return { qualities: [], defaultQualityId: "" };
  }
  async thumbnail(position: number) {
    this.record("thumbnail", position);
    return null;
  }
  async close() {
    this.record("close");
    return null;
  }
}

const settings: EngineSettings = { rate: 1, volume: 0.8, muted: false, audio: DEFAULT_AUDIO_PROCESSING, subtitleOffset: 0 };

function setup(core = new FakeCore()) {
  const reports: [number, number][] = [];
  const advances: number[] = [];
  const current = { ...settings };
  const engine = new PlaybackEngine(core, {
    settings: () => current,
    onChange: () => {},
    onPlayedReport: (position, duration) => {
      reports.push([position, duration]);
    },
    onAdvanceDue: () => {
      advances.push(Date.now());
    },
  });
  return { core, engine, reports, advances, current };
}

const local = (position = 0, extra: Partial<MediaItem> = {}): MediaItem => ({
  title: "片.mp4",
  kind: "视频",
  src: "asset://localhost/%2Fm%2F%E7%89%87.mp4",
  path: "/m/片.mp4",
  position,
  ...extra,
});
const cloudVideo = (position = 0): MediaItem => ({ title: "云.mkv", kind: "视频", src: "pqel-cloud://pc", cloudPickCode: "pc", position });
const cloudMusic = (position = 0): MediaItem => ({ title: "歌.flac", kind: "音乐", src: "pqel-cloud://pm", cloudPickCode: "pm", position });

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("opening", () => {
  it("opens, sends rate, volume and sound in that order, resumes and plays", async () => {
    const { core, engine } = setup();
    engine.open({ media: local(30), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(0);
    // The state after the seek is ready and the intent is set: play.
    expect(core.names()).toEqual(["openMedia", "setRate", "setVolume", "setAudioProcessing", "seek", "play"]);
    expect(core.calls[0]!.args).toBe("/m/片.mp4");
    expect(core.calls[2]!.args).toBe(0.8);
    expect(core.calls[4]!.args).toBe(30);
    expect(engine.view.position).toBe(30);
    expect(engine.view.playing).toBe(true);
  });

  it("starts a resume position of 0.2 s at 0 without a seek", async () => {
    const { core, engine } = setup();
    engine.open({ media: local(0.2), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(core.names()).toEqual(["openMedia", "setRate", "setVolume", "setAudioProcessing", "play"]);
  });

  it("plays a medium watched to its end again from 0, whether the record or the core knows the duration", async () => {
    for (const media of [local(60, { duration: 60 }), local(59), local(Number.NaN, { duration: 60 })]) {
      const { core, engine } = setup();
      core.duration = 60;
      engine.open({ media, nativeVideo: false, skip: null });
      await vi.advanceTimersByTimeAsync(0);
      expect(core.names()).toEqual(["openMedia", "setRate", "setVolume", "setAudioProcessing", "play"]);
      expect(engine.view.position).toBe(0);
      expect(engine.view.playing).toBe(true);
      // It plays on and is not taken for ended.
      await vi.advanceTimersByTimeAsync(1200);
      expect(core.state).toBe("playing");
      engine.dispose();
    }
  });

  it("waits for the duration of a window's record, which has none, and lets the poll play it from 0", async () => {
    const { core, engine } = setup();
    core.duration = 60;
    core.readyAfterOpen = "preparing";
    // The open answers before the core knows the duration.
    const open = core.openMedia.bind(core);
    core.openMedia = async (path: string) => ({ ...(await open(path)), duration: 0 });
    engine.open({ media: local(60), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(300);
    core.state = "ready";
    await vi.advanceTimersByTimeAsync(1500);
    expect(core.names()).not.toContain("seek");
    expect(core.names()).toContain("play");
    expect(core.state).toBe("playing");
    expect(engine.view.playing).toBe(true);
  });

  it("skips the intro of an episode that was watched to its end and starts again", async () => {
    const { core, engine } = setup();
    core.duration = 25 * 60;
    engine.open({ media: local(25 * 60 - 1), nativeVideo: false, skip: { introSeconds: 90, outroSeconds: 90 } });
    await vi.advanceTimersByTimeAsync(0);
    expect(core.calls.filter((call) => call.name === "seek").map((call) => call.args)).toEqual([90]);
  });

  it("starts cloud music resumed at its end from its beginning", async () => {
    const { core, engine } = setup();
    core.duration = 240;
    engine.open({ media: cloudMusic(239), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(core.calls.find((call) => call.name === "openMusic")!.args).toMatchObject({ startPosition: 239 });
    expect(core.calls.filter((call) => call.name === "seek").map((call) => call.args)).toEqual([0]);
    expect(engine.view.position).toBe(0);
  });

  it("opens a cloud video at 0, plays, waits for its first frame, then seeks to the resume position", async () => {
    const { core, engine } = setup();
    core.duration = 1200;
    engine.open({ media: cloudVideo(600), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(0);
    const open = core.calls.find((call) => call.name === "openCloudMedia")!;
    expect(open.args).toMatchObject({ pickCode: "pc", fileName: "云.mkv", refreshSource: false, startPosition: 0 });
    const order = core.names().filter((name) => ["play", "status", "seek"].includes(name));
    expect(order.slice(0, 3)).toEqual(["play", "status", "seek"]);
    expect(core.calls.find((call) => call.name === "seek")!.args).toBe(600);
  });

  it("passes a cloud music resume position to the open and never seeks it", async () => {
    const { core, engine } = setup();
    core.duration = 900;
    engine.open({ media: cloudMusic(600), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(1200);
    expect(core.calls.find((call) => call.name === "openMusic")!.args).toMatchObject({ startPosition: 600 });
    expect(core.names()).not.toContain("seek");
    expect(engine.view.position).toBeGreaterThanOrEqual(600);
  });

  it("starts an episode at the intro's end, and a short clip of the same series at 0", async () => {
    const episode = setup();
    episode.core.duration = 25 * 60;
    episode.engine.open({ media: local(0), nativeVideo: false, skip: { introSeconds: 90, outroSeconds: 90 } });
    await vi.advanceTimersByTimeAsync(0);
    expect(episode.core.calls.find((call) => call.name === "seek")!.args).toBe(90);
    expect(episode.engine.introWasSkipped).toBe(true);

    const clip = setup();
    clip.core.duration = 180;
    clip.engine.open({ media: local(0), nativeVideo: false, skip: { introSeconds: 90, outroSeconds: 90 } });
    await vi.advanceTimersByTimeAsync(2000);
    expect(clip.core.names()).not.toContain("seek");
  });

  it("drops the results of an open overtaken by a new medium, whose open waits for the old chain", async () => {
    const { core, engine } = setup();
    let release: () => void = () => {};
    const slow = new Promise<void>((resolve) => (release = resolve));
    const open = core.openMedia.bind(core);
    const started: string[] = [];
    core.openMedia = async (path: string) => {
      started.push(path);
      if (path === "/m/a.mp4") await slow;
      return open(path);
    };
    engine.open({ media: local(0, { path: "/m/a.mp4", title: "a" }), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(0);
    engine.open({ media: local(0, { path: "/m/b.mp4", title: "b" }), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(started).toEqual(["/m/a.mp4"]);
    release();
    await vi.advanceTimersByTimeAsync(0);
    const opens = core.calls.filter((call) => call.name === "openMedia").map((call) => call.args);
    expect(opens).toEqual(["/m/a.mp4", "/m/b.mp4"]);
    // The old open stopped at its generation check: no settings for it.
    expect(core.names().filter((name) => name === "setRate")).toHaveLength(1);
    expect(engine.openedMediaKey).toBe("/m/b.mp4");
  });

  it("shows an open failure with its text", async () => {
    const { core, engine } = setup();
    core.openFailure = { code: "playback_core_open_failed", message: "ZoziveDed Core 打开失败，错误码 -2" };
    engine.open({ media: local(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(engine.view.message).toBe("ZoziveDed Core 打开失败，错误码 -2");
  });

  it("ends the loading line and the speed badge of an address that failed to open", async () => {
    const { core, engine } = setup();
    const address: MediaItem = { title: "远程.mp4", kind: "视频", src: "http://127.0.0.1:9/远程.mp4" };
    const facts = () => ({ view: engine.view, playable: true, music: false, nativeVideo: false, network: true, canvasReady: false });
    core.openFailure = { code: "playback_core_open_failed", message: "无法连接到该地址" };
    engine.open({ media: address, nativeVideo: false, skip: null });
    expect(loadState(facts()).line).toBe("正在加载媒体");
    expect(speedBadge(engine.view)).toBe("测速中");
    await vi.advanceTimersByTimeAsync(0);
    // The core stays idle after the failure; the poll goes on reading it.
    core.available = true;
    await vi.advanceTimersByTimeAsync(2000);
    expect(engine.view.message).toBe("无法连接到该地址");
    expect(loadState(facts()).line).toBe("");
    expect(speedBadge(engine.view)).toBeNull();

    // An open that ends on an error state says nothing of speed either.
    const second = setup();
    second.core.readyAfterOpen = "error";
    second.core.lastError = "Connection refused";
    second.engine.open({ media: address, nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(second.engine.view.status?.state).toBe("error");
    expect(speedBadge(second.engine.view)).toBeNull();

    // A medium that opens measures its speed.
    const third = setup();
    third.engine.open({ media: address, nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(speedBadge(third.engine.view)).toBe("测速中");
  });

  it("gives a demonstration item its duration and sends nothing", async () => {
    const { core, engine } = setup();
    engine.open({ media: { title: "示例", kind: "音乐", src: "/assets/demo.mp3" }, nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(2000);
    expect(engine.view.duration).toBe(272);
    await engine.togglePlay();
    expect(engine.view.playing).toBe(true);
    expect(core.calls).toEqual([]);
  });
});

describe("the status poll", () => {
  it("polls every 500 ms, one at a time, and stops asking for media info once loaded", async () => {
    const { core, engine } = setup();
    engine.open({ media: local(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(0);
    core.calls = [];
    core.statusDelayMs = 1200;
    await vi.advanceTimersByTimeAsync(2000);
    // Ticks at 500, 1000, 1500 and 2000 ms, but the first is still running
    // until 1700 ms and only the tick at 2000 ms starts another.
    expect(core.names().filter((name) => name === "status")).toHaveLength(2);
    core.statusDelayMs = 0;
    await vi.advanceTimersByTimeAsync(3000);
    expect(core.names().filter((name) => name === "mediaInfo")).toHaveLength(1);
    expect(engine.view.mediaInfoLoaded).toBe(true);
    expect(core.names().filter((name) => name === "subtitle").length).toBeGreaterThan(2);
  });

  it("reports progress every 5 s while playing and at once after a pause", async () => {
    const { core, engine, reports } = setup();
    engine.open({ media: local(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(0);
    reports.length = 0;
    for (let i = 0; i < 24; i += 1) {
      core.time += 0.5;
      await vi.advanceTimersByTimeAsync(500);
    }
    expect(reports.length).toBeGreaterThanOrEqual(2);
    expect(reports.length).toBeLessThanOrEqual(3);
    const before = reports.length;
    await engine.togglePlay();
    core.time += 0.3;
    await vi.advanceTimersByTimeAsync(500);
    expect(reports.length).toBe(before + 1);
  });

  it("counts an end-of-stream error as the end: no message, and the next item is due", async () => {
    const { core, engine, advances } = setup();
    engine.open({ media: local(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(0);
    core.state = "error";
    core.time = 599;
    core.lastError = "ZoziveDed Core 读取失败 错误 -8";
    await vi.advanceTimersByTimeAsync(500);
    expect(engine.view.message).toBe("");
    expect(advances.length).toBe(1);
    // Before the end zone (600 − 1.2 s) the same text is an error.
    core.time = 598.7;
    await vi.advanceTimersByTimeAsync(500);
    expect(engine.view.message).toBe("ZoziveDed Core 读取失败 错误 -8");
  });

  it("takes no end of the previous medium for the end of the next one while it opens", async () => {
    const { core, engine, advances } = setup();
    engine.open({ media: local(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(0);
    core.state = "completed";
    core.time = 600;
    await vi.advanceTimersByTimeAsync(500);
    expect(advances.length).toBe(1);
    // The next item's open reaches the core late: until then the core still
    // reports the previous medium at its end.
    const open = core.openMedia.bind(core);
    core.openMedia = async (path: string) => {
      await new Promise((resolve) => setTimeout(resolve, 2000));
      return open(path);
    };
    engine.open({ media: local(0, { title: "下一集.mp4", path: "/m/下一集.mp4" }), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(1600);
    expect(advances.length).toBe(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(core.state).toBe("playing");
    expect(advances.length).toBe(1);
  });

  it("advances at the outro of a 40-minute episode", async () => {
    const { core, engine, advances } = setup();
    core.duration = 2400;
    engine.open({ media: local(100), nativeVideo: false, skip: { introSeconds: 90, outroSeconds: 90 } });
    await vi.advanceTimersByTimeAsync(600);
    core.time = 2309;
    await vi.advanceTimersByTimeAsync(500);
    expect(advances).toEqual([]);
    core.time = 2310;
    await vi.advanceTimersByTimeAsync(500);
    expect(advances.length).toBe(1);
  });
});

describe("seeking", () => {
  it("shows the target at once, holds it until the core lands, then follows the status", async () => {
    const { core, engine } = setup();
    engine.open({ media: local(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(600);
    core.seekDelayMs = 1500;
    core.seekPending = true;
    core.time = 3;
    engine.requestSeek(120, true);
    expect(engine.view.position).toBe(120);
    await vi.advanceTimersByTimeAsync(1000);
    expect(engine.view.position).toBe(120);
    core.seekPending = false;
    await vi.advanceTimersByTimeAsync(1000);
    // Landed at 120: the poll shows the core's position again.
    core.time = 121;
    await vi.advanceTimersByTimeAsync(500);
    expect(engine.view.position).toBe(121);
  });

  it("clamps a request to the duration and keeps only the newest waiting request", async () => {
    const { core, engine } = setup();
    engine.open({ media: local(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(600);
    core.calls = [];
    core.seekDelayMs = 300;
    engine.requestSeek(10, true);
    engine.requestSeek(20, true);
    engine.requestSeek(30, true);
    engine.requestSeek(9000, true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(core.calls.filter((call) => call.name === "seek").map((call) => call.args)).toEqual([10, 600]);
  });

  it("says nothing for a superseded seek and names any other failure", async () => {
    const { core, engine } = setup();
    engine.open({ media: local(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(600);
    core.seekFailures = [{ code: "playback_seek_superseded", message: "seek superseded by a newer request" }];
    engine.requestSeek(50, true);
    await vi.advanceTimersByTimeAsync(0);
    expect(engine.view.message).toBe("");
    core.seekFailures = [{ code: "playback_seek_failed", message: "ZoziveDed Core seek 未落地，终态 failed" }];
    engine.requestSeek(70, true);
    await vi.advanceTimersByTimeAsync(0);
    expect(engine.view.message).toBe("ZoziveDed Core seek 未落地，终态 failed，当前媒体继续从原位置播放");
    // A failed seek of a remote control (not committed) leaves no message.
    engine.showMessage("");
    core.seekFailures = [{ message: "定位失败" }];
    engine.requestSeek(80, false);
    await vi.advanceTimersByTimeAsync(0);
    expect(engine.view.message).toBe("");
  });

  it("draws a thumbnail after a paused seek of a local video and pauses again", async () => {
    const { core, engine } = setup();
    engine.open({ media: local(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(600);
    await engine.togglePlay();
    expect(engine.view.playing).toBe(false);
    core.calls = [];
    engine.requestSeek(42, true);
    await vi.advanceTimersByTimeAsync(0);
    expect(core.names()).toEqual(["seek", "thumbnail"]);
    expect(core.calls[1]!.args).toBe(42);
  });

  it("keeps a play asked for while a paused seek runs", async () => {
    const { core, engine } = setup();
    engine.open({ media: local(0, { title: "歌.mp3", kind: "音乐", path: "/m/歌.mp3" }), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(600);
    await engine.togglePlay();
    expect(core.state).toBe("paused");
    core.seekDelayMs = 300;
    engine.requestSeek(20, false);
    await vi.advanceTimersByTimeAsync(100);
    const played = engine.playWanted();
    await vi.advanceTimersByTimeAsync(400);
    await played;
    expect(core.state).toBe("playing");
    await vi.advanceTimersByTimeAsync(600);
    expect(core.state).toBe("playing");
    expect(engine.view.playing).toBe(true);
  });

  it("replays a completed medium before seeking", async () => {
    const { core, engine } = setup();
    engine.open({ media: local(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(600);
    core.state = "completed";
    core.time = 600;
    await vi.advanceTimersByTimeAsync(500);
    expect(engine.view.playing).toBe(false);
    core.calls = [];
    engine.requestSeek(12, true);
    await vi.advanceTimersByTimeAsync(0);
    expect(core.names().slice(0, 2)).toEqual(["play", "seek"]);
  });

  it("keeps the medium a seek replayed from its end meant to play: the next video opened plays", async () => {
    const { core, engine } = setup();
    engine.open({ media: local(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(600);
    core.state = "completed";
    core.time = 600;
    await vi.advanceTimersByTimeAsync(500);
    // Nothing followed it (the play list clears the intent at the end).
    engine.intent = false;
    engine.requestSeek(12, true);
    await vi.advanceTimersByTimeAsync(0);
    expect(core.state).toBe("playing");
    expect(engine.intent).toBe(true);
    core.calls = [];
    engine.open({ media: local(0, { title: "下一集.mp4", path: "/m/下一集.mp4" }), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(600);
    expect(core.names()).toContain("play");
    expect(core.state).toBe("playing");
    expect(engine.view.playing).toBe(true);
  });

  it("opens the next video paused when the one before was paused", async () => {
    const { core, engine } = setup();
    engine.open({ media: local(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(600);
    await engine.togglePlay();
    expect(core.state).toBe("paused");
    core.calls = [];
    engine.open({ media: local(0, { title: "下一集.mp4", path: "/m/下一集.mp4" }), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(1600);
    expect(core.names()).not.toContain("play");
    expect(engine.view.playing).toBe(false);
  });
});

describe("play and pause", () => {
  it("replays after the end and gives up when the core stays completed", async () => {
    const { core, engine } = setup();
    engine.open({ media: local(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(600);
    core.state = "completed";
    core.time = 600;
    await vi.advanceTimersByTimeAsync(500);
    await engine.togglePlay();
    expect(core.state).toBe("playing");
    expect(engine.view.playing).toBe(true);

    core.state = "completed";
    await vi.advanceTimersByTimeAsync(500);
    core.play = async () => {
      core.calls.push({ name: "play" });
      return core.snapshot();
    };
    const toggled = engine.togglePlay();
    await vi.advanceTimersByTimeAsync(5200);
    await toggled;
    expect(engine.view.message).toBe("完成态重播未能重新启动");
    expect(engine.view.playing).toBe(false);
  });

  it("keeps a pause when a poll asked before it answers after it", async () => {
    const { core, engine } = setup();
    engine.open({ media: local(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(600);
    expect(engine.view.playing).toBe(true);
    const status = core.status.bind(core);
    core.status = async () => {
      const before = core.snapshot();
      await new Promise((resolve) => setTimeout(resolve, 300));
      return before;
    };
    await vi.advanceTimersByTimeAsync(410);
    await engine.togglePlay();
    expect(engine.view.playing).toBe(false);
    await vi.advanceTimersByTimeAsync(300);
    expect(engine.view.playing).toBe(false);
    core.status = status;
    await vi.advanceTimersByTimeAsync(500);
    expect(engine.view.playing).toBe(false);
    expect(core.state).toBe("paused");
  });

  it("ignores a toggle while one runs and restores the intent on failure", async () => {
    const { core, engine } = setup();
    engine.open({ media: local(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(600);
    core.pause = async () => {
      core.calls.push({ name: "pause" });
      throw { code: "playback_core_session_unavailable", message: "播放会话尚未就绪，请等待媒体加载完成" };
    };
    const first = engine.togglePlay();
    const second = engine.togglePlay();
    await Promise.all([first, second]);
    expect(core.names().filter((name) => name === "pause")).toHaveLength(1);
    expect(engine.intent).toBe(true);
    expect(engine.view.message).toBe("播放会话尚未就绪，请等待媒体加载完成");
  });
});

describe("reopening in place", () => {
  it("brings a file back to its position and a cloud video through its open, keeping a pause", async () => {
    const { core, engine } = setup();
    engine.open({ media: local(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(600);
    core.time = 123.4;
    await vi.advanceTimersByTimeAsync(500);
    await engine.togglePlay();
    expect(core.state).toBe("paused");
    core.calls = [];
    await engine.reopenInPlace();
    expect(core.names()).toEqual(["openMedia", "setRate", "setVolume", "setAudioProcessing", "seek"]);
    expect(core.calls.find((call) => call.name === "seek")?.args).toBe(123.4);
    expect(engine.view.position).toBe(123.4);
    expect(engine.view.playing).toBe(false);

    const cloud = setup();
    cloud.engine.open({ media: cloudVideo(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(600);
    cloud.core.time = 50;
    await vi.advanceTimersByTimeAsync(500);
    cloud.core.calls = [];
    await cloud.engine.reopenInPlace();
    expect(cloud.core.calls[0]).toMatchObject({ name: "openCloudMedia", args: { refreshSource: false, startPosition: 50 } });
    expect(cloud.core.names()).not.toContain("seek");
    expect(cloud.core.names().at(-1)).toBe("play");
  });

  it("names a position that cannot be restored and keeps playing from the start", async () => {
    const { core, engine } = setup();
    engine.open({ media: local(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(600);
    core.time = 80;
    await vi.advanceTimersByTimeAsync(500);
    core.seekFailures = [{ code: "playback_seek_unsupported", message: "当前媒体不支持定位" }];
    await engine.reopenInPlace();
    expect(engine.view.message).toBe("当前媒体不支持定位，当前媒体继续从可用位置播放");
    expect(core.names().at(-1)).toBe("play");
  });
});

describe("recovery of cloud streams", () => {
  const sent = (core: FakeCore) =>
    core.names().filter((name) => !["status", "subtitle", "mediaInfo", "videoQualities"].includes(name));

  it("opens a cloud video again after a seek lost on the network, lands at the target and keeps a pause", async () => {
    const { core, engine } = setup();
    engine.open({ media: cloudVideo(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(600);
    core.calls = [];
    core.seekFailures = [{ code: "playback_network", message: "网络连接中断" }];
    engine.requestSeek(200, true);
    await vi.advanceTimersByTimeAsync(100);
    expect(sent(core)).toEqual(["seek", "openCloudMedia", "setRate", "setVolume", "setAudioProcessing", "play", "seek"]);
    expect(core.calls.find((call) => call.name === "openCloudMedia")!.args).toMatchObject({ refreshSource: true, startPosition: 0 });
    expect(core.calls.filter((call) => call.name === "seek").map((call) => call.args)).toEqual([200, 200]);
    expect(engine.view.message).toBe("");
    expect(engine.view.position).toBe(200);
    expect(engine.view.playing).toBe(true);

    await engine.togglePlay();
    expect(engine.view.playing).toBe(false);
    core.calls = [];
    core.seekFailures = [{ message: "请求超时" }];
    engine.requestSeek(300, true);
    await vi.advanceTimersByTimeAsync(100);
    expect(sent(core)).toEqual(["seek", "openCloudMedia", "setRate", "setVolume", "setAudioProcessing", "play", "seek", "pause"]);
    expect(engine.view.position).toBe(300);
    expect(engine.view.playing).toBe(false);
  });

  it("names the failure of a recovered seek and goes on from where the core is", async () => {
    const { core, engine } = setup();
    engine.open({ media: cloudVideo(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(600);
    core.seekFailures = [{ message: "网络连接中断" }, { code: "playback_network", message: "连接失败：对端已关闭" }];
    engine.requestSeek(200, true);
    await vi.advanceTimersByTimeAsync(100);
    expect(core.names().filter((name) => name === "openCloudMedia")).toHaveLength(2);
    expect(engine.view.message).toBe("连接失败：对端已关闭");
    expect(core.names()).not.toContain("pause");
    // A seek that fails on the network again recovers again.
    core.seekFailures = [{ message: "网络连接中断" }];
    engine.requestSeek(250, true);
    await vi.advanceTimersByTimeAsync(100);
    expect(core.names().filter((name) => name === "openCloudMedia")).toHaveLength(3);
    expect(engine.view.message).toBe("");
    expect(engine.view.position).toBe(250);
  });

  it("recovers at most three times in a row, and three more after 30 s of stable playback", async () => {
    const { core, engine } = setup();
    engine.open({ media: cloudVideo(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(600);
    const reopens = () => core.calls.filter((call) => call.name === "openCloudMedia").length - 1;
    const breakStream = async () => {
      core.state = "error";
      core.lastError = "Premature EOF while reading";
      core.time = 100;
      await vi.advanceTimersByTimeAsync(500);
      await vi.advanceTimersByTimeAsync(2000);
    };
    for (let i = 0; i < 3; i += 1) await breakStream();
    expect(reopens()).toBe(3);
    expect(core.calls.filter((call) => call.name === "openCloudMedia").at(-1)!.args).toMatchObject({ refreshSource: true });
    await breakStream();
    expect(reopens()).toBe(3);
    expect(engine.view.message).toBe("网络流中断，无法继续播放");

    // 30 s of stable playback allow three more.
    core.state = "playing";
    core.lastError = null;
    await vi.advanceTimersByTimeAsync(31_000);
    for (let i = 0; i < 3; i += 1) await breakStream();
    expect(reopens()).toBe(6);
  });

  it("leaves a local file's error on the message line without recovery", async () => {
    const { core, engine } = setup();
    engine.open({ media: local(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(600);
    core.state = "error";
    core.lastError = "network timeout";
    core.time = 10;
    await vi.advanceTimersByTimeAsync(2000);
    expect(core.names().filter((name) => name === "openMedia")).toHaveLength(1);
    expect(engine.view.message).toBe("网络流中断，无法继续播放");
  });
});

describe("setting synchronisation", () => {
  it("sends the last of quick changes once, after its delay, with the volume 0 while muted", async () => {
    const { core, engine, current } = setup();
    engine.open({ media: local(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(600);
    core.calls = [];
    for (const rate of [1.1, 1.2, 1.3]) {
      current.rate = rate;
      engine.syncSetting("rate");
      await vi.advanceTimersByTimeAsync(20);
    }
    current.muted = true;
    engine.syncSetting("volume");
    await vi.advanceTimersByTimeAsync(60);
    expect(core.calls.filter((call) => call.name !== "status" && call.name !== "subtitle")).toEqual([
      { name: "setRate", args: 1.3 },
      { name: "setVolume", args: 0 },
    ]);
  });
});

describe("cloud video qualities", () => {
  const list = (...ids: [string, number, boolean?][]): CloudVideoQualityList => ({
    qualities: ids.map(([id, height, isOrigin]) => ({ id, label: id, width: (height * 16) / 9, height, isOrigin: isOrigin ?? false })),
    defaultQualityId: ids[0]?.[0] ?? "",
  });

  it("asks for the origin file after the first frame, 0, 450 and 1200 ms apart, stopping at the list that holds it", async () => {
    const { core, engine } = setup();
    const answers = [list(["720", 720]), list(["720", 720]), list(["720", 720]), list(["720", 720], ["origin", 2160, true]), list(["1080", 1080])];
    const asked: boolean[] = [];
    const at: number[] = [];
    core.videoQualities = async (_pick?: string, includeOrigin?: boolean) => {
      asked.push(Boolean(includeOrigin));
      at.push(Date.now());
      return answers.shift()!;
    };
    engine.open({ media: cloudVideo(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(0);
    for (let i = 0; i < 20; i++) await engine.tick().then(() => vi.advanceTimersByTimeAsync(250));
    // One list without the origin at the open, then the three tries; the
    // third brought the origin, and no later first frame asks again.
    expect(asked).toEqual([false, true, true, true]);
    expect(at[2]! - at[1]!).toBeGreaterThanOrEqual(450);
    expect(at[3]! - at[2]!).toBeGreaterThanOrEqual(1200);
    expect(engine.view.qualities?.qualities.map((quality) => quality.id)).toEqual(["720", "origin"]);
    expect(engine.view.qualityId).toBe("720");
  });

  it("switches at the shown position with a fresh source for the origin, and keeps the new quality", async () => {
    const { core, engine } = setup();
    core.videoQualities = async () => list(["720", 720], ["1080", 1080], ["origin", 0, true]);
    engine.open({ media: cloudVideo(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(0);
    core.time = 42;
    await engine.tick();
    core.calls = [];
    await engine.switchQuality("origin");
    const open = core.calls.find((call) => call.name === "openCloudMedia")!;
    expect(open.args).toMatchObject({ qualityId: "origin", refreshSource: true, startPosition: 0 });
    expect(core.calls.filter((call) => call.name === "seek").map((call) => call.args)).toEqual([42]);
    expect(engine.view.qualityId).toBe("origin");
    expect(engine.view.switching).toBe(false);
    expect(engine.view.message).toBe("");
    core.calls = [];
    await engine.switchQuality("origin");
    expect(core.calls).toEqual([]);
  });

  it("retries an origin that fails once with a fresh source, then falls back to the previous quality", async () => {
    const { core, engine } = setup();
    core.videoQualities = async () => list(["720", 720], ["origin", 0, true]);
    engine.open({ media: cloudVideo(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(0);
    await engine.tick();
    expect(engine.view.qualityId).toBe("720");
    const open = core.openCloudMedia.bind(core);
    core.openCloudMedia = async (args: unknown) => {
      if ((args as { qualityId?: string }).qualityId === "origin") {
        core.calls.push({ name: "openCloudMedia", args });
        throw { code: "playback_core_open_failed", message: "网络连接超时" };
      }
      return open(args);
    };
    core.calls = [];
    await engine.switchQuality("origin");
    const opens = core.calls.filter((call) => call.name === "openCloudMedia").map((call) => call.args);
    expect(opens).toMatchObject([
      { qualityId: "origin", refreshSource: true },
      { qualityId: "origin", refreshSource: true },
      { qualityId: "720", refreshSource: false },
    ]);
    expect(engine.view.qualityId).toBe("720");
    expect(engine.view.message).toBe("网络连接超时，已自动恢复上一清晰度");
    expect(engine.view.switching).toBe(false);
  });

  it("does not retry a transcode failing with a text that is no network text, and names both failures when the way back fails", async () => {
    const { core, engine } = setup();
    core.videoQualities = async () => list(["720", 720], ["1080", 1080]);
    engine.open({ media: cloudVideo(0), nativeVideo: false, skip: null });
    await vi.advanceTimersByTimeAsync(0);
    await engine.tick();
    core.openFailure = { code: "cloud_video_quality_unavailable", message: "该清晰度不可用" };
    core.calls = [];
    await engine.switchQuality("1080");
    expect(core.calls.filter((call) => call.name === "openCloudMedia")).toHaveLength(2);
    expect(engine.view.qualityId).toBe("720");
    expect(engine.view.message).toBe("该清晰度不可用；该清晰度不可用");
  });
});
