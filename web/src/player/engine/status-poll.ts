// The status poll of the current medium: every 500 ms, one at a time, the
// core's status with the subtitle cue of a video and, until it is known,
// the media information. A status asked for before another was applied
// (a command's answer) is older than what is shown and is dropped; so is
// everything asked for under an older generation.
import type { CoreMediaInfo, PlaybackCoreStatus } from "../playback-core-commands";
import { isPlayableSource } from "../../media/media-source";
import { type EngineCommands, type EngineContext, isMusic } from "./engine-base";

export const POLL_INTERVAL_MS = 500;

export interface PollHost extends Pick<EngineContext, "generation" | "view" | "media" | "source" | "settings"> {
  commands: Pick<EngineCommands, "status" | "mediaInfo" | "subtitle">;
  // A polled status that is not older than the one shown.
  polled(status: PlaybackCoreStatus, generation: number): void;
  onMediaInfo?(info: CoreMediaInfo): void;
}

export class StatusPoll {
  private timer: ReturnType<typeof setInterval> | null = null;
  private busy = false;
  // Raised by every applied status.
  private epoch = 0;
  // No media information is asked for while an open, a reopen or a
  // switch runs; the answers of one asked for before a new medium are
  // dropped.
  private infoHold = false;
  private infoGeneration = 0;

  constructor(private readonly host: PollHost) {}

  start(): void {
    this.stop();
    this.timer = setInterval(() => void this.tick(), POLL_INTERVAL_MS);
  }

  stop(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  // A status was applied (a poll's or a command's answer).
  applied(): void {
    this.epoch += 1;
  }

  holdMediaInfo(hold: boolean): void {
    this.infoHold = hold;
  }

  // A new medium: its media information waits for its open.
  newMedium(): void {
    this.infoHold = true;
    this.infoGeneration += 1;
  }

  async tick(): Promise<void> {
    const { commands, generation: generations, view } = this.host;
    const media = this.host.media();
    const source = this.host.source();
    if (this.busy || !media || !source || !isPlayableSource(source)) return;
    this.busy = true;
    const generation = generations.current;
    const infoGeneration = this.infoGeneration;
    const epoch = this.epoch;
    try {
      const wantInfo = !view.view.mediaInfoLoaded && !this.infoHold;
      const video = !isMusic(media);
      const [status, info, cue] = await Promise.all([
        commands.status(),
        wantInfo ? commands.mediaInfo().catch(() => null) : Promise.resolve(null),
        video ? commands.subtitle(this.host.settings().subtitleOffset).catch(() => null) : Promise.resolve(null),
      ]);
      if (!generations.isCurrent(generation) || generations.disposed) return;
      if (epoch === this.epoch) this.host.polled(status, generation);
      if (video) view.patch({ cue: cue ?? null });
      if (info && infoGeneration === this.infoGeneration && !view.view.mediaInfoLoaded) {
        const meaningful = info.videoWidth > 0 || info.audioTracks?.length > 0 || info.subtitleTracks?.length > 0;
        if (meaningful) {
          view.patch({ mediaInfo: info, mediaInfoLoaded: true });
          this.host.onMediaInfo?.(info);
        }
      }
      view.redraw();
    } catch {
      // A failed tick is ignored.
    } finally {
      this.busy = false;
    }
  }
}
