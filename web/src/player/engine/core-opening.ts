// Opening the current medium in the core, again and again: the open
// command for its kind, a reopen that gives the new core the settings and
// the subtitle file it had, the way back to a position after it, the
// replay after the end and the reopen in place. The open, the recovery and
// the quality switch are built of these too.
import { errorMessage } from "../../shell/transport";
import type { PlaybackCoreStatus } from "../playback-core-commands";
import { isSeekFailureText, statusErrorText } from "../text-patterns";
import { type EngineCommands, type EngineContext, Stale, isMusic, volumeToSend, wait } from "./engine-base";

export const FIRST_FRAME_WAIT_MS = 20_000;
// How long an open with a resume position waits for the core to know the
// duration, so that the end zone can be told.
export const DURATION_WAIT_MS = 3000;

// How a medium just opened goes back to a position (see `seekBack`).
export interface SeekBack {
  firstFrame: boolean;
  failure: string | null;
  intent: () => boolean;
  landed?: (status: PlaybackCoreStatus) => void;
}

export class CoreOpening {
  // The subtitle file loaded into the core, given again to every reopen.
  externalSubtitle: string | null = null;

  constructor(private readonly host: EngineContext) {}

  private get commands(): EngineCommands {
    return this.host.commands;
  }

  private guard(generation: number): void {
    this.host.generation.guard(generation);
  }

  async sendSettings(generation: number): Promise<void> {
    const settings = this.host.settings();
    await this.commands.setRate(settings.rate);
    this.guard(generation);
    await this.commands.setVolume(volumeToSend(settings));
    this.guard(generation);
    const audio = settings.audio;
    await this.commands.setAudioProcessing(audio.mode, audio.equalizerEnabled, audio.bands);
    this.guard(generation);
  }

  private async reloadExternalSubtitle(generation: number): Promise<void> {
    if (!this.externalSubtitle) return;
    const status = await this.commands.loadExternalSubtitle(this.externalSubtitle).catch(() => null);
    this.guard(generation);
    if (status) this.host.applyStatus(status);
  }

  // A cloud video opens at `videoStart` (its start position is usually
  // reached by a seek after its first frame), cloud music at
  // `startPosition`, a file at its beginning.
  command(refreshSource: boolean, startPosition: number, qualityId?: string, videoStart = 0): Promise<PlaybackCoreStatus> {
    const media = this.host.media()!;
    const source = this.host.source()!;
    if (source.type === "cloud") {
      const { pickCode, fileName } = source;
      if (isMusic(media)) return this.commands.openMusic({ pickCode, fileName, refreshSource, startPosition });
      return this.commands.openCloudMedia({ pickCode, fileName, qualityId, refreshSource, startPosition: videoStart });
    }
    return this.commands.openMedia(source.type === "local" ? source.path : source.url);
  }

  // Opens the medium again (a recovery, a replay, a rebuilt core) and gives
  // it the settings and the subtitle file it had.
  async reopen(generation: number, open: () => Promise<PlaybackCoreStatus>): Promise<PlaybackCoreStatus> {
    const status = await open();
    this.guard(generation);
    await this.sendSettings(generation);
    await this.reloadExternalSubtitle(generation);
    return status;
  }

  // Takes a medium just opened back to `target`: a cloud video first plays
  // until its first picture is out; a seek that fails leaves the medium
  // where it is, with the failure's text and `failure` as the message, or
  // with no `failure` fails the whole reopen. A medium not meant to play is
  // paused again.
  async seekBack(
    generation: number,
    opened: PlaybackCoreStatus,
    target: number,
    how: SeekBack,
  ): Promise<{ status: PlaybackCoreStatus; message: string | null }> {
    let status = opened;
    let message: string | null = null;
    try {
      if (how.firstFrame) {
        if (status.state === "ready" || status.state === "paused") status = await this.commands.play();
        this.guard(generation);
        await this.firstFrameWait(generation);
      }
      status = await this.seekWithRetry(status.duration > 0 ? Math.min(target, status.duration) : target);
      this.guard(generation);
      how.landed?.(status);
    } catch (error) {
      if (error instanceof Stale || how.failure === null) throw error;
      message = `${errorMessage(error, "恢复播放位置失败")}，${how.failure}`;
      status = await this.commands.status();
      this.guard(generation);
    }
    if (!how.intent() && (status.state === "playing" || status.state === "buffering")) {
      status = await this.commands.pause();
      this.guard(generation);
    }
    return { status, message };
  }

  // Plays a medium that is ready or paused when it is meant to play.
  async playIfMeant(generation: number, status: PlaybackCoreStatus, intent: boolean): Promise<PlaybackCoreStatus> {
    if (!intent || (status.state !== "ready" && status.state !== "paused")) return status;
    const played = await this.commands.play();
    this.guard(generation);
    return played;
  }

  // The status once it knows the medium's duration, read again for at most
  // DURATION_WAIT_MS while the core is still preparing.
  async durationKnown(generation: number, opened: PlaybackCoreStatus): Promise<PlaybackCoreStatus> {
    let status = opened;
    const deadline = Date.now() + DURATION_WAIT_MS;
    while (!(status.duration > 0) && status.state !== "error" && Date.now() < deadline) {
      await wait(100);
      this.guard(generation);
      status = await this.commands.status();
      this.guard(generation);
    }
    return status;
  }

  // Waits for the first picture (video) or sound (music) of a new open.
  async firstFrameWait(generation: number): Promise<PlaybackCoreStatus> {
    const deadline = Date.now() + FIRST_FRAME_WAIT_MS;
    const media = this.host.media();
    const music = media ? isMusic(media) : false;
    for (;;) {
      const status = await this.commands.status();
      this.guard(generation);
      if (music ? status.firstAudioFrame : status.firstVideoFrame) return status;
      if (status.state === "error") throw new Error(statusErrorText(status) || "新清晰度启动失败");
      if (Date.now() >= deadline) throw new Error(music ? "新音频输出等待超时" : "新清晰度首帧等待超时");
      await wait(100);
      this.guard(generation);
    }
  }

  async seekWithRetry(position: number): Promise<PlaybackCoreStatus> {
    try {
      return await this.commands.seek(position);
    } catch (error) {
      if (!isSeekFailureText(errorMessage(error, "定位视频失败"))) throw error;
      await wait(350);
      return this.commands.seek(position);
    }
  }

  // Opens the medium afresh from `startPosition` and plays it.
  async reopenAndPlay(generation: number, startPosition: number): Promise<PlaybackCoreStatus> {
    this.guard(generation);
    let status = await this.command(true, startPosition, this.host.view.view.qualityId ?? undefined);
    this.guard(generation);
    await this.sendSettings(generation);
    if (status.state === "ready" || status.state === "paused") status = await this.commands.play();
    this.guard(generation);
    return status;
  }

  // Plays a medium again after its end.
  async replay(generation: number): Promise<PlaybackCoreStatus> {
    const cloud = this.host.source()?.type === "cloud";
    const { view } = this.host.view;
    let status: PlaybackCoreStatus;
    if (view.status?.state === "completed") {
      status = await this.commands.play();
    } else {
      status = await this.reopen(generation, () => this.command(cloud, 0, view.qualityId ?? undefined));
      if (status.state === "ready" || status.state === "paused") status = await this.commands.play();
    }
    this.guard(generation);
    const deadline = Date.now() + 5000;
    while (status.state === "completed" || status.state === "preparing" || status.state === "ready") {
      if (Date.now() >= deadline) throw new Error("完成态重播未能重新启动");
      await wait(80);
      this.guard(generation);
      status = await this.commands.status();
      this.guard(generation);
    }
    if (status.state === "error") throw new Error(statusErrorText(status) || "完成态重播失败");
    return status;
  }

  // Reopens the medium where it is (a hardware-decoding change takes
  // effect with a new core instance).
  reopenInPlace(): Promise<void> {
    const { generation: generations, view } = this.host;
    const generation = generations.current;
    const position = Math.max(view.view.position, view.view.status?.currentTime ?? 0);
    const intent = this.host.playIntent();
    this.host.holdMediaInfo(true);
    return this.host.enqueue(async () => {
      try {
        this.guard(generation);
        const cloud = this.host.source()?.type === "cloud";
        let status = await this.reopen(generation, () =>
          this.command(false, position, view.view.qualityId ?? undefined, position),
        );
        // A cloud open starts at the position itself; a file opens at its
        // beginning, so it is sought back to where it was.
        let message = view.view.message;
        if (!cloud && position > 0.25) {
          const back = await this.seekBack(generation, status, position, {
            firstFrame: false,
            failure: "当前媒体继续从可用位置播放",
            intent: () => intent,
          });
          status = back.status;
          message = back.message ?? message;
        }
        status = await this.playIfMeant(generation, status, intent);
        view.patch({ mediaInfoLoaded: false });
        this.host.applyStatus(status);
        view.changed({ position: status.currentTime, duration: status.duration, playing: status.state === "playing", message });
      } catch (error) {
        // Another medium took over meanwhile: nothing of this one to report.
        if (!(error instanceof Stale)) throw error;
      } finally {
        if (generations.isCurrent(generation)) this.host.holdMediaInfo(false);
      }
    });
  }
}
