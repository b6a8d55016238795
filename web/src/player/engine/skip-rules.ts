// A series' intro and outro rule for the current medium: an episode
// started from its beginning opens at the intro's end (or is taken there
// once its first frame is out), and its outro is the end. A clip too short
// to hold both and 30 s between them keeps its own start.
import { errorMessage } from "../../shell/transport";
import type { PlaybackCoreStatus } from "../playback-core-commands";
import { type EngineContext, Stale } from "./engine-base";
import { LANDING_TOLERANCE_S } from "./seek-queue";

// A series rule in force for the current item.
export interface ActiveSkipRule {
  introSeconds: number;
  outroSeconds: number;
}

// Where an open starts: the position resumed at, the start (the intro's
// end when the rule applies at the open) and that rule.
export interface OpenStart {
  resume: number;
  start: number;
  skipAtOpen: ActiveSkipRule | null;
}

export interface SkipHost extends Pick<EngineContext, "generation" | "view" | "enqueue" | "applyStatus"> {
  seekWithRetry(position: number): Promise<PlaybackCoreStatus>;
  onAdvanceDue?(): void;
}

export class SkipRules {
  private rule: ActiveSkipRule | null = null;
  private music = false;
  // The position the medium was opened to resume at.
  private resume = 0;
  // A seek to the intro's end runs (at the open or during playback).
  private introRunning = false;
  private introSkipped = false;

  constructor(private readonly host: SkipHost) {}

  get skipped(): boolean {
    return this.introSkipped;
  }

  setRule(rule: ActiveSkipRule | null): void {
    this.rule = rule;
  }

  // A new medium, resumed at `resume`.
  begin(music: boolean, rule: ActiveSkipRule | null, resume: number): OpenStart {
    this.music = music;
    this.rule = rule;
    this.introSkipped = false;
    return this.startAt(resume);
  }

  // The resume position turned out to be at the end: from the beginning.
  startAgain(): OpenStart {
    return this.startAt(0);
  }

  private startAt(resume: number): OpenStart {
    this.resume = resume;
    const rule = this.rule;
    const skipAtOpen = rule && !this.music && resume < 2 && rule.introSeconds > 0 ? rule : null;
    const start = skipAtOpen ? skipAtOpen.introSeconds : resume;
    this.introRunning = start > 0.25 && skipAtOpen !== null;
    return { resume, start, skipAtOpen };
  }

  // The position the open seeks to, once the duration is known.
  openTarget(open: OpenStart, duration: number): number {
    const skip = open.skipAtOpen;
    return skip && duration > 0 && duration <= skip.introSeconds + skip.outroSeconds + 30 ? open.resume : open.start;
  }

  // The open's seek landed.
  landed(target: number, status: PlaybackCoreStatus): void {
    if (this.introRunning && Math.abs(status.currentTime - target) <= LANDING_TOLERANCE_S) this.introSkipped = true;
  }

  // The open finished, however it ended.
  openSettled(): void {
    this.introRunning = false;
  }

  // A polled status of the medium whose open has landed.
  check(status: PlaybackCoreStatus, generation: number): void {
    const { rule } = this;
    if (!rule) return;
    const fits = status.duration > rule.introSeconds + rule.outroSeconds + 30;
    const firstFrame = this.music ? status.firstAudioFrame : status.firstVideoFrame;
    if (
      !this.introSkipped &&
      !this.introRunning &&
      rule.introSeconds > 0 &&
      status.available &&
      firstFrame &&
      this.resume < 2 &&
      status.currentTime < 2 &&
      fits
    ) {
      this.skipIntro(rule.introSeconds, generation);
    }
    if (rule.outroSeconds > 0 && this.host.view.view.playing && status.duration > 0) {
      const end = status.duration - rule.outroSeconds;
      if (end > rule.introSeconds + 30 && status.currentTime >= end) this.host.onAdvanceDue?.();
    }
  }

  private skipIntro(target: number, generation: number): void {
    const { generation: generations, view } = this.host;
    this.introRunning = true;
    void this.host.enqueue(async () => {
      try {
        generations.guard(generation);
        const landed = await this.host.seekWithRetry(target);
        generations.guard(generation);
        if (Math.abs(landed.currentTime - target) > LANDING_TOLERANCE_S) {
          throw new Error(`ZoziveDed Core 未跳转到片头结束位置，当前 ${landed.currentTime.toFixed(1)} 秒`);
        }
        this.introSkipped = true;
        this.host.applyStatus(landed);
        view.changed({ position: landed.currentTime });
      } catch (error) {
        if (error instanceof Stale) return;
        this.introSkipped = true;
        view.changed({ message: errorMessage(error, "跳过片头失败") });
      } finally {
        if (generations.isCurrent(generation)) this.introRunning = false;
      }
    });
  }
}
