// The open of a new medium, from the core's open to its first play: the
// settings sent, the resume position checked against the duration once the
// core knows it (a medium at its end starts again), the way to the resume
// position or the intro's end, the play, the first report and the landing
// that lets the poll take this medium's end.
import { errorMessage } from "../../shell/transport";
import { isEndOfStreamError, isOpenNetworkText, statusErrorText } from "../text-patterns";
import type { CoreOpening } from "./core-opening";
import { sourceKey } from "../../media/media-source";
import { type EngineContext, Stale, isMusic } from "./engine-base";
import type { PlayedReports } from "./played-reports";
import type { QualitySwitch } from "./quality-switch";
import type { OpenStart, SkipRules } from "./skip-rules";

// A resume position this close to the end (or past it) means "start again".
export const RESUME_END_ZONE_S = 5;

// Where a medium opens for its stored resume position, given its duration
// (0 or none while it is not known): from 0 for a position that is not a
// number, not positive, or within the last 5 seconds or past the end; a
// medium watched to its end plays again instead of ending at once.
export function resumeStart(position: number | null | undefined, duration: number | null | undefined): number {
  if (typeof position !== "number" || !Number.isFinite(position) || position <= 0) return 0;
  const known = typeof duration === "number" && Number.isFinite(duration) && duration > 0;
  return known && position >= duration - RESUME_END_ZONE_S ? 0 : position;
}

export interface OpenSequenceHost extends EngineContext {
  opening: CoreOpening;
  skips: SkipRules;
  quality: QualitySwitch;
  reports: PlayedReports;
  // Whether the poll is still to start a medium that is ready.
  autoplayHandled(handled: boolean): void;
  // The open of the medium with this key has landed.
  landed(key: string): void;
}

export class OpenSequence {
  constructor(private readonly host: OpenSequenceHost) {}

  async run(generation: number, begin: OpenStart): Promise<void> {
    const { commands, generation: generations, opening, skips, view } = this.host;
    const media = this.host.media()!;
    const source = this.host.source()!;
    const cloud = source.type === "cloud";
    const cloudVideo = cloud && !isMusic(media);
    const cloudMusic = cloud && isMusic(media);
    let start = begin;
    let message = "";
    try {
      generations.guard(generation);
      let status = await opening.command(false, cloudMusic ? start.start : 0);
      generations.guard(generation);
      if (cloudVideo) this.host.quality.fetch(generation, false);
      await opening.sendSettings(generation);
      // The record may not know the duration (a playback window's does
      // not): a position at the end found now starts the medium again, and
      // the poll's autoplay plays it (music too, from its beginning).
      if (start.resume > 0.25) status = await opening.durationKnown(generation, status);
      if (resumeStart(start.resume, status.duration) !== start.resume) {
        start = skips.startAgain();
        this.host.autoplayHandled(start.start > 0.25);
        if (cloudMusic && status.currentTime > 0.25) status = await opening.seekWithRetry(0);
        generations.guard(generation);
      }
      const target = skips.openTarget(start, status.duration);
      if (target > 0.25 && !cloudMusic) {
        this.host.autoplayHandled(true);
        const back = await opening.seekBack(generation, status, target, {
          firstFrame: cloudVideo,
          failure: "当前媒体继续从可用位置播放",
          intent: () => this.host.playIntent(),
          landed: (landed) => skips.landed(target, landed),
        });
        status = back.status;
        message = back.message ?? message;
      }
      if (status.state === "ready" && this.host.playIntent()) {
        this.host.autoplayHandled(true);
        status = await commands.play();
        generations.guard(generation);
      }
      this.host.reports.note(status);
      this.host.reports.opened(status);
      this.host.landed(sourceKey(source));
      this.host.applyStatus(status);
      if (!message && status.state === "error" && !isEndOfStreamError(status)) {
        const text = statusErrorText(status) || "ZoziveDed Core 无法打开媒体";
        message = cloud && isOpenNetworkText(text) ? "网络流中断，正在重新连接…" : text;
      }
      view.changed({
        position: status.currentTime,
        duration: status.duration,
        playing: status.state === "playing",
        message,
      });
    } catch (error) {
      if (error instanceof Stale) return;
      if (generations.isCurrent(generation)) {
        view.changed({ message: errorMessage(error, "ZoziveDed Core 无法打开媒体"), openFailed: true });
        if (cloudVideo) this.host.quality.openFailed(generation);
      }
    } finally {
      if (generations.isCurrent(generation)) {
        skips.openSettled();
        this.host.holdMediaInfo(false);
      }
    }
  }
}
