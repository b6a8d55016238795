// The playback engine of the player screen: opens the medium in the
// window's core session, plays and pauses, replays after the end, reopens
// in place, and coordinates its parts (web/src/player/engine/): the status
// poll, the seek queue, the recovery of broken cloud streams, the series'
// skip rules, the quality switch, the played reports and the settings kept
// in step with the core. It is a plain object: the screen renders its
// `view` and tells it what the user does.
//
// Guards: the open generation drops stale answers; one operation chain
// serialises opens, reopens, resumptions and switches; one seek runs at a
// time with only the newest waiting one kept; one poll and one play/pause
// toggle are in flight at most.
import type { CoreVideoFrame } from "../media/frame-display";
import type { MediaItem } from "../media/media-model";
import { type MediaSource, isPlayableSource, mediaSource, sourceKey } from "../media/media-source";
import { CoreOpening } from "./engine/core-opening";
import { isEnded } from "./engine/core-status";
import {
  type EngineCommands,
  type EngineContext,
  type EngineSettings,
  OpenGeneration,
  isMusic,
} from "./engine/engine-base";
import { type EngineView, ViewState } from "./engine/engine-view";
import { OpenSequence, resumeStart } from "./engine/open-sequence";
import { PlayControl } from "./engine/play-control";
import { PlayedReports } from "./engine/played-reports";
import { QualitySwitch } from "./engine/quality-switch";
import { SeekQueue } from "./engine/seek-queue";
import { SettingSync, type SyncedSetting } from "./engine/setting-sync";
import { type ActiveSkipRule, SkipRules } from "./engine/skip-rules";
import { StatusPoll } from "./engine/status-poll";
import { StreamRecovery } from "./engine/stream-recovery";
import type { CoreMediaInfo, PlaybackCoreStatus } from "./playback-core-commands";

export const DEMO_VIDEO_DURATION = 1034;
export const DEMO_MUSIC_DURATION = 272;

export interface EngineHooks {
  settings(): EngineSettings;
  // The view changed.
  onChange(): void;
  // Every applied status (a music window tells the main window).
  onStatus?(status: PlaybackCoreStatus): void;
  // The first status after an open.
  onFirstStatus?(status: PlaybackCoreStatus): void;
  onPlayedReport?(position: number, duration: number): void | Promise<void>;
  // The medium ended (or the outro began) while it was meant to play.
  onAdvanceDue?(): void;
  // A picture for the position of a paused seek.
  onThumbnail?(frame: CoreVideoFrame): void;
  // A video has played 5 s: time to capture a poster.
  onPosterDue?(): void;
  onMediaInfo?(info: CoreMediaInfo): void;
}

export interface OpenRequest {
  media: MediaItem;
  nativeVideo: boolean;
  skip: ActiveSkipRule | null;
}

const OPENED_STATES = ["ready", "playing", "paused", "buffering", "completed"];

export class PlaybackEngine {
  private readonly state: ViewState;
  private readonly generation = new OpenGeneration();
  private readonly opening: CoreOpening;
  private readonly poll: StatusPoll;
  private readonly seeks: SeekQueue;
  private readonly recovery: StreamRecovery;
  private readonly skips: SkipRules;
  private readonly quality: QualitySwitch;
  private readonly reports: PlayedReports;
  private readonly sync: SettingSync;
  private readonly sequence: OpenSequence;
  private readonly play: PlayControl;

  private media: MediaItem | null = null;
  // What the medium is, decided at its open.
  private source: MediaSource | null = null;
  private nativeVideo = false;
  private openedKey: string | null = null;
  private firstStatusSeen = false;
  private posterDue = false;
  private chain: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly commands: EngineCommands,
    private readonly hooks: EngineHooks,
  ) {
    const view = new ViewState(() => hooks.onChange());
    this.state = view;
    const context: EngineContext = {
      commands,
      generation: this.generation,
      view,
      media: () => this.media,
      source: () => this.source,
      settings: () => hooks.settings(),
      playIntent: () => this.play.intent,
      applyStatus: (status) => this.applyStatus(status),
      enqueue: (operation) => this.enqueue(operation),
      holdMediaInfo: (hold) => this.poll.holdMediaInfo(hold),
    };
    const opening = new CoreOpening(context);
    this.opening = opening;
    this.poll = new StatusPoll({
      ...context,
      polled: (status, generation) => this.polled(status, generation),
      onMediaInfo: (info) => hooks.onMediaInfo?.(info),
    });
    this.seeks = new SeekQueue({
      ...context,
      nativeVideo: () => this.nativeVideo,
      // A seek at the end plays the medium again: from then on it is meant
      // to play, as after a replay by the play button, so that the next
      // video opened or the end of this one goes on playing.
      replay: async (generation) => {
        const status = await opening.replay(generation);
        this.play.intent = true;
        return status;
      },
      onThumbnail: (frame) => hooks.onThumbnail?.(frame),
      lost: (generation, target, text) => void this.enqueue(() => this.recovery.recoverSeek(generation, target, text)),
    });
    this.recovery = new StreamRecovery({ ...context, opening, seekSettled: () => this.seeks.settle() });
    this.skips = new SkipRules({
      ...context,
      seekWithRetry: (position) => opening.seekWithRetry(position),
      onAdvanceDue: () => hooks.onAdvanceDue?.(),
    });
    const autoplayHandled = (handled: boolean) => {
      this.play.autoplayHandled = handled;
    };
    this.quality = new QualitySwitch({
      ...context,
      opening,
      openedKey: () => this.openedKey,
      autoplayHandled: () => autoplayHandled(true),
    });
    this.reports = new PlayedReports({ ...context, onPlayedReport: (position, duration) => hooks.onPlayedReport?.(position, duration) });
    this.sync = new SettingSync({ ...context, syncable: () => this.syncable });
    this.play = new PlayControl({ ...context, opening });
    this.sequence = new OpenSequence({
      ...context,
      opening,
      skips: this.skips,
      quality: this.quality,
      reports: this.reports,
      autoplayHandled,
      landed: (key) => {
        this.openedKey = key;
      },
    });
  }

  get view(): EngineView {
    return this.state.view;
  }

  // The media key of the last open that finished.
  get openedMediaKey(): string | null {
    return this.openedKey;
  }

  get currentMedia(): MediaItem | null {
    return this.media;
  }

  get intent(): boolean {
    return this.play.intent;
  }

  set intent(value: boolean) {
    this.play.intent = value;
  }

  get isScrubbing(): boolean {
    return this.seeks.isScrubbing;
  }

  get introWasSkipped(): boolean {
    return this.skips.skipped;
  }

  get seekBusy(): boolean {
    return this.seeks.busy;
  }

  private get playable(): boolean {
    return this.source ? isPlayableSource(this.source) : false;
  }

  private get syncable(): boolean {
    return this.playable && Boolean(this.view.status?.available);
  }

  // Appends an operation to the chain; it starts when the previous one has
  // settled, and its failure does not break the chain.
  enqueue<T>(operation: () => Promise<T>): Promise<T> {
    const run = this.chain.then(operation, operation);
    this.chain = run.catch(() => undefined);
    return run;
  }

  setExternalSubtitle(path: string | null): void {
    this.opening.externalSubtitle = path;
  }

  // Media information read by another part (a subtitle choice confirmed
  // with the core) replaces the stored one.
  storeMediaInfo(info: CoreMediaInfo): void {
    this.state.changed({ mediaInfo: info, mediaInfoLoaded: true });
  }

  showMessage(message: string): void {
    this.state.changed({ message });
  }

  setSkipRule(rule: ActiveSkipRule | null): void {
    this.skips.setRule(rule);
  }

  seekWithRetry(position: number): Promise<PlaybackCoreStatus> {
    return this.opening.seekWithRetry(position);
  }

  tick(): Promise<void> {
    return this.poll.tick();
  }

  // The user holds the timeline: the shown position follows the pointer.
  setScrubbing(scrubbing: boolean, position?: number): void {
    this.seeks.setScrubbing(scrubbing, position);
  }

  // A seek request; `commit` for the timeline and the seek keys, which show
  // the target at once and wait for the landing.
  requestSeek(position: number, commit: boolean): void {
    this.seeks.request(position, commit);
  }

  // Sends the setting a short while after its last change.
  syncSetting(kind: SyncedSetting): void {
    this.sync.sync(kind);
  }

  qualityMenuOpened(): void {
    this.quality.menuOpened();
  }

  switchQuality(targetId: string): Promise<void> {
    return this.quality.switchTo(targetId);
  }

  private applyStatus(status: PlaybackCoreStatus): void {
    this.poll.applied();
    const opened = OPENED_STATES.includes(status.state);
    this.state.patch({ status, openFailed: this.view.openFailed && !opened });
    this.hooks.onStatus?.(status);
    this.quality.noteActive(status);
    if (!this.firstStatusSeen) {
      this.firstStatusSeen = true;
      this.hooks.onFirstStatus?.(status);
    }
  }

  // ---- opening ----

  // Opens the medium (a change of medium ends everything of the previous one).
  open(request: OpenRequest): void {
    this.poll.stop();
    const generation = this.generation.next();
    const { media } = request;
    this.media = media;
    this.source = mediaSource(media);
    this.nativeVideo = request.nativeVideo;
    if (isMusic(media)) this.play.intent = true;
    this.openedKey = null;
    const start = this.skips.begin(isMusic(media), request.skip, resumeStart(media.position, media.duration));
    this.forgetMedium();
    if (!isPlayableSource(this.source)) {
      const duration = media.duration && media.duration > 0 ? media.duration : isMusic(media) ? DEMO_MUSIC_DURATION : DEMO_VIDEO_DURATION;
      this.state.changed({ position: start.resume, duration, playing: false, message: "" });
      return;
    }
    if (start.start > 0.25) this.play.autoplayHandled = true;
    this.state.changed({ position: start.resume, duration: 0, message: "" });
    void this.enqueue(() => this.sequence.run(generation, start));
    this.poll.start();
  }

  private forgetMedium(): void {
    this.poll.newMedium();
    this.seeks.forget();
    this.recovery.reset();
    this.play.autoplayHandled = false;
    this.reports.reset();
    this.firstStatusSeen = false;
    this.posterDue = false;
    this.opening.externalSubtitle = null;
    this.state.forgetMedium();
    this.quality.reset();
  }

  // ---- a polled status ----

  private polled(status: PlaybackCoreStatus, generation: number): void {
    const now = Date.now();
    this.reports.note(status);
    this.applyStatus(status);
    const position = this.seeks.shownPosition(status, now, this.view.position);
    let { message } = this.view;
    const cloud = this.source?.type === "cloud";
    const playing = status.state === "playing" || (status.state === "error" && cloud && this.play.intent && this.recovery.allowed);
    this.recovery.observe(status, now);
    if (status.firstVideoFrame && this.openedKey === sourceKey(this.source!)) this.quality.firstFrameShown(generation);

    if (status.state === "error") {
      const outcome = this.recovery.polledError(status);
      if (outcome === "recover") {
        this.state.patch({ position, duration: status.duration, playing });
        this.recovery.recover(generation);
        return;
      }
      message = outcome.message;
    }

    this.play.autoplayIfDue(status, generation);

    if (!isMusic(this.media!) && status.state === "playing" && status.currentTime >= 5 && !this.posterDue) {
      this.posterDue = true;
      this.hooks.onPosterDue?.();
    }

    this.state.patch({ position, duration: status.duration, playing, message });
    this.reports.polled(status, now);

    // Until this medium's open has landed the core may still report the
    // previous one, at its end: no end of this one.
    if (this.openedKey !== sourceKey(this.source!)) return;
    this.skips.check(status, generation);
    if (isEnded(status) && this.play.intent) this.hooks.onAdvanceDue?.();
  }

  // ---- play and pause ----

  togglePlay(): Promise<void> {
    return this.play.toggle();
  }

  // Plays when the medium is not playing: "play" of the remote control.
  playWanted(): Promise<void> {
    return this.play.playWanted();
  }

  // Reopens the medium where it is (a hardware-decoding change takes
  // effect with a new core instance).
  reopenInPlace(): Promise<void> {
    return this.syncable ? this.opening.reopenInPlace() : Promise.resolve();
  }

  // ---- reports and the end ----

  // Makes a played report now (flush requests, item changes, closing).
  flush(): Promise<void> {
    return this.reports.flush();
  }

  // Stops everything of the current medium; the core is closed by `close`.
  dispose(): void {
    this.generation.disposed = true;
    this.poll.stop();
    this.generation.next();
    this.sync.stop();
  }

  close(): Promise<unknown> {
    this.dispose();
    return this.commands.close();
  }
}
