// What the parts of the playback engine share: the commands they send, the
// settings sent with them, the open generation that tells a stale answer
// from a current one, the engine's context each part is given what it needs
// of, and the facts of a medium.
import type { CloudVideoQualityList } from "../../cloud/cloud-commands";
import type { CoreVideoFrame } from "../../media/frame-display";
import type { MediaItem } from "../../media/media-model";
import type { MediaSource } from "../../media/media-source";
import type { CloudOpenArgs, CoreMediaInfo, CoreSubtitleEvent, PlaybackCoreStatus } from "../playback-core-commands";
import type { AudioProcessing } from "../player-settings";
import type { ViewState } from "./engine-view";

// The commands the engine sends; the session gives the wrappers of the
// playback core commands.
export interface EngineCommands {
  openMedia(path: string): Promise<PlaybackCoreStatus>;
  openCloudMedia(args: CloudOpenArgs): Promise<PlaybackCoreStatus>;
  openMusic(args: Omit<CloudOpenArgs, "qualityId">): Promise<PlaybackCoreStatus>;
  status(): Promise<PlaybackCoreStatus>;
  mediaInfo(): Promise<CoreMediaInfo>;
  subtitle(offsetSeconds: number): Promise<CoreSubtitleEvent | null>;
  play(): Promise<PlaybackCoreStatus>;
  pause(): Promise<PlaybackCoreStatus>;
  seek(position: number): Promise<PlaybackCoreStatus>;
  setRate(rate: number): Promise<PlaybackCoreStatus>;
  setVolume(volume: number): Promise<PlaybackCoreStatus>;
  setAudioProcessing(mode: string, enabled: boolean, bands: number[]): Promise<PlaybackCoreStatus>;
  loadExternalSubtitle(path: string): Promise<PlaybackCoreStatus>;
  videoQualities(pickCode: string, includeOrigin: boolean): Promise<CloudVideoQualityList>;
  thumbnail(position: number): Promise<CoreVideoFrame | null>;
  close(): Promise<unknown>;
}

export interface EngineSettings {
  rate: number;
  volume: number;
  muted: boolean;
  audio: AudioProcessing;
  subtitleOffset: number;
}

export const volumeToSend = (settings: EngineSettings): number => (settings.muted ? 0 : settings.volume);

// Thrown where an answer came for an older generation: nothing of it is
// shown.
export class Stale extends Error {}

// The open generation: every open and the engine's end raise it, and an
// operation begun under an older one stops at its next check.
export class OpenGeneration {
  current = 0;
  disposed = false;

  next(): number {
    this.current += 1;
    return this.current;
  }

  isCurrent(generation: number): boolean {
    return generation === this.current;
  }

  // Throws `Stale` for an older generation, and after the end.
  guard(generation: number): void {
    if (generation !== this.current || this.disposed) throw new Stale();
  }
}

export const isMusic = (media: MediaItem): boolean => media.kind === "音乐";

export const wait = (ms: number): Promise<void> => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Appends operations to one chain: each starts when the previous one has
// settled, and a failure does not break the chain.
export type Enqueue = <T>(operation: () => Promise<T>) => Promise<T>;

// What the engine gives its parts; each part's host picks what it needs.
export interface EngineContext {
  commands: EngineCommands;
  generation: OpenGeneration;
  view: ViewState;
  // The current medium (there is one whenever an operation of it runs),
  // and what it is, decided once at its open.
  media(): MediaItem | null;
  source(): MediaSource | null;
  settings(): EngineSettings;
  // The medium is meant to play.
  playIntent(): boolean;
  // A status the core answered becomes the shown one.
  applyStatus(status: PlaybackCoreStatus): void;
  enqueue: Enqueue;
  // No media information is asked for while held: an open, a reopen or a
  // switch runs.
  holdMediaInfo(hold: boolean): void;
}
