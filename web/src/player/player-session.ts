// One player screen's parts, made once and wired to each other: the engine
// that plays, the settings, subtitles, play list, series rules, panels,
// window presentation, picture, closing, notices and the actions on items.
// The screen renders their fields, binds their lifetimes to its own, and
// passes what the user does to them; `onChange` redraws it.
import { getQelVideoQualities } from "../cloud/cloud-commands";
import { type PlaybackControlAction, sendToWindow } from "../events/events";
import { getLocalMediaPoster } from "../media/media-commands";
import type { MediaItem } from "../media/media-model";
import { type MediaSource, isNetworkSource, isPlayableSource, mediaSource, sourceKey } from "../media/media-source";
import { windowControl } from "../shell/shell-commands";
import { errorMessage } from "../shell/transport";
import { PlayerClosing } from "./closing";
import { MediaActions } from "./media-actions";
import { MusicVisuals, effectiveStyle, playbackModeOf } from "./music/music-visuals";
import { Notices } from "./notices";
import { PlayerPanels } from "./panels";
import {
  type CoreMediaInfo,
  closePlaybackCore,
  getPlaybackCoreMediaInfo,
  getPlaybackCoreStatus,
  getPlaybackCoreSubtitle,
  getPlaybackCoreThumbnail,
  loadPlaybackCoreExternalSubtitle,
  openPlaybackCoreCloudMedia,
  openPlaybackCoreMedia,
  openPlaybackCoreMusic,
  pausePlaybackCore,
  playPlaybackCore,
  seekPlaybackCore,
  setPlaybackCoreAudioProcessing,
  setPlaybackCoreRate,
  setPlaybackCoreVolume,
} from "./playback-core-commands";
import type { EngineCommands } from "./engine/engine-base";
import { PlaybackEngine } from "./playback-engine";
import type { PlayerScreenProps } from "./player-contract";
import { PlayList } from "./playlist/play-list";
import type { PlaylistEntry } from "./playlist/playlist-model";
import { type SeriesInfo, SeriesRules, seriesOf } from "./series-rules";
import type { ImmersiveStyle, PlaybackMode } from "./player-settings";
import { SettingsState } from "./settings/settings-state";
import { FocusOrigin } from "./shortcuts";
import { Subtitles } from "./subtitles/subtitles";
import { VideoPicture } from "./video-picture";
import { WindowPresentation } from "./window-presentation";

// The playback core commands the engine sends.
const CORE_COMMANDS: EngineCommands = {
  openMedia: openPlaybackCoreMedia,
  openCloudMedia: openPlaybackCoreCloudMedia,
  openMusic: openPlaybackCoreMusic,
  status: getPlaybackCoreStatus,
  mediaInfo: getPlaybackCoreMediaInfo,
  subtitle: getPlaybackCoreSubtitle,
  play: playPlaybackCore,
  pause: pausePlaybackCore,
  seek: seekPlaybackCore,
  setRate: setPlaybackCoreRate,
  setVolume: setPlaybackCoreVolume,
  setAudioProcessing: setPlaybackCoreAudioProcessing,
  loadExternalSubtitle: loadPlaybackCoreExternalSubtitle,
  videoQualities: getQelVideoQualities,
  thumbnail: getPlaybackCoreThumbnail,
  close: closePlaybackCore,
};

// The elements of the screen the parts need.
export interface ScreenElements {
  screen(): HTMLElement | null;
  canvas(): HTMLCanvasElement | null;
  playlistPanel(): HTMLElement | null;
  menu(): HTMLElement | null;
}

export class PlayerSession {
  readonly notices: Notices;
  readonly settings: SettingsState;
  readonly engine: PlaybackEngine;
  readonly subtitles: Subtitles;
  readonly panels: PlayerPanels;
  readonly playList: PlayList;
  readonly series: SeriesRules;
  readonly presentation: WindowPresentation;
  readonly picture: VideoPicture;
  readonly closing: PlayerClosing;
  readonly actions: MediaActions;
  readonly musicVisuals: MusicVisuals;
  readonly focusOrigin = new FocusOrigin();
  // What the shown medium is, decided once per record the window is given.
  private decided: { media: MediaItem; source: MediaSource } | null = null;

  constructor(
    private readonly props: () => PlayerScreenProps,
    private readonly elements: ScreenElements,
    onChange: () => void,
  ) {
    const message = (text: string) => this.engine.showMessage(text);
    const engine = () => this.engine;
    const playable = () => this.playable;
    this.notices = new Notices(onChange);
    this.settings = new SettingsState({ engine, playable, message, onChange }, props().defaultRate);
    this.engine = new PlaybackEngine(CORE_COMMANDS, {
      settings: () => this.settings.engineSettings(),
      onChange,
      onStatus: (status) => {
        this.picture.status(status);
        this.subtitles?.tick();
        const current = this.props();
        if (current.media.kind !== "音乐" || current.inline) return;
        void sendToWindow("main", "zoziveded:playback-state", {
          media: current.media,
          playing: status.state === "playing",
          currentTime: status.currentTime,
          duration: status.duration,
        }).catch(() => {});
      },
      onFirstStatus: (status) => this.subtitles.firstStatus(status),
      onPlayedReport: (position, duration) => this.props().onRecordProgress(position, duration),
      onAdvanceDue: () => void this.playList.advance(),
      onThumbnail: (frame) => this.picture.thumbnail(frame),
      onPosterDue: () => void this.picture.capturePoster(),
      onMediaInfo: (info) => this.mediaInfo(info),
    });
    this.subtitles = new Subtitles({
      engine,
      media: () => this.media,
      playable,
      offset: () => this.settings.settings.subtitleOffset,
      chooseFile: () => this.props().onChooseSubtitleFile(),
      message,
      notify: (title, detail) => this.notices.show(title, detail),
      closePanels: () => {
        this.panels.closeSettings();
        this.panels.closePlaylist();
      },
      onChange,
    });
    this.panels = new PlayerPanels({
      onChange,
      focusScreen: () => this.focusScreen(),
      playlistHasFocus: () => Boolean(this.elements.playlistPanel()?.contains(document.activeElement)),
      closeMenu: () => this.playList.closeMenu(),
    });
    this.playList = new PlayList({
      media: () => this.media,
      playlist: () => this.props().playlist,
      engine,
      playbackMode: () => this.playbackMode,
      select: (media) => this.props().onSelectMedia(media),
      hidePanel: () => this.panels.hidePlaylist(),
      focusScreen: () => this.focusScreen(),
      message,
      onChange,
    });
    this.series = new SeriesRules(onChange);
    this.presentation = new WindowPresentation({ inline: props().inline, message, onChange });
    this.picture = new VideoPicture({
      canvas: () => this.elements.canvas(),
      media: () => this.media,
      posterResolved: (poster, origin) => this.props().onPosterResolved(poster, origin),
      message,
      onChange,
    });
    this.closing = new PlayerClosing({
      engine,
      media: () => this.media,
      capturePoster: () => this.picture.capturePoster(),
      message,
      onChange,
    });
    this.actions = new MediaActions({
      props: this.props,
      notices: this.notices,
      message,
      closeSettings: () => this.panels.closeSettings(),
      onChange,
    });
    this.musicVisuals = new MusicVisuals({
      settings: () => this.settings.settings,
      update: (patch) => this.settings.update(patch),
      notices: this.notices,
    });
  }

  // ---- what the screen shows ----

  get media(): MediaItem {
    return this.props().media;
  }

  get source(): MediaSource {
    const media = this.media;
    if (this.decided?.media !== media) this.decided = { media, source: mediaSource(media) };
    return this.decided.source;
  }

  get inline(): boolean {
    return this.props().inline;
  }

  get music(): boolean {
    return this.media.kind === "音乐";
  }

  get playable(): boolean {
    return isPlayableSource(this.source);
  }

  get network(): boolean {
    return isNetworkSource(this.source);
  }

  get key(): string {
    return sourceKey(this.source);
  }

  // The native video surface can be used once the window knows about it.
  get nativeReady(): boolean {
    return this.inline || this.props().nativeVideoReady;
  }

  get nativeVideo(): boolean {
    return this.nativeReady && this.props().nativeVideoAvailable && this.playable && !this.music;
  }

  entries(): PlaylistEntry[] {
    return this.playList.entries();
  }

  get musicCount(): number {
    return this.entries().filter((entry) => entry.media.kind === "音乐").length;
  }

  get seriesInfo(): SeriesInfo | null {
    return seriesOf(this.media, this.entries());
  }

  get style(): ImmersiveStyle {
    return effectiveStyle(this.settings.settings.immersiveStyle, this.musicCount);
  }

  get playbackMode(): PlaybackMode {
    return playbackModeOf(this.settings.settings, this.music, this.musicCount);
  }

  // The live picture is pumped into the canvas while a video plays or
  // gets ready without the native surface.
  get pumping(): boolean {
    const { status, playing } = this.engine.view;
    const state = status?.state;
    return (
      !this.music &&
      !this.nativeVideo &&
      this.playable &&
      Boolean(status?.available) &&
      (playing || state === "buffering" || state === "ready" || state === "preparing")
    );
  }

  // ---- what happens ----

  message(text: string): void {
    this.engine.showMessage(text);
  }

  screenElement(): HTMLElement | null {
    return this.elements.screen();
  }

  focusScreen(): void {
    this.elements.screen()?.focus();
  }

  // A new medium (or the native surface became known): everything of the
  // previous one starts again, and a local video's cached poster is asked
  // for.
  open(): void {
    if (!this.nativeReady) return;
    const media = this.media;
    this.settings.opened();
    this.playList.opened();
    this.picture.opened();
    this.subtitles.opened();
    this.engine.open({ media, nativeVideo: this.nativeVideo, skip: this.series.activeSkip(this.seriesInfo) });
    const source = this.source;
    if (source.type === "local" && !this.music && media.posterOrigin !== "metadata") {
      void getLocalMediaPoster(source.path).then(
        (poster) => poster && this.props().onPosterResolved(poster, "local-native"),
        () => {},
      );
    }
  }

  togglePlay(): void {
    void this.engine.togglePlay();
  }

  seekBy(seconds: number): void {
    const duration = this.engine.view.duration;
    const target = Math.max(0, this.engine.view.position + seconds);
    this.engine.requestSeek(duration > 0 ? Math.min(target, duration) : target, true);
  }

  // What the media information tells the parts: the audio track, the
  // subtitle track, the window's shape.
  private mediaInfo(info: CoreMediaInfo): void {
    this.settings.mediaInfo(info);
    this.subtitles.mediaInfo(info);
    this.presentation.mediaInfo(info, this.music);
  }

  // The main window steers a music window.
  remoteControl(payload: { action: PlaybackControlAction; value?: number }): void {
    if (!this.music || !payload) return;
    if (payload.action === "play") void this.engine.playWanted();
    else if (payload.action === "toggle") this.togglePlay();
    else if (payload.action === "seek" && typeof payload.value === "number" && Number.isFinite(payload.value)) {
      this.engine.requestSeek(payload.value, false);
    } else if (payload.action === "loop") this.settings.update({ playbackMode: payload.value ? "列表循环" : "顺序播放" });
    else if (payload.action === "restore") {
      void windowControl
        .show()
        .then(() => windowControl.setFocus())
        .catch((error) => this.message(errorMessage(error, "打开音乐播放窗口失败")));
    }
  }

  // A press anywhere: outside the menu it closes the menu; outside the
  // play list (and any control) it closes the play list.
  pointerPressed(event: PointerEvent): void {
    const target = event.target as Element | null;
    const menu = this.elements.menu();
    if (this.playList.menu && menu && !menu.contains(target)) this.playList.closeMenu();
    if (!this.panels.playlist || !target) return;
    if (this.elements.playlistPanel()?.contains(target) || menu?.contains(target)) return;
    if (target.closest("[data-playlist-trigger], button, input, select, textarea, a, [contenteditable]")) return;
    this.panels.closePlaylist();
  }

  dispose(): void {
    this.subtitles.dispose();
    this.notices.dispose();
  }
}
