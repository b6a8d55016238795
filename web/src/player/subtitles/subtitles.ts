// The player's subtitles: whether they are shown, the track or file in use
// (each choice confirmed with the core), the source tab of the settings
// (the embedded tracks, a local file, the online search, AI subtitles), the
// online search window and the AI subtitle tab. A plain object: the screen
// renders its fields and the subtitle view's controls; the commands go
// through the engine's operation chain.
import { subscribe } from "../../events/events";
import type { MediaItem } from "../../media/media-model";
import { cloudSourceOf, mediaSource } from "../../media/media-source";
import { errorMessage } from "../../shell/transport";
import {
  type CoreMediaInfo,
  type CoreSubtitleEvent,
  type CoreTrack,
  type PlaybackCoreStatus,
  getPlaybackCoreMediaInfo,
  loadPlaybackCoreExternalSubtitle,
  selectPlaybackCoreSubtitleTrack,
} from "../playback-core-commands";
import { statusCanSeek } from "../engine/core-status";
import type { Enqueue } from "../engine/engine-base";
import type { EngineView } from "../engine/engine-view";
import { AiSubtitleController } from "./ai-subtitle-controller";
import { OnlineSubtitleSearch } from "./online-search";
import { SUBTITLE_PROVIDER_INFO, SubtitleProviderStore } from "./providers";
import {
  type CloudSubtitle,
  cancelAiSubtitle,
  clearAiSubtitles,
  downloadAssrt,
  downloadOpenSubtitles,
  generateAiSubtitleWindow,
  getAiSubtitleCapability,
  loadAiSubtitleCache,
  prepareQelMatchingSubtitles,
  searchAssrt,
  searchOpenSubtitles,
} from "./subtitle-commands";

// Where the subtitle comes from: the tabs of the subtitle view; "云端"
// only for cloud items.
export const SUBTITLE_SOURCES = ["内嵌", "云端", "本地", "搜索", "AI字幕"] as const;
export type SubtitleSource = (typeof SUBTITLE_SOURCES)[number];
export const subtitleSources = (cloud: boolean): SubtitleSource[] =>
  SUBTITLE_SOURCES.filter((source) => cloud || source !== "云端");

// The same-name subtitles of a cloud video's folder.
export interface CloudSubtitles {
  entries: CloudSubtitle[];
  loading: boolean;
  error: string;
  reload: number;
}

// The track (or file) in use: its label, the embedded track's index, the
// loaded file's path and its track in the core.
export interface SubtitleChoice {
  label: string;
  index: number | null;
  external: string | null;
  externalIndex: number | null;
}

// A picture cue of a bitmap subtitle track, placed in a drawing of the
// video's size.
export interface BitmapCue {
  url: string;
  x: number;
  y: number;
  width: number;
  height: number;
  videoWidth: number;
  videoHeight: number;
}

// What the subtitle view shows and does.
export interface SubtitleControls {
  shown: boolean;
  label: string;
  tracks: CoreTrack[];
  selectedIndex: number | null;
  externalLoaded: boolean;
  source: SubtitleSource;
  // The label of the online subtitle source in use, when one is set up.
  searchProvider: string | null;
  ai: AiSubtitleController;
  music: boolean;
  sources: SubtitleSource[];
  cloud: CloudSubtitles;
  onCloudSubtitle: (entry: CloudSubtitle) => void;
  onCloudReload: () => void;
  onToggle: () => void;
  onSelectTrack: (track: CoreTrack, label: string) => void;
  onChooseFile: () => void;
  onSource: (source: SubtitleSource) => void;
  onOpenSearch: () => void;
}

export function subtitleTrackLabel(track: CoreTrack, position: number): string {
  return `${position + 1}. ${track.title || track.language || "字幕"} · ${track.bitmap ? "图像字幕" : "文本字幕"}`;
}

// Below this stream index a track is an external file loaded into the core.
export const EXTERNAL_STREAM_INDEX = -100000;

// Embedded tracks (a loaded file shows up with a stream index far below 0).
export const embeddedTracks = (tracks: CoreTrack[]) =>
  tracks.filter((track) => (track.streamIndex ?? 0) > EXTERNAL_STREAM_INDEX);

// The track the core has selected: the one marked so, else the one at the
// selected index.
export function selectedTrack(info: CoreMediaInfo): CoreTrack | undefined {
  const tracks = info.subtitleTracks ?? [];
  return tracks.find((track) => track.selected) ?? tracks.find((track) => track.trackIndex === info.subtitleSelectedIndex);
}

// The picture of a bitmap cue and where it sits on the video; none for a
// cue without a picture or a video size.
export function bitmapCueOf(cue: CoreSubtitleEvent): BitmapCue | null {
  const url = cue.bitmapDataUrl;
  const number = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);
  const videoWidth = number(cue.videoWidth);
  const videoHeight = number(cue.videoHeight);
  if (typeof url !== "string" || url === "" || videoWidth <= 0 || videoHeight <= 0) return null;
  return {
    url,
    x: number(cue.bitmapX),
    y: number(cue.bitmapY),
    width: number(cue.bitmapWidth),
    height: number(cue.bitmapHeight),
    videoWidth,
    videoHeight,
  };
}

// The pause before confirmation attempt n (from 0): 60 ms + 40 ms x n.
export const confirmationPause = (attempt: number) => 60 + 40 * attempt;
const CONFIRM_ATTEMPTS = 6;

const NO_SUBTITLE: SubtitleChoice = { label: "关闭字幕", index: null, external: null, externalIndex: null };

// What the subtitles need of the engine: its view and operation chain, the
// external file it opens with, the media information a confirmed choice
// read, and a seek that shows the new track's cue at once.
export interface SubtitleEngine {
  readonly view: EngineView;
  enqueue: Enqueue;
  setExternalSubtitle(path: string | null): void;
  storeMediaInfo(info: CoreMediaInfo): void;
  seekWithRetry(position: number): Promise<PlaybackCoreStatus>;
}

export interface SubtitlesHost {
  engine(): SubtitleEngine;
  media(): MediaItem;
  playable(): boolean;
  // The subtitle timing offset of the settings, seconds.
  offset(): number;
  // The file dialog of the window.
  chooseFile(): Promise<string | null>;
  message(text: string): void;
  notify(title: string, detail: string): void;
  // The search window closes the settings panel and the play list.
  closePanels(): void;
  onChange(): void;
  sleep?: (ms: number) => Promise<void>;
  clipboard?: (text: string) => Promise<void>;
}

class MediumChanged extends Error {
  constructor() {
    super("媒体已切换，字幕加载已取消");
  }
}

export class Subtitles {
  shown = true;
  choice: SubtitleChoice = NO_SUBTITLE;
  source: SubtitleSource = "内嵌";
  // Loads and selections running ("正在切换字幕…" shows meanwhile).
  switching = 0;
  readonly providers: SubtitleProviderStore;
  readonly search: OnlineSubtitleSearch;
  readonly ai: AiSubtitleController;
  cloud: CloudSubtitles = { entries: [], loading: false, error: "", reload: 0 };
  // The cloud list asked for: pick code, parent id and reload count.
  private cloudKey: string | null = null;
  private opening = 0;
  private readonly stops: (() => void)[] = [];
  private readonly sleep: (ms: number) => Promise<void>;

  constructor(private readonly host: SubtitlesHost) {
    this.sleep = host.sleep ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
    this.providers = new SubtitleProviderStore();
    this.search = new OnlineSubtitleSearch({
      store: this.providers,
      services: { searchAssrt, searchOpenSubtitles, downloadAssrt, downloadOpenSubtitles },
      apply: (path, title) => this.loadExternal(path, "搜索", title),
      playable: () => this.host.playable(),
    });
    this.stops.push(this.search.subscribe(() => host.onChange()));
    this.ai = new AiSubtitleController(
      {
        media: () => {
          const media = this.host.media();
          const source = mediaSource(media);
          return {
            music: media.kind === "音乐",
            path: source.type === "local" ? source.path : undefined,
            cloudPickCode: source.type === "cloud" ? source.pickCode : undefined,
            position: typeof media.position === "number" ? media.position : 0,
          };
        },
        position: () => this.host.engine().view.position,
        duration: () => this.host.engine().view.duration,
        playing: () => this.host.engine().view.playing,
        sourceIsAi: () => this.source === "AI字幕",
        showAiSubtitles: (label) => {
          this.host.engine().setExternalSubtitle(null);
          this.choice = { ...NO_SUBTITLE, label };
          this.source = "AI字幕";
          this.shown = true;
          this.host.message("");
          this.host.onChange();
        },
        hideAiSubtitles: () => {
          this.shown = false;
          this.choice = { ...this.choice, label: "关闭字幕" };
          this.host.onChange();
        },
        redrawCue: () => this.host.onChange(),
        notify: (title, detail) => this.host.notify(title, detail),
      },
      {
        getCapability: getAiSubtitleCapability,
        generateWindow: generateAiSubtitleWindow,
        loadCache: loadAiSubtitleCache,
        cancel: cancelAiSubtitle,
        clear: clearAiSubtitles,
        subscribeProgress: (handler) => subscribe("ai-subtitle-progress", handler),
        writeClipboard: host.clipboard ?? ((text) => navigator.clipboard.writeText(text)),
      },
    );
    this.stops.push(this.ai.onChange(() => host.onChange()));
    this.ai.start();
    this.stops.push(subscribe("subtitle-download-progress", (progress) => this.search.progress(progress)));
  }

  dispose(): void {
    for (const stop of this.stops.splice(0)) stop();
    this.ai.dispose();
    this.search.dispose();
  }

  // A new medium: shown, no track, the embedded tab, no download; the AI
  // tab starts again and restores the medium's cached AI subtitles.
  opened(): void {
    this.opening += 1;
    this.shown = true;
    this.choice = NO_SUBTITLE;
    this.source = "内嵌";
    this.switching = 0;
    this.cloud = { entries: [], loading: false, error: "", reload: 0 };
    this.cloudKey = null;
    this.search.resetForMedium();
    this.ai.openMedia();
    this.host.onChange();
  }

  // The core's first status tells whether subtitles start shown.
  firstStatus(status: PlaybackCoreStatus): void {
    const policy = (status.projection as { interactionPolicy?: { defaultEnableSubtitle?: boolean } } | null)?.interactionPolicy;
    this.shown = policy?.defaultEnableSubtitle !== false;
    this.host.onChange();
  }

  // The embedded track the core chose.
  mediaInfo(info: CoreMediaInfo): void {
    const embedded = embeddedTracks(info.subtitleTracks ?? []);
    const chosen = embedded.find((track) => track.selected) ?? embedded.find((track) => track.trackIndex === info.subtitleSelectedIndex);
    if (!chosen || this.choice.external || this.source === "AI字幕") return;
    this.choice = { ...this.choice, index: chosen.trackIndex, label: subtitleTrackLabel(chosen, embedded.indexOf(chosen)) };
    this.host.onChange();
  }

  // Each status poll: the AI tab asks for its next window in time, and a
  // cloud video's same-name subtitles are fetched after its first frame.
  tick(): void {
    this.ai.tick();
    this.fetchCloudSubtitles();
  }

  private fetchCloudSubtitles(): void {
    const media = this.host.media();
    const cloud = cloudSourceOf(media);
    if (media.kind === "音乐" || !cloud?.parentId) return;
    const { pickCode, parentId, fileName } = cloud;
    if (this.host.engine().view.status?.firstVideoFrame !== true) return;
    const key = `${pickCode}:${parentId}:${this.cloud.reload}`;
    if (key === this.cloudKey) return;
    this.cloudKey = key;
    const opening = this.opening;
    this.cloud = { ...this.cloud, loading: true, error: "" };
    this.host.onChange();
    prepareQelMatchingSubtitles(pickCode, parentId, fileName).then(
      (entries) => {
        if (opening !== this.opening) return;
        this.cloud = { ...this.cloud, entries, loading: false };
        this.host.onChange();
        const first = entries[0];
        if (first) void this.useCloudSubtitle(first);
      },
      (error) => {
        if (opening !== this.opening) return;
        this.cloud = { ...this.cloud, entries: [], loading: false, error: errorMessage(error, "读取同名云端字幕失败") };
        this.host.onChange();
      },
    );
  }

  async useCloudSubtitle(entry: CloudSubtitle): Promise<void> {
    try {
      await this.loadExternal(entry.path, "云端", entry.label);
    } catch (error) {
      this.host.message(errorMessage(error, "切换云端字幕失败"));
    }
  }

  reloadCloud(): void {
    this.cloud = { ...this.cloud, reload: this.cloud.reload + 1 };
    this.host.onChange();
    this.fetchCloudSubtitles();
  }

  // The lines of the cue shown now: the AI cue while the AI tab is the
  // source, else the core's text cue.
  cueLines(cue: CoreSubtitleEvent | null): string[] {
    if (!this.shown) return [];
    const text = this.source === "AI字幕" ? this.ai.cueText(this.host.engine().view.position, this.host.offset()) : cue?.text;
    return text ? text.split(/\r?\n/).filter((line) => line.trim() !== "") : [];
  }

  // The picture cue of a bitmap track, while subtitles are shown.
  bitmapCue(cue: CoreSubtitleEvent | null): BitmapCue | null {
    if (!this.shown || this.source === "AI字幕" || !cue) return null;
    return bitmapCueOf(cue);
  }

  // The key "C": shows or hides the cues without changing the track.
  toggleShown(): void {
    this.shown = !this.shown;
    if (this.source === "AI字幕") this.ai.setShown(this.shown);
    this.host.onChange();
  }

  // ---- confirming a choice with the core ----

  // Reads the media info until the core shows the choice: an external file
  // (`external`), the track `index`, or any track; the confirmed track.
  async confirm(external: boolean, index: number | null): Promise<CoreTrack | undefined> {
    const opening = this.opening;
    for (let attempt = 0; attempt < CONFIRM_ATTEMPTS; attempt += 1) {
      const info = await getPlaybackCoreMediaInfo();
      if (opening !== this.opening) throw new MediumChanged();
      const track = selectedTrack(info);
      const confirmed = external
        ? track !== undefined && (track.streamIndex ?? 0) < EXTERNAL_STREAM_INDEX
        : index !== null
          ? track?.trackIndex === index
          : track !== undefined;
      if (confirmed) {
        this.host.engine().storeMediaInfo(info);
        return track;
      }
      await this.sleep(confirmationPause(attempt));
    }
    throw new Error(external ? "ZoziveDed Core 未确认外挂字幕已启用" : "ZoziveDed Core 未确认所选字幕轨道已启用");
  }

  private async switchWith<T>(run: () => Promise<T>): Promise<T> {
    this.switching += 1;
    this.host.onChange();
    try {
      return await run();
    } finally {
      this.switching = Math.max(0, this.switching - 1);
      this.host.onChange();
    }
  }

  // Loads a subtitle file into the core and makes it the one shown.
  async loadExternal(path: string, source: SubtitleSource, label: string): Promise<void> {
    const engine = this.host.engine();
    await this.switchWith(async () => {
      await engine.enqueue(() => loadPlaybackCoreExternalSubtitle(path));
      const track = await this.confirm(true, null);
      engine.setExternalSubtitle(path);
      this.choice = { label, index: this.choice.index, external: path, externalIndex: track?.trackIndex ?? null };
      this.source = source;
      this.shown = true;
      if (this.ai.state.aiShown) this.ai.setShown(false);
      this.host.message("");
    });
  }

  select(track: CoreTrack, label: string, failure = "切换字幕轨道失败"): void {
    if (!this.host.playable()) {
      this.choice = { ...this.choice, label, index: track.trackIndex };
      this.source = "内嵌";
      this.shown = true;
      this.host.onChange();
      return;
    }
    const engine = this.host.engine();
    void this.switchWith(async () => {
      const status = await engine.enqueue(() => selectPlaybackCoreSubtitleTrack(track.trackIndex));
      await this.confirm(false, track.trackIndex);
      // The cue under the position shows at once after a re-seek there.
      const position = Math.max(status?.currentTime ?? 0, engine.view.position);
      if (position > 0.25 && statusCanSeek(engine.view.status)) {
        await engine.enqueue(() => engine.seekWithRetry(position)).catch((error) => {
          this.host.notify("字幕轨道已切换", `${errorMessage(error, "当前字幕无法即时刷新")}，下一条字幕会自动显示`);
        });
      }
      engine.setExternalSubtitle(null);
      this.choice = { label, index: track.trackIndex, external: null, externalIndex: null };
      this.source = "内嵌";
      this.shown = true;
      if (this.ai.state.aiShown) this.ai.setShown(false);
      this.host.message("");
    }).catch((error) => this.host.message(errorMessage(error, failure)));
  }

  // The display switch: off turns the track off in the core, on brings
  // back the file or track in use (or the first track).
  toggleDisplay(): void {
    if (this.source === "AI字幕") {
      this.shown = !this.shown;
      this.ai.setShown(this.shown);
      this.choice = { ...this.choice, label: this.shown ? "AI字幕" : "关闭字幕" };
      this.host.onChange();
      return;
    }
    if (!this.host.playable()) {
      this.toggleShown();
      return;
    }
    const engine = this.host.engine();
    if (this.shown) {
      void engine
        .enqueue(() => selectPlaybackCoreSubtitleTrack(-1))
        .then(
          () => {
            this.shown = false;
            this.choice = { ...this.choice, label: "关闭字幕" };
            this.host.onChange();
          },
          (error) => this.host.message(errorMessage(error, "关闭字幕失败")),
        );
      return;
    }
    const { external, externalIndex } = this.choice;
    if (external && this.source !== "内嵌") {
      const label = this.choice.label === "关闭字幕" ? "外挂字幕" : this.choice.label;
      const run =
        externalIndex === null
          ? this.loadExternal(external, this.source, label)
          : this.switchWith(async () => {
              await engine.enqueue(() => selectPlaybackCoreSubtitleTrack(externalIndex));
              await this.confirm(true, null);
              this.shown = true;
              this.choice = { ...this.choice, label };
            });
      void run.catch((error) => this.host.message(errorMessage(error, "开启外部字幕失败")));
      return;
    }
    const tracks = this.embedded();
    const track = tracks.find((entry) => entry.trackIndex === this.choice.index) ?? tracks[0];
    if (!track) {
      this.shown = false;
      this.host.onChange();
      return;
    }
    this.select(track, subtitleTrackLabel(track, tracks.indexOf(track)), "开启字幕失败");
  }

  async chooseFile(): Promise<void> {
    const path = await this.host.chooseFile();
    if (!path) return;
    try {
      await this.loadExternal(path, "本地", "本地字幕");
    } catch (error) {
      this.host.message(errorMessage(error, "加载本地字幕失败"));
    }
  }

  openSearch(): void {
    this.host.closePanels();
    this.source = "搜索";
    this.search.open(this.host.media().title);
    this.host.onChange();
  }

  chooseSource(source: SubtitleSource): void {
    if (source === "本地") {
      void this.chooseFile();
      return;
    }
    if (source === "搜索") {
      this.openSearch();
      return;
    }
    this.source = source;
    this.host.onChange();
    if (source === "云端") {
      const first = this.cloud.entries[0];
      if (first) void this.useCloudSubtitle(first);
      return;
    }
    if (source === "AI字幕") {
      this.ai.chooseTab();
      if (this.ai.state.cues.length > 0) this.ai.setShown(this.shown);
      return;
    }
    if (this.ai.state.aiShown) this.ai.setShown(false);
    if (!this.host.playable()) return;
    const tracks = this.embedded();
    const track = tracks.find((entry) => entry.trackIndex === this.choice.index) ?? tracks[0];
    if (track) this.select(track, subtitleTrackLabel(track, tracks.indexOf(track)), "切换内嵌字幕失败");
  }

  // The label of the online source set up: the chosen one, else the first
  // enabled one.
  get searchProvider(): string | null {
    const chosen = this.search.state.chosen;
    return chosen ? SUBTITLE_PROVIDER_INFO[chosen.id].label : null;
  }

  controls(): SubtitleControls {
    const mediaInfo = this.host.engine().view.mediaInfo;
    const label = this.source === "AI字幕" || this.shown ? this.choice.label : "关闭字幕";
    return {
      shown: this.shown,
      label,
      tracks: mediaInfo?.subtitleTracks ?? [],
      selectedIndex: this.shown && this.source === "内嵌" ? this.choice.index : null,
      externalLoaded: this.choice.external !== null,
      source: this.source,
      searchProvider: this.searchProvider,
      ai: this.ai,
      music: this.host.media().kind === "音乐",
      sources: subtitleSources(mediaSource(this.host.media()).type === "cloud"),
      cloud: this.cloud,
      onCloudSubtitle: (entry) => void this.useCloudSubtitle(entry),
      onCloudReload: () => this.reloadCloud(),
      onToggle: () => this.toggleDisplay(),
      onSelectTrack: (track, trackLabel) => this.select(track, trackLabel),
      onChooseFile: () => void this.chooseFile(),
      onSource: (source) => this.chooseSource(source),
      onOpenSearch: () => this.openSearch(),
    };
  }

  private embedded(): CoreTrack[] {
    return embeddedTracks(this.host.engine().view.mediaInfo?.subtitleTracks ?? []);
  }
}
