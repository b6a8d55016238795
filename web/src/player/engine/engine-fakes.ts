// What the engine parts' tests share: a core status with the fields a
// test names, and a context whose operation chain runs each operation at
// once.
import { vi } from "vitest";

import type { MediaItem } from "../../media/media-model";
import { mediaSource } from "../../media/media-source";
import type { PlaybackCoreStatus } from "../playback-core-commands";
import { DEFAULT_AUDIO_PROCESSING } from "../player-settings";
import { type EngineCommands, type EngineContext, OpenGeneration } from "./engine-base";
import { ViewState } from "./engine-view";

export function coreStatus(fields: Partial<PlaybackCoreStatus> = {}, seekPending = false): PlaybackCoreStatus {
  return {
    available: true,
    state: "playing",
    mediaPath: null,
    currentTime: 0,
    duration: 600,
    rate: 1,
    bufferingPercent: 0,
    prepareStage: null,
    prepareProgress: 0,
    downloadSpeedBps: 0,
    bufferedUntil: 0,
    lastError: null,
    firstVideoFrame: true,
    nativeVideoFrame: false,
    firstAudioFrame: true,
    activeQuality: null,
    message: null,
    projection: { diagnostics: { seekRequestPending: seekPending } },
    ...fields,
  };
}

export const LOCAL_VIDEO: MediaItem = { title: "片.mp4", kind: "视频", src: "asset://localhost/m.mp4", path: "/m/片.mp4" };
export const CLOUD_VIDEO: MediaItem = { title: "云.mkv", kind: "视频", src: "pqel-cloud://pc", cloudPickCode: "pc" };

export function fakeContext(media: MediaItem, commands: Partial<EngineCommands> = {}) {
  const applied: PlaybackCoreStatus[] = [];
  const view = new ViewState(() => {});
  const context: EngineContext & { applied: PlaybackCoreStatus[] } = {
    commands: commands as EngineCommands,
    generation: new OpenGeneration(),
    view,
    media: () => media,
    source: () => mediaSource(media),
    settings: () => ({ rate: 1, volume: 1, muted: false, audio: DEFAULT_AUDIO_PROCESSING, subtitleOffset: 0 }),
    playIntent: () => true,
    applyStatus: (status) => {
      applied.push(status);
      view.patch({ status });
    },
    enqueue: (operation) => operation(),
    holdMediaInfo: vi.fn(),
    applied,
  };
  return context;
}
