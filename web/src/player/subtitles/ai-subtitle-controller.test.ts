import { describe, expect, it, vi } from "vitest";

import type {
  AiSubtitleCacheResult,
  AiSubtitleProgress,
  AiSubtitleRequest,
  AiSubtitleWindowResult,
} from "./subtitle-commands";
import { AiSubtitleController, type AiSubtitleMedia } from "./ai-subtitle-controller";
import { aiDiagnosticText } from "./ai-subtitle-model";

interface Pending<T> {
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}

// A player and a native side the test drives by hand.
function harness(media: AiSubtitleMedia | null = { music: false, path: "/m/film.mkv", position: 0 }) {
  const player = {
    media,
    position: 0,
    duration: 0,
    playing: true,
    sourceIsAi: false,
    labels: [] as string[],
    hidden: 0,
    redraws: 0,
    notices: [] as [string, string][],
  };
  const calls: { requests: AiSubtitleRequest[]; cancelled: string[]; cleared: unknown[][]; loads: unknown[][] } = {
    requests: [],
    cancelled: [],
    cleared: [],
    loads: [],
  };
  const answers: Pending<AiSubtitleWindowResult>[] = [];
  let progress: (payload: AiSubtitleProgress) => void = () => undefined;
  let ids = 0;
  const services = {
    getCapability: vi.fn(async () => ({ available: true, message: "AI 字幕组件已就绪" })),
    generateWindow: (request: AiSubtitleRequest) => {
      calls.requests.push(request);
      return new Promise<AiSubtitleWindowResult>((resolve, reject) => answers.push({ resolve, reject }));
    },
    loadCache: vi.fn(async (key: unknown, at: number): Promise<AiSubtitleCacheResult | null> => {
      calls.loads.push([key, at]);
      return null;
    }),
    cancel: async (id: string) => {
      calls.cancelled.push(id);
      return null;
    },
    clear: vi.fn(async (id: string | undefined, key: unknown) => {
      calls.cleared.push([id, key]);
      return true;
    }),
    subscribeProgress: (handler: (payload: AiSubtitleProgress) => void) => {
      progress = handler;
      return () => undefined;
    },
    writeClipboard: vi.fn(async (_text: string) => undefined),
    newRequestId: () => `req-${++ids}`,
  };
  const controller = new AiSubtitleController(
    {
      media: () => player.media,
      position: () => player.position,
      duration: () => player.duration,
      playing: () => player.playing,
      sourceIsAi: () => player.sourceIsAi,
      showAiSubtitles: (label) => {
        player.sourceIsAi = true;
        player.labels.push(label);
      },
      hideAiSubtitles: () => {
        player.hidden += 1;
      },
      redrawCue: () => {
        player.redraws += 1;
      },
      notify: (title, detail) => player.notices.push([title, detail]),
    },
    services,
  );
  controller.start();
  const emit = (payload: AiSubtitleProgress) => progress(payload);
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { controller, player, services, calls, answers, emit, settle };
}

const result = (start: number, w: number, extra: Partial<AiSubtitleWindowResult> = {}): AiSubtitleWindowResult => ({
  requestId: "x",
  path: "/c/merged.srt",
  windowStart: start,
  windowEnd: start + w,
  cached: false,
  degraded: false,
  fallbackStart: null,
  message: "当前片段已生成，播放时会自动续段",
  cues: [
    { startSeconds: start + 3.5, endSeconds: start + 6.5, text: "second" },
    { startSeconds: start + 0.5, endSeconds: start + 3, text: "first" },
  ],
  ...extra,
});

describe("generating a window", () => {
  it("ends the window and its labels at the medium's end", async () => {
    const h = harness();
    h.player.duration = 151;
    const done = h.controller.generate();
    await h.settle();
    expect(h.controller.state.view).toMatchObject({ state: "resolving", windowStart: 0, windowEnd: 151 });
    h.emit({ requestId: "req-1", state: "transcribing", message: "正在识别", windowStart: 0, windowEnd: 300 });
    expect(h.controller.state.view).toMatchObject({ state: "transcribing", windowEnd: 151 });
    h.answers[0].resolve(result(0, 300));
    await done;
    expect(h.controller.state.view).toMatchObject({ state: "ready", windowStart: 0, windowEnd: 151 });
    expect(h.player.notices).toEqual([["AI字幕已启用", "00:00–02:31 已完成"]]);
    expect(aiDiagnosticText(h.controller.state.view).split("\n")[2]).toBe("界面片段：00:00-02:31");
    // Nothing is asked past the end while it plays on.
    h.player.position = 140;
    h.controller.tick();
    expect(h.calls.requests).toHaveLength(1);
  });

  it("checks the tools, asks the aligned window and shows its cues", async () => {
    const h = harness();
    h.player.position = 437;
    const done = h.controller.generate();
    await h.settle();
    expect(h.services.getCapability).toHaveBeenCalledTimes(1);
    expect(h.calls.requests).toEqual([
      {
        requestId: "req-1",
        mediaPath: "/m/film.mkv",
        cloudPickCode: undefined,
        engine: "jianying",
        language: "auto",
        subtitleLanguage: "zh-cn",
        translator: "bing",
        startSeconds: 300,
        windowSeconds: 300,
      },
    ]);
    expect(h.controller.state.view).toMatchObject({ state: "resolving", message: "正在准备媒体音频流", windowStart: 300, windowEnd: 600 });

    h.emit({ requestId: "req-1", state: "transcribing", message: "正在通过 剪映云 识别语音", windowStart: 300, windowEnd: 600 });
    expect(h.controller.state.view.state).toBe("transcribing");
    h.emit({ requestId: "other", state: "merging", message: "x", windowStart: 0, windowEnd: 1 });
    expect(h.controller.state.view.state).toBe("transcribing");

    h.answers[0].resolve(result(300, 300));
    await done;
    expect(h.controller.state.view).toMatchObject({ requestId: "", state: "ready", windowStart: 300, windowEnd: 600 });
    expect(h.player.labels).toEqual(["剪映云 · AI字幕"]);
    expect(h.player.notices).toEqual([["AI字幕已启用", "05:00–10:00 已完成"]]);
    expect(h.controller.state.cues.map((cue) => cue.text)).toEqual(["first", "second"]);
    expect(h.controller.cueText(301, 0)).toBe("first");
    h.controller.setShown(false);
    expect(h.controller.cueText(301, 0)).toBeNull();
  });

  it("asks for the next window before this one ends while playing", async () => {
    const h = harness();
    h.player.position = 10;
    const first = h.controller.generate();
    await h.settle();
    h.answers[0].resolve(result(0, 300));
    await first;
    h.player.position = 200;
    h.controller.tick();
    expect(h.calls.requests).toHaveLength(1);
    h.player.position = 256;
    h.controller.tick();
    h.controller.tick(); // busy now: not asked twice
    await h.settle();
    expect(h.calls.requests.map((r) => r.startSeconds)).toEqual([0, 300]);
    h.answers[1].resolve(result(300, 300));
    await h.settle();
    h.player.playing = false;
    h.player.position = 560;
    h.controller.tick();
    expect(h.calls.requests).toHaveLength(2);
  });

  it("retries a failed window from its own start and keeps the raw text as diagnostic", async () => {
    const h = harness();
    h.player.position = 650;
    const first = h.controller.generate();
    await h.settle();
    const raw = "诊断：code=ai_subtitle_transcribe_failed; request=req-1\n原因：VideoCaptioner 识别失败";
    h.answers[0].reject({ code: "ai_subtitle_transcribe_failed", message: raw, retryable: true });
    await first;
    expect(h.controller.state.view).toMatchObject({
      state: "failed",
      message: "剪映云识别失败，请重试或切换识别方式。",
      diagnostic: raw,
      windowStart: 600,
      windowEnd: 900,
    });
    h.player.position = 1000;
    const retry = h.controller.runMainAction();
    await h.settle();
    expect(h.calls.requests[1].startSeconds).toBe(600);
    h.answers[1].resolve(result(600, 300));
    await retry;

    await h.controller.copyDiagnostic();
    expect(h.services.writeClipboard).toHaveBeenCalledWith("ZoziveDed AI字幕诊断\n当前片段已生成，播放时会自动续段\n界面片段：10:00-15:00");
    expect(h.player.notices.at(-1)).toEqual(["诊断已复制", "可直接粘贴给 AI 排查"]);
  });

  it("a degraded answer retries the translation from the fallback start", async () => {
    const h = harness();
    const first = h.controller.generate();
    await h.settle();
    h.answers[0].resolve(result(0, 300, { degraded: true, fallbackStart: 0, message: "免费翻译服务暂不可用，已显示原文；可稍后重试翻译" }));
    await first;
    expect(h.controller.state.view.state).toBe("degraded");
    expect(h.player.notices).toEqual([["已显示原文字幕", "中文翻译暂不可用，可稍后重试"]]);
    h.player.position = 200;
    void h.controller.runMainAction();
    await h.settle();
    expect(h.calls.requests[1].startSeconds).toBe(0);
  });

  it("a cancelled answer shows cancelled, a failed progress event the friendly text", async () => {
    const h = harness();
    const first = h.controller.generate();
    await h.settle();
    h.emit({ requestId: "req-1", state: "failed", message: "x ai_subtitle_output_empty", windowStart: 0, windowEnd: 300 });
    expect(h.controller.state.view).toMatchObject({ state: "failed", message: "当前片段没有识别到可显示的对白。", diagnostic: "x ai_subtitle_output_empty" });
    h.answers[0].reject({ code: "ai_subtitle_cancelled", message: "AI 字幕生成已取消", retryable: false });
    await first;
    expect(h.controller.state.view).toMatchObject({ state: "cancelled", message: "AI 字幕生成已取消" });
  });

  it("does nothing for music, and fails at once for media without path or pick code", async () => {
    const music = harness({ music: true, path: "/m/song.flac" });
    await music.controller.generate();
    expect(music.calls.requests).toHaveLength(0);
    const online = harness({ music: false });
    await online.controller.generate();
    expect(online.calls.requests).toHaveLength(0);
    expect(online.controller.state.view).toMatchObject({ state: "failed", message: "当前网络媒体还没有可用的 AI 音频流" });
  });

  it("stays unavailable when the tools are missing", async () => {
    const h = harness();
    h.services.getCapability.mockResolvedValueOnce({ available: false, message: "缺少 FFmpeg 和 VideoCaptioner 命令行组件" });
    await h.controller.generate();
    expect(h.calls.requests).toHaveLength(0);
    expect(h.controller.state.view).toMatchObject({ state: "unavailable", message: "缺少 FFmpeg 和 VideoCaptioner 命令行组件" });
  });
});

describe("cancelling, options and clearing", () => {
  it("cancel forgets the request, so its late answer is dropped", async () => {
    const h = harness();
    const first = h.controller.generate();
    await h.settle();
    await h.controller.cancel();
    expect(h.calls.cancelled).toEqual(["req-1"]);
    expect(h.controller.state.view).toMatchObject({ requestId: "", state: "cancelled", message: "AI 字幕生成已取消" });
    h.answers[0].resolve(result(0, 300));
    await first;
    expect(h.controller.state.view.state).toBe("cancelled");
    expect(h.controller.state.cues).toEqual([]);
  });

  it("an option change cancels the generation and waits for the user", async () => {
    const h = harness();
    void h.controller.generate();
    await h.settle();
    h.player.sourceIsAi = true;
    h.controller.setOption("engine", "bijian");
    expect(h.calls.cancelled).toEqual(["req-1"]);
    expect(h.controller.state.view).toMatchObject({ state: "idle", message: "识别方式已更新，开始后应用新设置", windowStart: 0, windowEnd: 0 });
    expect(h.player.redraws).toBe(1);
    h.controller.setOption("windowSeconds", 1200);
    expect(h.controller.state.view.message).toBe("片段时长已设为 20 分钟");
    expect(h.calls.requests).toHaveLength(1);
  });

  it("clear sends the running request, the path and the pick code, then hides the cues", async () => {
    const h = harness({ music: false, path: "/m/film.mkv", cloudPickCode: "pc1" });
    void h.controller.generate();
    await h.settle();
    await h.controller.clear();
    expect(h.calls.cleared).toEqual([["req-1", { mediaPath: "/m/film.mkv", cloudPickCode: "pc1" }]]);
    expect(h.player.hidden).toBe(1);
    expect(h.controller.state.view).toMatchObject({ state: "idle", message: "当前影片的 AI 字幕已清除，可重新生成" });
    expect(h.player.notices.at(-1)).toEqual(["AI字幕已清除", "当前影片的 AI 字幕缓存已删除"]);
    h.services.clear.mockRejectedValueOnce({ code: "ai_subtitle_clear_busy", message: "AI 字幕任务尚未停止，请稍后重试清除" });
    await h.controller.clear();
    expect(h.controller.state.view).toMatchObject({ state: "failed", message: "AI 字幕任务尚未停止，请稍后重试清除" });
  });
});

describe("the cache on open", () => {
  it("restores the options, the cues and the window", async () => {
    const h = harness({ music: false, path: "/m/film.mkv", position: -4 });
    h.services.loadCache.mockResolvedValueOnce({
      ...result(600, 900, { degraded: true, fallbackStart: 900, message: "已恢复上次字幕；部分片段当前为原文，可重新翻译" }),
      engine: "whisper-cpp",
      language: "en",
      subtitleLanguage: "bilingual",
      translator: "llm",
      windowSeconds: 900,
    });
    h.controller.openMedia();
    await h.settle();
    expect(h.services.loadCache.mock.calls).toEqual([[{ mediaPath: "/m/film.mkv", cloudPickCode: undefined }, 0]]);
    expect(h.controller.state.options).toEqual({
      engine: "whisper-cpp",
      language: "en",
      subtitleLanguage: "bilingual",
      translator: "llm",
      windowSeconds: 300, // 900 is not one of the page's lengths
    });
    expect(h.controller.state.view).toMatchObject({ requestId: "", state: "degraded", windowStart: 600, windowEnd: 1500 });
    expect(h.player.labels).toEqual(["本地识别 · AI字幕"]);
  });

  it("a failed read shows its text; music asks nothing", async () => {
    const h = harness();
    h.services.loadCache.mockRejectedValueOnce("boom");
    h.controller.openMedia();
    await h.settle();
    expect(h.controller.state.view).toMatchObject({ state: "failed", message: "boom" });
    const music = harness({ music: true, path: "/m/a.flac" });
    music.controller.openMedia();
    expect(music.services.loadCache).not.toHaveBeenCalled();
  });

  it("a new medium cancels the running request and returns to idle", async () => {
    const h = harness();
    void h.controller.generate();
    await h.settle();
    h.controller.openMedia();
    expect(h.calls.cancelled).toEqual(["req-1"]);
    expect(h.controller.state.view).toMatchObject({ requestId: "", state: "idle", message: "选择识别方式后开始生成" });
  });
});
