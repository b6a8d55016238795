// The recovery of a broken cloud stream: the medium is opened again with a
// fresh source at the position it showed, at most three times in a row;
// 30 s of stable playback allow three more. A seek lost on the network is
// recovered the same way at its target.
import { errorMessage } from "../../shell/transport";
import type { PlaybackCoreStatus } from "../playback-core-commands";
import { isEndOfStreamError, isRecoveryNetworkText, statusErrorText } from "../text-patterns";
import type { CoreOpening } from "./core-opening";
import { type EngineContext, Stale, isMusic, wait } from "./engine-base";

export const STABLE_RESET_MS = 30_000;
export const MAX_RECOVERY_ATTEMPTS = 3;

export interface RecoveryHost
  extends Pick<EngineContext, "generation" | "view" | "media" | "source" | "playIntent" | "enqueue" | "applyStatus" | "holdMediaInfo"> {
  opening: CoreOpening;
  // The seek waiting to land was recovered at its target.
  seekSettled(): void;
}

export class StreamRecovery {
  private attempts = 0;
  private stableSince: number | null = null;

  constructor(private readonly host: RecoveryHost) {}

  // A new medium starts with all its attempts.
  reset(): void {
    this.attempts = 0;
    this.stableSince = null;
  }

  // Another recovery may run.
  get allowed(): boolean {
    return this.attempts < MAX_RECOVERY_ATTEMPTS;
  }

  // What a polled error does: a network break of a cloud stream recovers
  // while no recovery runs and attempts are left; else its message shows
  // (none for the end of the stream).
  polledError(status: PlaybackCoreStatus): "recover" | { message: string } {
    if (isEndOfStreamError(status)) return { message: "" };
    const text = statusErrorText(status) || "ZoziveDed Core 播放失败";
    const networkLike = isRecoveryNetworkText(text);
    const cloud = this.host.source()?.type === "cloud";
    if (cloud && !this.host.view.view.recovering && this.allowed && networkLike) return "recover";
    return { message: networkLike ? "网络流中断，无法继续播放" : text };
  }

  // Counts stable playback from a polled status.
  observe(status: PlaybackCoreStatus, now: number): void {
    if (status.state === "playing" && (status.firstVideoFrame || status.firstAudioFrame)) {
      this.stableSince ??= now;
      if (now - this.stableSince >= STABLE_RESET_MS) this.attempts = 0;
    }
    if (status.state === "buffering" || status.state === "error") this.stableSince = null;
  }

  // The stream broke while playing: opened again where it was.
  recover(generation: number): void {
    const { generation: generations, opening, view } = this.host;
    this.attempts += 1;
    const attempts = this.attempts;
    this.stableSince = null;
    this.host.holdMediaInfo(true);
    const intent = this.host.playIntent();
    const position = Math.max(view.view.position, view.view.status?.currentTime ?? 0);
    const quality = view.view.qualityId ?? undefined;
    view.changed({ recovering: true, message: "网络流中断，正在重新连接…" });
    void this.host.enqueue(async () => {
      let message = "";
      try {
        await wait(attempts * 250);
        generations.guard(generation);
        const music = isMusic(this.host.media()!);
        let status = await opening.reopen(generation, () => opening.command(true, music ? position : 0, quality));
        if (!music && position > 0.25) {
          const back = await opening.seekBack(generation, status, position, {
            firstFrame: true,
            failure: "已重新连接当前清晰度并从可用位置继续",
            intent: () => intent,
          });
          status = back.status;
          message = back.message ?? message;
        }
        status = await opening.playIfMeant(generation, status, intent);
        this.host.applyStatus(status);
        view.changed({
          position: status.currentTime,
          duration: status.duration,
          playing: status.state === "playing",
          message,
        });
      } catch (error) {
        if (error instanceof Stale) return;
        view.changed({ message: "网络流恢复失败，请稍后重试" });
      } finally {
        if (generations.isCurrent(generation)) {
          this.host.holdMediaInfo(false);
          view.changed({ recovering: false });
        }
      }
    });
  }

  // A seek lost on the network: opened again and taken to `target`.
  async recoverSeek(generation: number, target: number, seekText: string): Promise<void> {
    const { generation: generations, opening, view } = this.host;
    const quality = view.view.qualityId;
    try {
      generations.guard(generation);
      const music = isMusic(this.host.media()!);
      let status = await opening.reopen(generation, () => opening.command(true, music ? target : 0, quality ?? undefined));
      if (!music && target > 0.25) {
        // A seek that fails here fails the recovery.
        ({ status } = await opening.seekBack(generation, status, target, {
          firstFrame: true,
          failure: null,
          intent: () => this.host.playIntent(),
        }));
      }
      status = await opening.playIfMeant(generation, status, this.host.playIntent());
      this.host.seekSettled();
      this.host.applyStatus(status);
      view.changed({ position: status.currentTime, duration: status.duration, playing: status.state === "playing", message: "" });
    } catch (error) {
      if (error instanceof Stale) return;
      view.patch({ qualityId: quality });
      view.changed({ message: errorMessage(error, `${seekText}，自动恢复失败`) });
    }
  }
}
