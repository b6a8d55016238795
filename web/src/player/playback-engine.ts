// The playback engine of the player screen: opens the medium in the
// window's core session, polls its status every 500 ms, plays and pauses,
// runs seeks one at a time and waits for them to land, replays after the
// end, recovers broken cloud streams, keeps rate, volume and sound in step
// with the core and makes the played reports. It is a plain object: the
// screen renders its `view` and tells it what the user does.
//
// Guards: the open generation drops stale answers; one operation chain
// serialises opens, reopens, resumptions and switches; one seek runs at a
// time with only the newest waiting one kept; one poll and one play/pause
// toggle are in flight at most.
import type { CloudVideoQuality, CloudVideoQualityList } from "../cloud/cloud-commands";
import type { CoreVideoFrame } from "../media/frame-display";
import type { MediaItem } from "../media/media-model";
import { errorMessage } from "../shell/transport";
import type { CloudOpenArgs, CoreMediaInfo, CoreSubtitleEvent, PlaybackCoreStatus } from "./playback-core-commands";
import type { AudioProcessing } from "./settings/player-settings";
import {
  isEndOfStreamError,
  isOpenNetworkText,
  isRecoveryNetworkText,
  isSeekFailureText,
  isSupersededText,
  statusErrorText,
} from "./text-patterns";

export const POLL_INTERVAL_MS = 500;
export const FIRST_FRAME_WAIT_MS = 20_000;
export const LANDING_DEADLINE_NETWORK_MS = 20_000;
export const LANDING_DEADLINE_LOCAL_MS = 12_000;
export const LANDING_TOLERANCE_S = 2.5;
export const STABLE_RESET_MS = 30_000;
export const MAX_RECOVERY_ATTEMPTS = 3;
export const RATE_SYNC_MS = 52;
export const VOLUME_SYNC_MS = 36;
export const SOUND_SYNC_MS = 48;
export const DEMO_VIDEO_DURATION = 1034;
export const DEMO_MUSIC_DURATION = 272;
// A resume position this close to the end (or past it) means "start again".
export const RESUME_END_ZONE_S = 5;
// How long an open with a resume position waits for the core to know the
// duration, so that the end zone can be told.
export const DURATION_WAIT_MS = 3000;

// Where a medium opens for its stored resume position, given its duration
// (0 or none while it is not known): from 0 for a position that is not a
// number, not positive, or within the last 5 seconds or past the end; a
// medium watched to its end plays again instead of ending at once.
export function resumeStart(position: number | null | undefined, duration: number | null | undefined): number {
  if (typeof position !== "number" || !Number.isFinite(position) || position <= 0) return 0;
  const known = typeof duration === "number" && Number.isFinite(duration) && duration > 0;
  return known && position >= duration - RESUME_END_ZONE_S ? 0 : position;
}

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

// A series rule in force for the current item.
export interface ActiveSkipRule {
  introSeconds: number;
  outroSeconds: number;
}

export interface OpenRequest {
  media: MediaItem;
  nativeVideo: boolean;
  skip: ActiveSkipRule | null;
}

export interface EngineView {
  position: number;
  duration: number;
  playing: boolean;
  message: string;
  status: PlaybackCoreStatus | null;
  mediaInfo: CoreMediaInfo | null;
  mediaInfoLoaded: boolean;
  cue: CoreSubtitleEvent | null;
  recovering: boolean;
  qualityId: string | null;
  qualities: CloudVideoQualityList | null;
  // The open of this medium failed and nothing has played since.
  openFailed: boolean;
  // A quality switch runs.
  switching: boolean;
}

export function isPlayable(media: MediaItem): boolean {
  return Boolean(media.path || media.cloudPickCode || !media.src.startsWith("/assets/"));
}

export function isNetworkMedia(media: MediaItem): boolean {
  return Boolean(media.cloudPickCode) || (!media.path && /^https?:/i.test(media.src));
}

export function mediaKey(media: MediaItem): string {
  return media.path || media.cloudPickCode || media.src;
}

const isMusic = (media: MediaItem) => media.kind === "音乐";
const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

interface Diagnostics {
  seekRequestPending: boolean;
  nativeVideoDropRate: number | null;
  nativeVideoPresentedFps: number | null;
  avDriftMs: number | null;
}

const record = (value: unknown): Record<string, unknown> =>
  typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
const numberOrNull = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : null);

export function statusDiagnostics(status: PlaybackCoreStatus | null): Diagnostics {
  const diagnostics = record(record(status?.projection).diagnostics);
  return {
    seekRequestPending: diagnostics.seekRequestPending === true,
    nativeVideoDropRate: numberOrNull(diagnostics.nativeVideoDropRate),
    nativeVideoPresentedFps: numberOrNull(diagnostics.nativeVideoPresentedFps),
    avDriftMs: numberOrNull(diagnostics.avDriftMs),
  };
}

export function statusCanSeek(status: PlaybackCoreStatus | null): boolean {
  return record(record(status?.projection).capabilityMatrix).canSeek !== false;
}

export function statusDefaultSubtitles(status: PlaybackCoreStatus): boolean {
  return record(record(status.projection).interactionPolicy).defaultEnableSubtitle !== false;
}

// Merges a quality list into the stored one: by id (later wins), sorted by
// height, width, and transcodes before the origin file.
export function mergeQualities(
  stored: CloudVideoQualityList | null,
  fresh: CloudVideoQualityList,
): CloudVideoQualityList {
  const byId = new Map<string, CloudVideoQuality>();
  for (const quality of stored?.qualities ?? []) byId.set(quality.id, quality);
  for (const quality of fresh.qualities ?? []) byId.set(quality.id, quality);
  const qualities = [...byId.values()].sort(
    (a, b) => a.height - b.height || a.width - b.width || Number(a.isOrigin) - Number(b.isOrigin),
  );
  return { qualities, defaultQualityId: stored?.defaultQualityId || fresh.defaultQualityId };
}

class Stale extends Error {}

interface PendingSeek {
  target: number;
  deadline: number;
}

export class PlaybackEngine {
  view: EngineView = {
    position: 0,
    duration: 0,
    playing: false,
    message: "",
    status: null,
    mediaInfo: null,
    mediaInfoLoaded: false,
    cue: null,
    recovering: false,
    qualityId: null,
    qualities: null,
    openFailed: false,
    switching: false,
  };

  private media: MediaItem | null = null;
  // The position the medium was opened to resume at.
  private resume = 0;
  private nativeVideo = false;
  private skip: ActiveSkipRule | null = null;
  private generation = 0;
  private openedKey: string | null = null;
  private playIntent = true;
  private pollTimer: ReturnType<typeof setInterval> | null = null;
  private pollBusy = false;
  private mediaInfoHold = false;
  private mediaInfoGeneration = 0;
  private pending: PendingSeek | null = null;
  private hold = false;
  private scrubbing = false;
  private nextSeek: { target: number; fromUser: boolean } | null = null;
  private seekRunning = false;
  private toggling = false;
  private attempts = 0;
  private stableSince: number | null = null;
  private autoplayHandled = false;
  private played = false;
  private lastReport = { time: 0, position: -1 };
  private firstStatusSeen = false;
  // Raised by every applied status: a poll answer asked for before a
  // command's answer was applied is older than what is shown.
  private statusEpoch = 0;
  private posterDue = false;
  private introRunning = false;
  private introSkipped = false;
  private externalSubtitle: string | null = null;
  private chain: Promise<unknown> = Promise.resolve();
  private syncTimers: Partial<Record<"rate" | "volume" | "sound", ReturnType<typeof setTimeout>>> = {};
  private disposed = false;
  // The full list (with the origin file) was fetched, or a fetch runs.
  private originFetched = false;
  private originFetching = false;

  constructor(
    private readonly commands: EngineCommands,
    private readonly hooks: EngineHooks,
  ) {}

  // ---- small helpers ----

  private changed(patch: Partial<EngineView> = {}): void {
    this.view = { ...this.view, ...patch };
    this.hooks.onChange();
  }

  private guard(generation: number): void {
    if (generation !== this.generation || this.disposed) throw new Stale();
  }

  private get isCloud(): boolean {
    return Boolean(this.media?.cloudPickCode);
  }

  private get network(): boolean {
    return this.media ? isNetworkMedia(this.media) : false;
  }

  private get playable(): boolean {
    return this.media ? isPlayable(this.media) : false;
  }

  // The media key of the last open that finished.
  get openedMediaKey(): string | null {
    return this.openedKey;
  }

  get currentMedia(): MediaItem | null {
    return this.media;
  }

  get intent(): boolean {
    return this.playIntent;
  }

  set intent(value: boolean) {
    this.playIntent = value;
  }

  get isScrubbing(): boolean {
    return this.scrubbing;
  }

  get introWasSkipped(): boolean {
    return this.introSkipped;
  }

  // Appends an operation to the chain; it starts when the previous one has
  // settled, and its failure does not break the chain.
  enqueue<T>(operation: () => Promise<T>): Promise<T> {
    const run = this.chain.then(operation, operation);
    this.chain = run.catch(() => undefined);
    return run;
  }

  private volumeToSend(settings: EngineSettings): number {
    return settings.muted ? 0 : settings.volume;
  }

  private async sendSettings(generation: number): Promise<void> {
    const settings = this.hooks.settings();
    await this.commands.setRate(settings.rate);
    this.guard(generation);
    await this.commands.setVolume(this.volumeToSend(settings));
    this.guard(generation);
    const audio = settings.audio;
    await this.commands.setAudioProcessing(audio.mode, audio.equalizerEnabled, audio.bands);
    this.guard(generation);
  }

  private async reloadExternalSubtitle(generation: number): Promise<void> {
    if (!this.externalSubtitle) return;
    const status = await this.commands.loadExternalSubtitle(this.externalSubtitle).catch(() => null);
    this.guard(generation);
    if (status) this.applyStatus(status);
  }

  setExternalSubtitle(path: string | null): void {
    this.externalSubtitle = path;
  }

  // Media information read by another part (a subtitle choice confirmed
  // with the core) replaces the stored one.
  storeMediaInfo(info: CoreMediaInfo): void {
    this.view = { ...this.view, mediaInfo: info, mediaInfoLoaded: true };
    this.hooks.onChange();
  }

  private applyStatus(status: PlaybackCoreStatus): void {
    this.statusEpoch += 1;
    const opened = ["ready", "playing", "paused", "buffering", "completed"].includes(status.state);
    this.view = { ...this.view, status, openFailed: this.view.openFailed && !opened };
    this.hooks.onStatus?.(status);
    const active = status.activeQuality as CloudVideoQuality | null | undefined;
    if (active && typeof active.id === "string" && active.id !== this.view.qualityId) {
      const known = this.view.qualities?.qualities.some((quality) => quality.id === active.id);
      this.view = {
        ...this.view,
        qualityId: active.id,
        qualities: known
          ? this.view.qualities
          : mergeQualities(this.view.qualities, { qualities: [active], defaultQualityId: active.id }),
      };
    }
    if (!this.firstStatusSeen) {
      this.firstStatusSeen = true;
      this.hooks.onFirstStatus?.(status);
    }
  }

  private isEnded(status: PlaybackCoreStatus | null): boolean {
    return Boolean(status && (status.state === "completed" || isEndOfStreamError(status)));
  }

  private notePlayed(status: PlaybackCoreStatus): void {
    if (status.state === "playing" || status.state === "buffering" || status.currentTime > 0.25) this.played = true;
  }

  private get reportable(): boolean {
    return Boolean(this.media && (this.media.path || this.media.cloudPickCode));
  }

  private report(position: number, duration: number): Promise<void> {
    this.lastReport = { time: Date.now(), position };
    return Promise.resolve(this.hooks.onPlayedReport?.(position, duration)).catch(() => undefined);
  }

  // ---- opening ----

  // Opens the medium (a change of medium ends everything of the previous one).
  open(request: OpenRequest): void {
    this.stopPoll();
    this.generation += 1;
    const generation = this.generation;
    const { media } = request;
    this.media = media;
    this.nativeVideo = request.nativeVideo;
    this.skip = request.skip;
    if (isMusic(media)) this.playIntent = true;
    this.openedKey = null;
    const resume = resumeStart(media.position, media.duration);
    this.resume = resume;
    const { start, skipAtOpen } = this.startFor(resume);
    this.introRunning = start > 0.25 && skipAtOpen !== null;
    this.introSkipped = false;

    if (!isPlayable(media)) {
      const duration = media.duration && media.duration > 0 ? media.duration : isMusic(media) ? DEMO_MUSIC_DURATION : DEMO_VIDEO_DURATION;
      this.resetMediumState();
      this.changed({ position: resume, duration, playing: false, message: "" });
      return;
    }

    this.resetMediumState();
    if (start > 0.25) this.autoplayHandled = true;
    this.changed({ position: resume, duration: 0, message: "" });

    void this.enqueue(() => this.openOperation(generation, resume, start, skipAtOpen));
    this.startPoll();
  }

  // The start of a medium resumed at `resume`: the intro's end when the
  // series' skip rule applies to a medium started from its beginning.
  private startFor(resume: number): { start: number; skipAtOpen: ActiveSkipRule | null } {
    const media = this.media!;
    const skip = this.skip;
    const skipAtOpen = skip && !isMusic(media) && resume < 2 && skip.introSeconds > 0 ? skip : null;
    return { start: skipAtOpen ? skipAtOpen.introSeconds : resume, skipAtOpen };
  }

  private resetMediumState(): void {
    this.mediaInfoHold = true;
    this.mediaInfoGeneration += 1;
    this.pending = null;
    this.hold = false;
    this.nextSeek = null;
    this.attempts = 0;
    this.stableSince = null;
    this.autoplayHandled = false;
    this.played = false;
    this.lastReport = { time: 0, position: -1 };
    this.firstStatusSeen = false;
    this.posterDue = false;
    this.externalSubtitle = null;
    this.view = {
      ...this.view,
      status: null,
      mediaInfo: null,
      mediaInfoLoaded: false,
      cue: null,
      recovering: false,
      qualityId: null,
      qualities: null,
      openFailed: false,
      switching: false,
    };
    this.originFetched = false;
    this.originFetching = false;
  }

  // A cloud video opens at `videoStart` (its start position is usually
  // reached by a seek after its first frame), cloud music at
  // `startPosition`, a file at its beginning.
  private openCommand(
    refreshSource: boolean,
    startPosition: number,
    qualityId?: string,
    videoStart = 0,
  ): Promise<PlaybackCoreStatus> {
    const media = this.media!;
    if (media.cloudPickCode) {
      const fileName = media.cloudFileName || media.title;
      if (isMusic(media)) {
        return this.commands.openMusic({ pickCode: media.cloudPickCode, fileName, refreshSource, startPosition });
      }
      return this.commands.openCloudMedia({
        pickCode: media.cloudPickCode,
        fileName,
        qualityId,
        refreshSource,
        startPosition: videoStart,
      });
    }
    return this.commands.openMedia(media.path || media.src);
  }

  // Opens the medium again (a recovery, a replay, a rebuilt core) and gives
  // it the settings and the subtitle file it had.
  private async reopen(generation: number, open: () => Promise<PlaybackCoreStatus>): Promise<PlaybackCoreStatus> {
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
  private async seekBack(
    generation: number,
    opened: PlaybackCoreStatus,
    target: number,
    how: { firstFrame: boolean; failure: string | null; intent: () => boolean; landed?: (status: PlaybackCoreStatus) => void },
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
  private async playIfMeant(generation: number, status: PlaybackCoreStatus, intent: boolean): Promise<PlaybackCoreStatus> {
    if (!intent || (status.state !== "ready" && status.state !== "paused")) return status;
    const played = await this.commands.play();
    this.guard(generation);
    return played;
  }

  // The status once it knows the medium's duration, read again for at most
  // DURATION_WAIT_MS while the core is still preparing.
  private async durationKnown(generation: number, opened: PlaybackCoreStatus): Promise<PlaybackCoreStatus> {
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

  private fetchQualities(generation: number, includeOrigin: boolean): void {
    const media = this.media!;
    this.commands.videoQualities(media.cloudPickCode!, includeOrigin).then(
      (list) => {
        if (generation !== this.generation) return;
        const merged = mergeQualities(this.view.qualities, list);
        const active = (this.view.status?.activeQuality as CloudVideoQuality | null)?.id;
        this.changed({ qualities: merged, qualityId: this.view.qualityId ?? active ?? list.defaultQualityId ?? null });
      },
      () => {},
    );
  }

  private hasOrigin(): boolean {
    return Boolean(this.view.qualities?.qualities.some((quality) => quality.isOrigin));
  }

  // After the first picture of a cloud video: the list with the origin
  // file, up to three tries (0, 450 and 1200 ms before them), stopping at
  // the first list that holds it; none of them bringing it lets a later
  // first picture try again.
  private fetchOriginAfterFirstFrame(generation: number): void {
    const media = this.media;
    if (!media?.cloudPickCode || isMusic(media) || this.originFetched || this.originFetching) return;
    const key = mediaKey(media);
    this.originFetching = true;
    void (async () => {
      try {
        for (const delay of [0, 450, 1200]) {
          await wait(delay);
          if (generation !== this.generation || this.openedKey !== key) return;
          try {
            const list = await this.commands.videoQualities(media.cloudPickCode!, true);
            if (generation !== this.generation || this.openedKey !== key) return;
            this.changed({ qualities: mergeQualities(this.view.qualities, list) });
            if (list.qualities?.some((quality) => quality.isOrigin)) {
              this.originFetched = true;
              return;
            }
          } catch {
            // A failed fetch is ignored; the next try follows.
          }
        }
      } finally {
        if (generation === this.generation) this.originFetching = false;
      }
    })();
  }

  // The quality menu opened: the full list once more when the stored one
  // has no origin entry.
  qualityMenuOpened(): void {
    const media = this.media;
    if (!media?.cloudPickCode || isMusic(media) || this.hasOrigin()) return;
    this.fetchQualities(this.generation, true);
  }

  // Switches a cloud video to another quality at the position it shows;
  // a failure falls back to the previous quality.
  switchQuality(targetId: string): Promise<void> {
    const media = this.media;
    if (!media?.cloudPickCode || isMusic(media) || this.view.switching || targetId === this.view.qualityId) {
      return Promise.resolve();
    }
    const generation = this.generation;
    const position = Math.max(this.view.position, this.view.status?.currentTime ?? 0);
    const intent = this.playIntent;
    const previous = this.view.qualityId;
    const origin = Boolean(this.view.qualities?.qualities.find((quality) => quality.id === targetId)?.isOrigin);
    this.mediaInfoHold = true;
    this.autoplayHandled = true;
    this.changed({ switching: true, qualityId: targetId });
    const attempt = (qualityId: string, refreshSource: boolean) =>
      this.enqueue(async () => {
        this.guard(generation);
        let status = await this.reopen(generation, () => this.openCommand(refreshSource, 0, qualityId));
        if (position > 0.25) {
          ({ status } = await this.seekBack(generation, status, position, { firstFrame: true, failure: null, intent: () => intent }));
        }
        status = await this.playIfMeant(generation, status, intent);
        this.applyStatus(status);
        this.changed({ position: status.currentTime, duration: status.duration, playing: status.state === "playing", message: "" });
      });
    return (async () => {
      try {
        let failure: unknown;
        try {
          await attempt(targetId, origin);
          return;
        } catch (error) {
          if (error instanceof Stale) return;
          failure = error;
        }
        const text = errorMessage(failure, "");
        if (origin || isRecoveryNetworkText(text) || isSeekFailureText(text)) {
          try {
            await attempt(targetId, true);
            return;
          } catch (error) {
            if (error instanceof Stale) return;
            failure = error;
          }
        }
        const first = errorMessage(failure, "切换视频清晰度失败");
        this.view = { ...this.view, qualityId: previous };
        if (!previous) {
          this.changed({ message: first });
          return;
        }
        try {
          await attempt(previous, false);
          this.changed({ qualityId: previous, message: `${first}，已自动恢复上一清晰度` });
        } catch (error) {
          if (error instanceof Stale) return;
          this.changed({ qualityId: previous, message: `${first}；${errorMessage(error, "恢复上一清晰度失败")}` });
        }
      } finally {
        if (generation === this.generation) {
          this.mediaInfoHold = false;
          this.changed({ switching: false });
        }
      }
    })();
  }

  private async openOperation(
    generation: number,
    resume: number,
    start: number,
    skip: ActiveSkipRule | null,
  ): Promise<void> {
    const media = this.media!;
    const cloudVideo = Boolean(media.cloudPickCode) && !isMusic(media);
    const cloudMusic = Boolean(media.cloudPickCode) && isMusic(media);
    let message = "";
    try {
      this.guard(generation);
      let status = await this.openCommand(false, cloudMusic ? start : 0);
      this.guard(generation);
      if (cloudVideo) this.fetchQualities(generation, false);
      await this.sendSettings(generation);
      // The record may not know the duration (a playback window's does
      // not): a position at the end found now starts the medium again, and
      // the poll's autoplay plays it (music too, from its beginning).
      if (resume > 0.25) status = await this.durationKnown(generation, status);
      if (resumeStart(resume, status.duration) !== resume) {
        resume = 0;
        this.resume = 0;
        ({ start, skipAtOpen: skip } = this.startFor(0));
        this.introRunning = start > 0.25 && skip !== null;
        this.autoplayHandled = start > 0.25;
        if (cloudMusic && status.currentTime > 0.25) status = await this.seekWithRetry(0);
        this.guard(generation);
      }
      const target = skip && status.duration > 0 && status.duration <= skip.introSeconds + skip.outroSeconds + 30 ? resume : start;
      if (target > 0.25 && !cloudMusic) {
        this.autoplayHandled = true;
        const back = await this.seekBack(generation, status, target, {
          firstFrame: cloudVideo,
          failure: "当前媒体继续从可用位置播放",
          intent: () => this.playIntent,
          landed: (landed) => {
            if (this.introRunning && Math.abs(landed.currentTime - target) <= LANDING_TOLERANCE_S) this.introSkipped = true;
          },
        });
        status = back.status;
        message = back.message ?? message;
      }
      if (status.state === "ready" && this.playIntent) {
        this.autoplayHandled = true;
        status = await this.commands.play();
        this.guard(generation);
      }
      this.notePlayed(status);
      if (this.reportable && this.played && status.state !== "error") {
        void this.report(status.currentTime, Math.max(status.duration, 1));
      }
      this.openedKey = mediaKey(media);
      this.applyStatus(status);
      if (!message && status.state === "error" && !isEndOfStreamError(status)) {
        const text = statusErrorText(status) || "ZoziveDed Core 无法打开媒体";
        message = media.cloudPickCode && isOpenNetworkText(text) ? "网络流中断，正在重新连接…" : text;
      }
      this.changed({
        position: status.currentTime,
        duration: status.duration,
        playing: status.state === "playing",
        message,
      });
    } catch (error) {
      if (error instanceof Stale) return;
      if (generation === this.generation) {
        this.changed({ message: errorMessage(error, "ZoziveDed Core 无法打开媒体"), openFailed: true });
        if (cloudVideo && !this.view.qualities?.qualities.some((quality) => quality.isOrigin)) {
          this.fetchQualities(generation, true);
        }
      }
    } finally {
      if (generation === this.generation) {
        this.introRunning = false;
        this.mediaInfoHold = false;
      }
    }
  }

  // Waits for the first picture (video) or sound (music) of a new open.
  async firstFrameWait(generation: number): Promise<PlaybackCoreStatus> {
    const deadline = Date.now() + FIRST_FRAME_WAIT_MS;
    const music = this.media ? isMusic(this.media) : false;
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

  // ---- the poll ----

  private startPoll(): void {
    this.stopPoll();
    this.pollTimer = setInterval(() => void this.tick(), POLL_INTERVAL_MS);
  }

  private stopPoll(): void {
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    this.pollTimer = null;
  }

  async tick(): Promise<void> {
    if (this.pollBusy || !this.media || !this.playable) return;
    this.pollBusy = true;
    const generation = this.generation;
    const infoGeneration = this.mediaInfoGeneration;
    const epoch = this.statusEpoch;
    const media = this.media;
    try {
      const wantInfo = !this.view.mediaInfoLoaded && !this.mediaInfoHold;
      const video = !isMusic(media);
      const [status, info, cue] = await Promise.all([
        this.commands.status(),
        wantInfo ? this.commands.mediaInfo().catch(() => null) : Promise.resolve(null),
        video ? this.commands.subtitle(this.hooks.settings().subtitleOffset).catch(() => null) : Promise.resolve(null),
      ]);
      if (generation !== this.generation || this.disposed) return;
      if (epoch === this.statusEpoch) this.onPolledStatus(status, generation);
      if (video) this.view = { ...this.view, cue: cue ?? null };
      if (info && infoGeneration === this.mediaInfoGeneration && !this.view.mediaInfoLoaded) {
        const meaningful = info.videoWidth > 0 || info.audioTracks?.length > 0 || info.subtitleTracks?.length > 0;
        if (meaningful) {
          this.view = { ...this.view, mediaInfo: info, mediaInfoLoaded: true };
          this.hooks.onMediaInfo?.(info);
        }
      }
      this.hooks.onChange();
    } catch {
      // A failed tick is ignored.
    } finally {
      this.pollBusy = false;
    }
  }

  private onPolledStatus(status: PlaybackCoreStatus, generation: number): void {
    const now = Date.now();
    this.notePlayed(status);
    this.applyStatus(status);
    let { position, message } = this.view;
    if (!this.scrubbing) {
      if (!this.pending) {
        if (!this.hold) position = status.currentTime;
      } else {
        const corePending = statusDiagnostics(status).seekRequestPending;
        const landed =
          (!corePending && Math.abs(status.currentTime - this.pending.target) <= LANDING_TOLERANCE_S) ||
          status.state === "error" ||
          (now > this.pending.deadline && !this.seekRunning && !corePending);
        if (landed) {
          this.pending = null;
          this.hold = false;
          position = status.currentTime;
        }
      }
    }
    const playing =
      status.state === "playing" ||
      (status.state === "error" && this.isCloud && this.playIntent && this.attempts < MAX_RECOVERY_ATTEMPTS);

    if (status.state === "playing" && (status.firstVideoFrame || status.firstAudioFrame)) {
      this.stableSince ??= now;
      if (now - this.stableSince >= STABLE_RESET_MS) this.attempts = 0;
    }
    if (status.state === "buffering" || status.state === "error") this.stableSince = null;
    if (status.firstVideoFrame && this.openedKey === mediaKey(this.media!)) this.fetchOriginAfterFirstFrame(generation);

    if (status.state === "error") {
      if (isEndOfStreamError(status)) {
        message = "";
      } else {
        const text = statusErrorText(status) || "ZoziveDed Core 播放失败";
        const networkLike = isRecoveryNetworkText(text);
        if (this.isCloud && !this.view.recovering && this.attempts < MAX_RECOVERY_ATTEMPTS && networkLike) {
          this.view = { ...this.view, position, duration: status.duration, playing };
          this.recover(generation);
          return;
        }
        message = networkLike ? "网络流中断，无法继续播放" : text;
      }
    }

    if (status.state === "ready" && this.playIntent && !this.autoplayHandled) {
      this.autoplayHandled = true;
      void this.enqueue(async () => {
        try {
          this.guard(generation);
          const played = await this.commands.play();
          this.guard(generation);
          this.applyStatus(played);
          this.changed({ playing: played.state === "playing" });
        } catch (error) {
          if (error instanceof Stale) return;
          this.autoplayHandled = false;
          this.changed({ message: errorMessage(error, "ZoziveDed Core 自动播放失败") });
        }
      });
    }

    if (!isMusic(this.media!) && status.state === "playing" && status.currentTime >= 5 && !this.posterDue) {
      this.posterDue = true;
      this.hooks.onPosterDue?.();
    }

    this.view = { ...this.view, position, duration: status.duration, playing, message };

    if (this.played && (status.currentTime > 0 || status.duration > 0) && this.reportable) {
      const nearEnd = status.duration > 0 && status.currentTime >= status.duration - 0.75;
      const moved = status.state !== "playing" && Math.abs(status.currentTime - this.lastReport.position) >= 0.25;
      const stale = now - this.lastReport.time >= 5000;
      if ((nearEnd && status.currentTime !== this.lastReport.position) || moved || stale) {
        void this.report(status.currentTime, status.duration);
      }
    }

    // Until this medium's open has landed the core may still report the
    // previous one, at its end: no end of this one.
    if (this.openedKey !== mediaKey(this.media!)) return;
    this.checkSkipRules(status, generation);
    if (this.isEnded(status) && this.playIntent) this.hooks.onAdvanceDue?.();
  }

  // ---- series skip rules during playback ----

  setSkipRule(rule: ActiveSkipRule | null): void {
    this.skip = rule;
  }

  private checkSkipRules(status: PlaybackCoreStatus, generation: number): void {
    const rule = this.skip;
    const media = this.media;
    if (!rule || !media) return;
    const fits = status.duration > rule.introSeconds + rule.outroSeconds + 30;
    const firstFrame = isMusic(media) ? status.firstAudioFrame : status.firstVideoFrame;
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
      this.introRunning = true;
      const target = rule.introSeconds;
      void this.enqueue(async () => {
        try {
          this.guard(generation);
          const landed = await this.seekWithRetry(target);
          this.guard(generation);
          if (Math.abs(landed.currentTime - target) > LANDING_TOLERANCE_S) {
            throw new Error(`ZoziveDed Core 未跳转到片头结束位置，当前 ${landed.currentTime.toFixed(1)} 秒`);
          }
          this.introSkipped = true;
          this.applyStatus(landed);
          this.changed({ position: landed.currentTime });
        } catch (error) {
          if (error instanceof Stale) return;
          this.introSkipped = true;
          this.changed({ message: errorMessage(error, "跳过片头失败") });
        } finally {
          if (generation === this.generation) this.introRunning = false;
        }
      });
    }
    if (rule.outroSeconds > 0 && this.view.playing && status.duration > 0) {
      const end = status.duration - rule.outroSeconds;
      if (end > rule.introSeconds + 30 && status.currentTime >= end) this.hooks.onAdvanceDue?.();
    }
  }

  // ---- network recovery (cloud items) ----

  private recover(generation: number): void {
    this.attempts += 1;
    const attempts = this.attempts;
    this.stableSince = null;
    this.mediaInfoHold = true;
    const intent = this.playIntent;
    const position = Math.max(this.view.position, this.view.status?.currentTime ?? 0);
    const quality = this.view.qualityId ?? undefined;
    this.changed({ recovering: true, message: "网络流中断，正在重新连接…" });
    void this.enqueue(async () => {
      let message = "";
      try {
        await wait(attempts * 250);
        this.guard(generation);
        const music = isMusic(this.media!);
        let status = await this.reopen(generation, () => this.openCommand(true, music ? position : 0, quality));
        if (!music && position > 0.25) {
          const back = await this.seekBack(generation, status, position, {
            firstFrame: true,
            failure: "已重新连接当前清晰度并从可用位置继续",
            intent: () => intent,
          });
          status = back.status;
          message = back.message ?? message;
        }
        status = await this.playIfMeant(generation, status, intent);
        this.applyStatus(status);
        this.changed({
          position: status.currentTime,
          duration: status.duration,
          playing: status.state === "playing",
          message,
        });
      } catch (error) {
        if (error instanceof Stale) return;
        this.changed({ message: "网络流恢复失败，请稍后重试" });
      } finally {
        if (generation === this.generation) {
          this.mediaInfoHold = false;
          this.changed({ recovering: false });
        }
      }
    });
  }

  // ---- play and pause ----

  async togglePlay(): Promise<void> {
    if (this.toggling) return;
    const media = this.media;
    if (!media) return;
    const status = this.view.status;
    const before = this.playIntent;
    this.playIntent = status?.available ? !this.view.playing : !this.playIntent;
    if (!this.playable) {
      this.changed({ playing: !this.view.playing });
      return;
    }
    if (!status?.available) {
      this.changed({ message: "", playing: false });
      return;
    }
    this.toggling = true;
    const generation = this.generation;
    try {
      let result: PlaybackCoreStatus;
      if (!this.view.playing && this.isEnded(status)) {
        try {
          result = await this.replay(generation);
        } catch (error) {
          if (error instanceof Stale || !(this.isCloud && isMusic(media))) throw error;
          result = await this.enqueue(() => this.reopenAndPlay(generation, 0));
        }
      } else if (this.view.playing) {
        result = await this.commands.pause();
      } else {
        result = await this.commands.play();
      }
      this.guard(generation);
      this.applyStatus(result);
      this.changed({ playing: result.state === "playing", message: "" });
    } catch (error) {
      if (error instanceof Stale) return;
      this.playIntent = before;
      this.changed({ message: errorMessage(error, "播放命令执行失败") });
    } finally {
      this.toggling = false;
    }
  }

  // Plays when the medium is not playing: "play" of the remote control.
  async playWanted(): Promise<void> {
    this.playIntent = true;
    if (this.view.status?.available && !this.view.playing) await this.togglePlay();
  }

  private async reopenAndPlay(generation: number, startPosition: number): Promise<PlaybackCoreStatus> {
    this.guard(generation);
    let status = await this.openCommand(true, startPosition, this.view.qualityId ?? undefined);
    this.guard(generation);
    await this.sendSettings(generation);
    if (status.state === "ready" || status.state === "paused") status = await this.commands.play();
    this.guard(generation);
    return status;
  }

  // Plays a medium again after its end.
  async replay(generation: number): Promise<PlaybackCoreStatus> {
    const media = this.media!;
    let status: PlaybackCoreStatus;
    if (this.view.status?.state === "completed") {
      status = await this.commands.play();
    } else {
      status = await this.reopen(generation, () =>
        this.openCommand(Boolean(media.cloudPickCode), 0, this.view.qualityId ?? undefined),
      );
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

  // ---- seeking ----

  // The user holds the timeline: the shown position follows the pointer.
  setScrubbing(scrubbing: boolean, position?: number): void {
    this.scrubbing = scrubbing;
    if (position !== undefined) this.changed({ position });
  }

  // A seek request; `commit` for the timeline and the seek keys, which show
  // the target at once and wait for the landing.
  requestSeek(position: number, commit: boolean): void {
    if (!this.media || !this.playable) {
      if (commit) this.changed({ position: Math.max(0, Math.min(position, this.view.duration || position)) });
      return;
    }
    const duration = this.view.duration;
    const target = Math.max(0, duration > 0 ? Math.min(position, duration) : position);
    if (commit) {
      this.pending = {
        target,
        deadline: Date.now() + (this.network ? LANDING_DEADLINE_NETWORK_MS : LANDING_DEADLINE_LOCAL_MS),
      };
      this.hold = true;
      this.changed({ position: target });
    }
    this.nextSeek = { target, fromUser: commit };
    if (!this.seekRunning) void this.runSeeks();
  }

  get seekBusy(): boolean {
    return this.seekRunning;
  }

  private async runSeeks(): Promise<void> {
    this.seekRunning = true;
    try {
      while (this.nextSeek) {
        const { target } = this.nextSeek;
        this.nextSeek = null;
        await this.runSeek(target);
      }
    } finally {
      this.seekRunning = false;
    }
  }

  private async runSeek(target: number): Promise<void> {
    const generation = this.generation;
    const media = this.media!;
    const atEnd = this.isEnded(this.view.status);
    const wasPlaying = this.view.playing || atEnd;
    try {
      if (atEnd) await this.replay(generation);
      this.guard(generation);
      let status = await this.commands.seek(target);
      this.guard(generation);
      if (!wasPlaying && !isMusic(media) && media.path) {
        if (!this.nativeVideo) {
          const frame = await this.commands.thumbnail(target).catch(() => null);
          this.guard(generation);
          if (frame) this.hooks.onThumbnail?.(frame);
        } else {
          status = await this.nudgeNativePicture(generation, target, status);
        }
      }
      // A play asked for while the seek ran (the main window's bar, say)
      // stands; only a seek that started the medium by itself pauses it.
      if (!wasPlaying && !this.playIntent && status.state === "playing") {
        status = await this.commands.pause();
        this.guard(generation);
      }
      this.applyStatus(status);
      this.changed({
        duration: status.duration > 0 ? status.duration : this.view.duration,
        message: status.state === "error" ? this.view.message : "",
      });
    } catch (error) {
      if (error instanceof Stale || generation !== this.generation) return;
      if (this.pending?.target !== target) return;
      const text = errorMessage(error, "定位视频失败");
      if (isSupersededText(text)) {
        // A newer request took over: nothing to tell.
      } else if (this.isCloud && isRecoveryNetworkText(text)) {
        void this.enqueue(() => this.recoverSeek(generation, target, text));
      } else {
        this.changed({ message: `${text}，当前媒体继续从原位置播放` });
      }
      this.pending = null;
      this.hold = false;
    }
  }

  // With native video a paused seek shows its picture by playing briefly.
  private async nudgeNativePicture(
    generation: number,
    target: number,
    status: PlaybackCoreStatus,
  ): Promise<PlaybackCoreStatus> {
    let current = status;
    const started = current.state !== "playing";
    if (started) current = await this.commands.play();
    this.guard(generation);
    const begin = Date.now();
    while (Date.now() - begin < 1200) {
      await wait(60);
      this.guard(generation);
      current = await this.commands.status();
      this.guard(generation);
      const moving = current.state === "playing" || current.state === "buffering";
      if (Date.now() - begin >= 120 && moving && Math.abs(current.currentTime - target) <= 1.5) break;
    }
    if (started) current = await this.commands.pause();
    this.guard(generation);
    return current;
  }

  private async recoverSeek(generation: number, target: number, seekText: string): Promise<void> {
    const quality = this.view.qualityId;
    try {
      this.guard(generation);
      const music = isMusic(this.media!);
      let status = await this.reopen(generation, () => this.openCommand(true, music ? target : 0, quality ?? undefined));
      if (!music && target > 0.25) {
        // A seek that fails here fails the recovery.
        ({ status } = await this.seekBack(generation, status, target, {
          firstFrame: true,
          failure: null,
          intent: () => this.playIntent,
        }));
      }
      status = await this.playIfMeant(generation, status, this.playIntent);
      this.pending = null;
      this.hold = false;
      this.applyStatus(status);
      this.changed({ position: status.currentTime, duration: status.duration, playing: status.state === "playing", message: "" });
    } catch (error) {
      if (error instanceof Stale) return;
      this.view = { ...this.view, qualityId: quality };
      this.changed({ message: errorMessage(error, `${seekText}，自动恢复失败`) });
    }
  }

  // ---- settings ----

  private get syncable(): boolean {
    return this.playable && Boolean(this.view.status?.available);
  }

  // Sends the setting a short while after its last change.
  syncSetting(kind: "rate" | "volume" | "sound"): void {
    const delay = kind === "rate" ? RATE_SYNC_MS : kind === "volume" ? VOLUME_SYNC_MS : SOUND_SYNC_MS;
    const pendingTimer = this.syncTimers[kind];
    if (pendingTimer !== undefined) clearTimeout(pendingTimer);
    this.syncTimers[kind] = setTimeout(() => {
      delete this.syncTimers[kind];
      if (!this.syncable || this.disposed) return;
      const settings = this.hooks.settings();
      const generation = this.generation;
      const sent =
        kind === "rate"
          ? this.commands.setRate(settings.rate)
          : kind === "volume"
            ? this.commands.setVolume(this.volumeToSend(settings))
            : this.commands.setAudioProcessing(settings.audio.mode, settings.audio.equalizerEnabled, settings.audio.bands);
      const fallback = kind === "rate" ? "播放速度同步失败" : kind === "volume" ? "播放音量同步失败" : "声音设置同步失败";
      sent.then(
        (status) => {
          if (generation === this.generation) this.applyStatus(status);
        },
        (error) => {
          if (generation === this.generation) this.changed({ message: errorMessage(error, fallback) });
        },
      );
    }, delay);
  }

  // Reopens the medium where it is (a hardware-decoding change takes
  // effect with a new core instance).
  reopenInPlace(): Promise<void> {
    if (!this.syncable) return Promise.resolve();
    const generation = this.generation;
    const position = Math.max(this.view.position, this.view.status?.currentTime ?? 0);
    const intent = this.playIntent;
    this.mediaInfoHold = true;
    return this.enqueue(async () => {
      try {
        this.guard(generation);
        const media = this.media!;
        let status = await this.reopen(generation, () =>
          this.openCommand(false, position, this.view.qualityId ?? undefined, position),
        );
        // A cloud open starts at the position itself; a file opens at its
        // beginning, so it is sought back to where it was.
        let message = this.view.message;
        if (!media.cloudPickCode && position > 0.25) {
          const back = await this.seekBack(generation, status, position, {
            firstFrame: false,
            failure: "当前媒体继续从可用位置播放",
            intent: () => intent,
          });
          status = back.status;
          message = back.message ?? message;
        }
        status = await this.playIfMeant(generation, status, intent);
        this.view = { ...this.view, mediaInfoLoaded: false };
        this.applyStatus(status);
        this.changed({ position: status.currentTime, duration: status.duration, playing: status.state === "playing", message });
      } catch (error) {
        // Another medium took over meanwhile: nothing of this one to report.
        if (!(error instanceof Stale)) throw error;
      } finally {
        if (generation === this.generation) this.mediaInfoHold = false;
      }
    });
  }

  showMessage(message: string): void {
    this.changed({ message });
  }

  // ---- reports and the end ----

  // Makes a played report now (flush requests, item changes, closing).
  flush(): Promise<void> {
    if (!this.played || !this.reportable) return Promise.resolve();
    const status = this.view.status;
    const position = Math.max(0, status ? status.currentTime : this.view.position);
    const duration = Math.max(0, status ? status.duration : this.view.duration);
    return this.report(position, duration);
  }

  // Stops everything of the current medium; the core is closed by `close`.
  dispose(): void {
    this.disposed = true;
    this.stopPoll();
    this.generation += 1;
    for (const timer of Object.values(this.syncTimers)) if (timer !== undefined) clearTimeout(timer);
    this.syncTimers = {};
  }

  close(): Promise<unknown> {
    this.dispose();
    return this.commands.close();
  }
}
