// The AI subtitle tab's work: the capability check, window-by-window
// generation with its progress, the next window asked for while playing,
// the cached subtitles restored when a medium opens, cancelling, clearing
// and the copyable diagnostic. A plain object: the player hands it its host
// (the medium, the position, the subtitle display) and the services (the
// bridge, the progress events, the clipboard), and renders what `state`
// holds whenever `onChange` fires.
import type {
  AiMediaKey,
  AiRuntimeCapability,
  AiSubtitleCacheResult,
  AiSubtitleCue,
  AiSubtitleProgress,
  AiSubtitleRequest,
  AiSubtitleWindowResult,
} from "./subtitle-commands";
import {
  AI_ENGINES,
  AI_OPTION_MESSAGES,
  AI_SPOKEN_LANGUAGES,
  AI_SUBTITLE_LANGUAGES,
  AI_TRANSLATORS,
  DEFAULT_AI_OPTIONS,
  INITIAL_AI_VIEW,
  aiCueAt,
  aiDiagnosticText,
  aiEngineLabel,
  aiWindowText,
  alignedWindowStart,
  friendlyAiFailure,
  isAiBusy,
  isChoice,
  newAiRequestId,
  nextContinuousStart,
  sortCues,
  windowLengthMessage,
  type AiSubtitleOptions,
  type AiSubtitleViewState,
} from "./ai-subtitle-model";

// The medium the player shows, as far as AI subtitles care.
export interface AiSubtitleMedia {
  music: boolean;
  path?: string;
  cloudPickCode?: string;
  position?: number;
}

export interface AiSubtitleHost {
  media(): AiSubtitleMedia | null;
  // The displayed position and the known duration (0 when unknown), seconds.
  position(): number;
  duration(): number;
  playing(): boolean;
  // Whether the subtitle source is "AI字幕".
  sourceIsAi(): boolean;
  // Cues are ready: forget any external subtitle file, make "AI字幕" the
  // source with this label, show subtitles and draw the cue at the position,
  // and clear the player's message line.
  showAiSubtitles(label: string): void;
  // The cache was cleared: hide subtitles, clear the drawn cue, label "关闭字幕".
  hideAiSubtitles(): void;
  // Draw (or clear) the cue at the displayed position again.
  redrawCue(): void;
  notify(title: string, detail: string): void;
}

export interface AiSubtitleServices {
  getCapability(): Promise<AiRuntimeCapability>;
  generateWindow(request: AiSubtitleRequest): Promise<AiSubtitleWindowResult>;
  loadCache(media: AiMediaKey, currentSeconds: number): Promise<AiSubtitleCacheResult | null>;
  cancel(requestId: string): Promise<unknown>;
  clear(requestId: string | undefined, media: AiMediaKey): Promise<unknown>;
  subscribeProgress(handler: (progress: AiSubtitleProgress) => void): () => void;
  writeClipboard(text: string): Promise<void>;
  newRequestId?: () => string;
}

export interface AiSubtitleTabState {
  options: AiSubtitleOptions;
  view: AiSubtitleViewState;
  capability: AiRuntimeCapability | null;
  cues: AiSubtitleCue[];
  // The window the cues belong to, and where a translation retry starts.
  cueWindow: { start: number; end: number } | null;
  fallbackStart: number | null;
  // Whether AI cues are drawn (the subtitle switch while the source is AI字幕).
  aiShown: boolean;
}

const errorText = (error: unknown, fallback: string): string => {
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    const message = (error as { message: string }).message;
    if (message) return message;
  }
  if (typeof error === "string" && error) return error;
  return fallback;
};

const mediaKey = (media: AiSubtitleMedia): AiMediaKey => ({
  mediaPath: media.path || undefined,
  cloudPickCode: media.cloudPickCode || undefined,
});

export class AiSubtitleController {
  state: AiSubtitleTabState = {
    options: { ...DEFAULT_AI_OPTIONS },
    view: { ...INITIAL_AI_VIEW },
    capability: null,
    cues: [],
    cueWindow: null,
    fallbackStart: null,
    aiShown: false,
  };
  private listeners = new Set<() => void>();
  private unsubscribe: (() => void) | null = null;
  private mediaToken = 0;
  private checking: Promise<void> | null = null;

  constructor(
    private readonly host: AiSubtitleHost,
    private readonly services: AiSubtitleServices,
  ) {}

  start(): void {
    if (this.unsubscribe) return;
    this.unsubscribe = this.services.subscribeProgress((progress) => this.onProgress(progress));
  }

  // The screen or its window closes: a running request is cancelled.
  dispose(): void {
    this.cancelRunning();
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.listeners.clear();
  }

  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // The text to draw at the position, while AI cues are shown.
  cueText(position: number, offset: number): string | null {
    if (!this.state.aiShown) return null;
    return aiCueAt(this.state.cues, position, offset);
  }

  // The AI tab was chosen.
  chooseTab(): void {
    if (this.state.capability === null) void this.check();
  }

  check(): Promise<void> {
    if (this.checking) return this.checking;
    this.setView({ state: "checking", message: "正在检测 AI 字幕组件" });
    const run = this.services.getCapability().then(
      (capability) => {
        this.update({ capability });
        this.setView({ state: capability.available ? "idle" : "unavailable", message: capability.message });
      },
      (error) => this.setView({ state: "failed", message: errorText(error, "无法检测 AI 字幕组件"), diagnostic: "" }),
    );
    this.checking = run.finally(() => {
      this.checking = null;
    });
    return this.checking;
  }

  // A new medium opened: back to idle, and its cached subtitles restored.
  openMedia(): void {
    this.cancelRunning();
    const token = ++this.mediaToken;
    this.update({ view: { ...INITIAL_AI_VIEW }, cues: [], cueWindow: null, fallbackStart: null, aiShown: false });
    const media = this.host.media();
    if (!media || media.music || (!media.path && !media.cloudPickCode)) return;
    const position = Math.max(0, media.position ?? 0);
    this.services.loadCache(mediaKey(media), Number.isFinite(position) ? position : 0).then(
      (cached) => {
        if (token !== this.mediaToken || !cached || cached.cues.length === 0) return;
        if (this.state.view.requestId || isAiBusy(this.state.view.state)) return;
        this.restore(cached);
      },
      (error) => {
        if (token !== this.mediaToken) return;
        this.setView({ state: "failed", message: errorText(error, "读取上次 AI 字幕缓存失败"), diagnostic: "" });
      },
    );
  }

  async generate(startSeconds?: number): Promise<void> {
    const media = this.host.media();
    if (isAiBusy(this.state.view.state) || !media || media.music) return;
    if (!this.toolsAvailable()) {
      await this.check();
      if (!this.toolsAvailable()) return;
      if (isAiBusy(this.state.view.state)) return;
    }
    if (!media.path && !media.cloudPickCode) {
      this.setView({ state: "failed", message: "当前网络媒体还没有可用的 AI 音频流", diagnostic: "" });
      return;
    }
    const { options, view } = this.state;
    const w = options.windowSeconds;
    const base =
      view.state === "failed" && view.windowEnd > view.windowStart ? view.windowStart : this.host.position();
    const start = alignedWindowStart(startSeconds ?? base, w);
    const requestId = (this.services.newRequestId ?? newAiRequestId)();
    this.setView({
      requestId,
      state: "resolving",
      message: "正在准备媒体音频流",
      diagnostic: "",
      windowStart: start,
      windowEnd: start + w,
    });
    const request: AiSubtitleRequest = {
      requestId,
      ...mediaKey(media),
      engine: options.engine,
      language: options.language,
      subtitleLanguage: options.subtitleLanguage,
      translator: options.translator,
      startSeconds: start,
      windowSeconds: w,
    };
    try {
      const result = await this.services.generateWindow(request);
      if (this.state.view.requestId !== requestId) return;
      this.showCues(result.cues, result.windowStart, result.windowEnd, result.fallbackStart);
      this.setView({
        requestId: "",
        state: result.degraded ? "degraded" : "ready",
        message: result.message,
        diagnostic: "",
        windowStart: result.windowStart,
        windowEnd: result.windowEnd,
      });
      if (result.degraded) {
        this.host.notify("已显示原文字幕", "中文翻译暂不可用，可稍后重试");
      } else {
        this.host.notify("AI字幕已启用", `${aiWindowText(result.windowStart, this.endWithin(result.windowStart, result.windowEnd))} 已完成`);
      }
    } catch (error) {
      if (this.state.view.requestId !== requestId) return;
      const text = errorText(error, "AI 字幕生成失败");
      if (text.includes("取消")) {
        this.setView({ requestId: "", state: "cancelled", message: text, diagnostic: "" });
      } else {
        this.setView({
          requestId: "",
          state: "failed",
          message: friendlyAiFailure(text, aiEngineLabel(options.engine)),
          diagnostic: text,
          windowStart: start,
          windowEnd: start + w,
        });
      }
    }
  }

  // The main button.
  runMainAction(): Promise<void> {
    if (this.state.view.state === "degraded" && this.state.fallbackStart !== null) {
      return this.generate(this.state.fallbackStart);
    }
    return this.generate();
  }

  // Called on every poll tick: asks for the next window before this one ends.
  tick(): void {
    const { view, options, cueWindow } = this.state;
    if (!this.host.sourceIsAi() || !this.host.playing()) return;
    if ((view.state !== "ready" && view.state !== "degraded") || !cueWindow) return;
    const next = nextContinuousStart({
      position: this.host.position(),
      windowStart: view.windowStart,
      windowEnd: view.windowEnd,
      windowSeconds: options.windowSeconds,
      duration: this.host.duration(),
    });
    if (next !== null) void this.generate(next);
  }

  async cancel(): Promise<void> {
    const requestId = this.state.view.requestId;
    if (!requestId) return;
    this.setView({ requestId: "", state: "cancelled", message: "AI 字幕生成已取消", diagnostic: "" });
    try {
      await this.services.cancel(requestId);
    } catch (error) {
      this.setView({ state: "failed", message: errorText(error, "取消 AI 字幕失败"), diagnostic: "" });
    }
  }

  setOption<K extends keyof AiSubtitleOptions>(key: K, value: AiSubtitleOptions[K]): void {
    this.cancelRunning();
    this.forgetCues();
    this.update({ options: { ...this.state.options, [key]: value } });
    const message =
      key === "windowSeconds" ? windowLengthMessage(value as number) : AI_OPTION_MESSAGES[key as keyof typeof AI_OPTION_MESSAGES];
    this.setView({ requestId: "", state: "idle", message, diagnostic: "", windowStart: 0, windowEnd: 0 });
  }

  async clear(): Promise<void> {
    const media = this.host.media();
    if (!media || this.state.view.state === "checking") return;
    const requestId = this.state.view.requestId || undefined;
    this.setView({ requestId: "", state: "checking", message: "正在清除当前影片的 AI 字幕", diagnostic: "" });
    try {
      await this.services.clear(requestId, mediaKey(media));
      this.update({ cues: [], cueWindow: null, fallbackStart: null, aiShown: false });
      this.host.hideAiSubtitles();
      this.setView({ state: "idle", message: "当前影片的 AI 字幕已清除，可重新生成", windowStart: 0, windowEnd: 0 });
      this.host.notify("AI字幕已清除", "当前影片的 AI 字幕缓存已删除");
    } catch (error) {
      this.setView({ state: "failed", message: errorText(error, "清除 AI 字幕失败"), diagnostic: "" });
    }
  }

  // The subtitle switch while the source is AI字幕.
  setShown(shown: boolean): void {
    this.update({ aiShown: shown });
    this.host.redrawCue();
  }

  async copyDiagnostic(): Promise<void> {
    try {
      await this.services.writeClipboard(aiDiagnosticText(this.state.view));
      this.host.notify("诊断已复制", "可直接粘贴给 AI 排查");
    } catch {
      this.host.notify("复制失败", "系统剪贴板当前不可用");
    }
  }

  private toolsAvailable(): boolean {
    return this.state.capability?.available === true;
  }

  private onProgress(progress: AiSubtitleProgress): void {
    const view = this.state.view;
    if (!view.requestId || progress.requestId !== view.requestId) return;
    // The answer itself ends the request; "completed" adds nothing to it.
    if (progress.state === "completed") return;
    if (progress.state === "failed") {
      this.setView({
        state: "failed",
        message: friendlyAiFailure(progress.message, aiEngineLabel(this.state.options.engine)),
        diagnostic: progress.message,
        windowStart: progress.windowStart,
        windowEnd: progress.windowEnd,
      });
      return;
    }
    this.setView({
      state: progress.state,
      message: progress.message,
      windowStart: progress.windowStart,
      windowEnd: progress.windowEnd,
    });
  }

  private restore(cached: AiSubtitleCacheResult): void {
    const options: AiSubtitleOptions = {
      windowSeconds: cached.windowSeconds === 600 || cached.windowSeconds === 1200 ? cached.windowSeconds : 300,
      engine: isChoice(AI_ENGINES, cached.engine) ? cached.engine : this.state.options.engine,
      language: isChoice(AI_SPOKEN_LANGUAGES, cached.language) ? cached.language : this.state.options.language,
      subtitleLanguage: isChoice(AI_SUBTITLE_LANGUAGES, cached.subtitleLanguage)
        ? cached.subtitleLanguage
        : this.state.options.subtitleLanguage,
      translator: isChoice(AI_TRANSLATORS, cached.translator) ? cached.translator : this.state.options.translator,
    };
    this.update({ options });
    this.showCues(cached.cues, cached.windowStart, cached.windowEnd, cached.fallbackStart);
    this.setView({
      requestId: "",
      state: cached.degraded ? "degraded" : "ready",
      message: cached.message,
      diagnostic: "",
      windowStart: cached.windowStart,
      windowEnd: cached.windowEnd,
    });
  }

  private showCues(cues: AiSubtitleCue[], start: number, end: number, fallbackStart: number | null): void {
    this.update({ cues: sortCues(cues), cueWindow: { start, end }, fallbackStart, aiShown: true });
    this.host.showAiSubtitles(`${aiEngineLabel(this.state.options.engine) ?? "AI"} · AI字幕`);
  }

  private forgetCues(): void {
    this.update({ cues: [], cueWindow: null, fallbackStart: null });
    if (this.host.sourceIsAi()) this.host.redrawCue();
  }

  // Cancels the running request without a state of its own.
  private cancelRunning(): void {
    const requestId = this.state.view.requestId;
    if (!requestId) return;
    this.setView({ requestId: "" });
    this.services.cancel(requestId).catch(() => undefined);
  }

  // A window's end never lies past the medium's end: a window of five
  // minutes of a film of two is the film.
  private setView(change: Partial<AiSubtitleViewState>): void {
    const view = { ...this.state.view, ...change };
    view.windowEnd = this.endWithin(view.windowStart, view.windowEnd);
    this.update({ view });
  }

  private endWithin(start: number, end: number): number {
    const duration = this.host.duration();
    return Number.isFinite(duration) && duration > start && end > duration ? duration : end;
  }

  private update(change: Partial<AiSubtitleTabState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener();
  }
}
