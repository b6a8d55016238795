// The seeks of the current medium, one at a time: only the newest waiting
// request is kept, a committed one (the timeline, the seek keys) shows its
// target at once and holds it until the core has landed there, and a
// paused seek shows its picture. A seek lost on a cloud stream's network
// is handed to the recovery.
import type { CoreVideoFrame } from "../../media/frame-display";
import { errorMessage } from "../../shell/transport";
import type { PlaybackCoreStatus } from "../playback-core-commands";
import { isRecoveryNetworkText, isSupersededText } from "../text-patterns";
import { isEnded, statusDiagnostics } from "./core-status";
import { isNetworkSource, isPlayableSource } from "../../media/media-source";
import { type EngineCommands, type EngineContext, Stale, isMusic, wait } from "./engine-base";

export const LANDING_DEADLINE_NETWORK_MS = 20_000;
export const LANDING_DEADLINE_LOCAL_MS = 12_000;
export const LANDING_TOLERANCE_S = 2.5;

export interface SeekHost extends Pick<EngineContext, "generation" | "view" | "media" | "source" | "playIntent" | "applyStatus"> {
  commands: Pick<EngineCommands, "seek" | "thumbnail" | "play" | "pause" | "status">;
  nativeVideo(): boolean;
  replay(generation: number): Promise<PlaybackCoreStatus>;
  onThumbnail?(frame: CoreVideoFrame): void;
  // A seek of a cloud medium failed on the network: the medium is to be
  // opened again at `target`.
  lost(generation: number, target: number, text: string): void;
}

interface PendingSeek {
  target: number;
  deadline: number;
}

export class SeekQueue {
  private pending: PendingSeek | null = null;
  private hold = false;
  private scrubbing = false;
  private nextSeek: { target: number; fromUser: boolean } | null = null;
  private running = false;

  constructor(private readonly host: SeekHost) {}

  get busy(): boolean {
    return this.running;
  }

  get isScrubbing(): boolean {
    return this.scrubbing;
  }

  // A new medium: nothing waits any more.
  forget(): void {
    this.pending = null;
    this.hold = false;
    this.nextSeek = null;
  }

  // The target was reached another way (a recovery landed there).
  settle(): void {
    this.pending = null;
    this.hold = false;
  }

  // The user holds the timeline: the shown position follows the pointer.
  setScrubbing(scrubbing: boolean, position?: number): void {
    this.scrubbing = scrubbing;
    if (position !== undefined) this.host.view.changed({ position });
  }

  // A seek request; `commit` for the timeline and the seek keys, which show
  // the target at once and wait for the landing.
  request(position: number, commit: boolean): void {
    const { view } = this.host;
    const source = this.host.source();
    if (!source || !isPlayableSource(source)) {
      if (commit) view.changed({ position: Math.max(0, Math.min(position, view.view.duration || position)) });
      return;
    }
    const duration = view.view.duration;
    const target = Math.max(0, duration > 0 ? Math.min(position, duration) : position);
    if (commit) {
      this.pending = {
        target,
        deadline: Date.now() + (isNetworkSource(source) ? LANDING_DEADLINE_NETWORK_MS : LANDING_DEADLINE_LOCAL_MS),
      };
      this.hold = true;
      view.changed({ position: target });
    }
    this.nextSeek = { target, fromUser: commit };
    if (!this.running) void this.runSeeks();
  }

  // The position a polled status shows: the core's, except while the user
  // scrubs (the pointer's) or a committed seek waits to land (its target).
  // It has landed near its target with no seek pending in the core, on an
  // error, or past its deadline once no seek runs.
  shownPosition(status: PlaybackCoreStatus, now: number, shown: number): number {
    if (this.scrubbing) return shown;
    if (!this.pending) return this.hold ? shown : status.currentTime;
    const corePending = statusDiagnostics(status).seekRequestPending;
    const landed =
      (!corePending && Math.abs(status.currentTime - this.pending.target) <= LANDING_TOLERANCE_S) ||
      status.state === "error" ||
      (now > this.pending.deadline && !this.running && !corePending);
    if (!landed) return shown;
    this.settle();
    return status.currentTime;
  }

  private async runSeeks(): Promise<void> {
    this.running = true;
    try {
      while (this.nextSeek) {
        const { target } = this.nextSeek;
        this.nextSeek = null;
        await this.runSeek(target);
      }
    } finally {
      this.running = false;
    }
  }

  private async runSeek(target: number): Promise<void> {
    const { commands, generation: generations, view } = this.host;
    const generation = generations.current;
    const media = this.host.media()!;
    const atEnd = isEnded(view.view.status);
    const wasPlaying = view.view.playing || atEnd;
    try {
      if (atEnd) await this.host.replay(generation);
      generations.guard(generation);
      let status = await commands.seek(target);
      generations.guard(generation);
      if (!wasPlaying && !isMusic(media) && this.host.source()?.type === "local") {
        if (!this.host.nativeVideo()) {
          const frame = await commands.thumbnail(target).catch(() => null);
          generations.guard(generation);
          if (frame) this.host.onThumbnail?.(frame);
        } else {
          status = await this.nudgeNativePicture(generation, target, status);
        }
      }
      // A play asked for while the seek ran (the main window's bar, say)
      // stands; only a seek that started the medium by itself pauses it.
      if (!wasPlaying && !this.host.playIntent() && status.state === "playing") {
        status = await commands.pause();
        generations.guard(generation);
      }
      this.host.applyStatus(status);
      view.changed({
        duration: status.duration > 0 ? status.duration : view.view.duration,
        message: status.state === "error" ? view.view.message : "",
      });
    } catch (error) {
      if (error instanceof Stale || !generations.isCurrent(generation)) return;
      if (this.pending?.target !== target) return;
      const text = errorMessage(error, "定位视频失败");
      if (isSupersededText(text)) {
        // A newer request took over: nothing to tell.
      } else if (this.host.source()?.type === "cloud" && isRecoveryNetworkText(text)) {
        this.host.lost(generation, target, text);
      } else {
        view.changed({ message: `${text}，当前媒体继续从原位置播放` });
      }
      this.settle();
    }
  }

  // With native video a paused seek shows its picture by playing briefly.
  private async nudgeNativePicture(generation: number, target: number, status: PlaybackCoreStatus): Promise<PlaybackCoreStatus> {
    const { commands, generation: generations } = this.host;
    let current = status;
    const started = current.state !== "playing";
    if (started) current = await commands.play();
    generations.guard(generation);
    const begin = Date.now();
    while (Date.now() - begin < 1200) {
      await wait(60);
      generations.guard(generation);
      current = await commands.status();
      generations.guard(generation);
      const moving = current.state === "playing" || current.state === "buffering";
      if (Date.now() - begin >= 120 && moving && Math.abs(current.currentTime - target) <= 1.5) break;
    }
    if (started) current = await commands.pause();
    generations.guard(generation);
    return current;
  }
}
