// The played reports of the current medium (a file's or a cloud item's):
// none before it has played; then every 5 s while it plays, at once when
// it moved while not playing, at its end, after the open and when asked.
import { isFileSource } from "../../media/media-source";
import type { PlaybackCoreStatus } from "../playback-core-commands";
import type { EngineContext } from "./engine-base";

export interface ReportHost extends Pick<EngineContext, "source" | "view"> {
  onPlayedReport?(position: number, duration: number): void | Promise<void>;
}

export class PlayedReports {
  private played = false;
  private last = { time: 0, position: -1 };

  constructor(private readonly host: ReportHost) {}

  reset(): void {
    this.played = false;
    this.last = { time: 0, position: -1 };
  }

  private get reportable(): boolean {
    const source = this.host.source();
    return Boolean(source && isFileSource(source));
  }

  // Notes from a status that the medium has played.
  note(status: PlaybackCoreStatus): void {
    if (status.state === "playing" || status.state === "buffering" || status.currentTime > 0.25) this.played = true;
  }

  private report(position: number, duration: number): Promise<void> {
    this.last = { time: Date.now(), position };
    return Promise.resolve(this.host.onPlayedReport?.(position, duration)).catch(() => undefined);
  }

  // The open finished on `status`.
  opened(status: PlaybackCoreStatus): void {
    if (this.reportable && this.played && status.state !== "error") {
      void this.report(status.currentTime, Math.max(status.duration, 1));
    }
  }

  polled(status: PlaybackCoreStatus, now: number): void {
    if (this.played && (status.currentTime > 0 || status.duration > 0) && this.reportable) {
      const nearEnd = status.duration > 0 && status.currentTime >= status.duration - 0.75;
      const moved = status.state !== "playing" && Math.abs(status.currentTime - this.last.position) >= 0.25;
      const stale = now - this.last.time >= 5000;
      if ((nearEnd && status.currentTime !== this.last.position) || moved || stale) {
        void this.report(status.currentTime, status.duration);
      }
    }
  }

  // A report now (flush requests, item changes, closing).
  flush(): Promise<void> {
    if (!this.played || !this.reportable) return Promise.resolve();
    const { status, position, duration } = this.host.view.view;
    return this.report(Math.max(0, status ? status.currentTime : position), Math.max(0, status ? status.duration : duration));
  }
}
