// The rules of the player's AI subtitle tab, as plain functions: the
// options, the view states, which cue shows at a time, where windows start
// and when the next one is asked for, the friendly failure texts, and what
// the status block and the main button say.
import type {
  AiEngine,
  AiRuntimeCapability,
  AiSpokenLanguage,
  AiSubtitleCue,
  AiSubtitleLanguage,
  AiTranslator,
} from "./subtitle-commands";
import { formatClock } from "../../media/format";

export interface Choice<T> {
  id: T;
  label: string;
}

export const AI_ENGINES: readonly Choice<AiEngine>[] = [
  { id: "jianying", label: "剪映云" },
  { id: "bijian", label: "必剪云" },
  { id: "whisper-api", label: "Whisper" },
  { id: "whisper-cpp", label: "本地识别" },
];
export const AI_SPOKEN_LANGUAGES: readonly Choice<AiSpokenLanguage>[] = [
  { id: "auto", label: "自动检测" },
  { id: "zh", label: "中文" },
  { id: "en", label: "English" },
  { id: "ja", label: "日本語" },
  { id: "ko", label: "한국어" },
];
export const AI_SUBTITLE_LANGUAGES: readonly Choice<AiSubtitleLanguage>[] = [
  { id: "zh-cn", label: "简体中文" },
  { id: "bilingual", label: "中文 + 原文" },
  { id: "original", label: "原文" },
];
export const AI_TRANSLATORS: readonly Choice<AiTranslator>[] = [
  { id: "bing", label: "免费翻译（自动）" },
  { id: "llm", label: "LLM 高质量翻译" },
];
export const AI_WINDOW_LENGTHS: readonly Choice<number>[] = [
  { id: 300, label: "5分钟" },
  { id: 600, label: "10分钟" },
  { id: 1200, label: "20分钟" },
];

export interface AiSubtitleOptions {
  engine: AiEngine;
  language: AiSpokenLanguage;
  subtitleLanguage: AiSubtitleLanguage;
  translator: AiTranslator;
  windowSeconds: number;
}

export const DEFAULT_AI_OPTIONS: AiSubtitleOptions = {
  engine: "jianying",
  language: "auto",
  subtitleLanguage: "zh-cn",
  translator: "bing",
  windowSeconds: 300,
};

// What each option's change says on the status line.
export const AI_OPTION_MESSAGES: Record<Exclude<keyof AiSubtitleOptions, "windowSeconds">, string> = {
  engine: "识别方式已更新，开始后应用新设置",
  language: "识别语言已更新，开始后应用新设置",
  subtitleLanguage: "字幕语言已更新，开始后应用新设置",
  translator: "翻译方式已更新，开始后应用新设置",
};

export const windowLengthMessage = (seconds: number) => `片段时长已设为 ${Math.round(seconds / 60)} 分钟`;

export type AiViewStateName =
  | "idle"
  | "checking"
  | "unavailable"
  | "resolving"
  | "extracting"
  | "transcribing"
  | "translating"
  | "merging"
  | "ready"
  | "degraded"
  | "failed"
  | "cancelled";

export interface AiSubtitleViewState {
  requestId: string;
  state: AiViewStateName;
  message: string;
  diagnostic: string;
  windowStart: number;
  windowEnd: number;
}

export const INITIAL_AI_VIEW: AiSubtitleViewState = {
  requestId: "",
  state: "idle",
  message: "选择识别方式后开始生成",
  diagnostic: "",
  windowStart: 0,
  windowEnd: 0,
};

const BUSY: ReadonlySet<AiViewStateName> = new Set(["resolving", "extracting", "transcribing", "translating", "merging"]);

export const isAiBusy = (state: AiViewStateName) => BUSY.has(state);

export const aiEngineLabel = (engine: string) => AI_ENGINES.find((choice) => choice.id === engine)?.label;

export const isChoice = <T>(choices: readonly Choice<T>[], value: unknown): value is T =>
  choices.some((choice) => choice.id === value);

// The cue shown at position t with the subtitle offset o: the last cue
// starting at most at t - o + 0.05, while t - o is at most its end + 0.05.
export function aiCueAt(cues: readonly AiSubtitleCue[], t: number, offset: number): string | null {
  const at = t - offset;
  let low = 0;
  let high = cues.length - 1;
  let found = -1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (cues[middle].startSeconds <= at + 0.05) {
      found = middle;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  if (found < 0) return null;
  return at <= cues[found].endSeconds + 0.05 ? cues[found].text : null;
}

export const sortCues = (cues: readonly AiSubtitleCue[]) =>
  [...cues].sort((a, b) => a.startSeconds - b.startSeconds || a.endSeconds - b.endSeconds);

// The start of the window of length w that holds the position.
export const alignedWindowStart = (position: number, w: number) =>
  Math.max(0, Math.floor((Number.isFinite(position) ? position : 0) / w) * w);

export interface ContinuousInput {
  position: number;
  windowStart: number;
  windowEnd: number;
  windowSeconds: number;
  duration: number;
}

// Where the next window starts while playing, or null for none yet: the
// aligned window once the position left the current one, the current
// window's end once the position is within the margin of it.
export function nextContinuousStart(input: ContinuousInput): number | null {
  const { position, windowStart, windowEnd, windowSeconds: w, duration } = input;
  if (!(windowEnd > windowStart)) return null;
  const margin = Math.max(45, 0.15 * w);
  let next: number | null = null;
  if (position < windowStart || position >= windowEnd) {
    next = alignedWindowStart(position, w);
  } else if (position >= windowEnd - margin) {
    next = windowEnd;
  }
  if (next === null) return null;
  if (duration > 0 && next >= duration) return null;
  return next;
}

// A random UUID where the page has one, else the time, "-" and eight
// random base-36 characters.
export function newAiRequestId(): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  if (uuid) return uuid;
  let suffix = "";
  while (suffix.length < 8) suffix += Math.floor(Math.random() * 36).toString(36);
  return `${Date.now()}-${suffix}`;
}

const FRIENDLY: readonly [readonly string[], (label: string) => string][] = [
  [["ai_subtitle_cloud_audio_extract_failed"], () => "Qel 云端音频片段刷新后仍无法解析，请稍后重试。"],
  [["ai_subtitle_audio_extract_failed"], () => "当前片段的音频无法读取，请确认影片可正常播放后重试。"],
  [["ai_subtitle_whisper_not_configured"], () => "Whisper 尚未完成接口配置，请检查后重试。"],
  [["ai_subtitle_transcribe_failed"], (label) => `${label}识别失败，请重试或切换识别方式。`],
  [["ai_subtitle_translate_failed"], () => "语音识别已完成，但字幕翻译失败，请重试翻译。"],
  [["ai_subtitle_output_empty"], () => "当前片段没有识别到可显示的对白。"],
  [["ai_subtitle_output_missing", "ai_subtitle_output_invalid"], () => "识别服务未返回有效字幕，请重试或切换识别方式。"],
  [["ai_subtitle_cache_failed"], () => "AI 字幕无法保存，请检查磁盘空间后重试。"],
  [["ai_subtitle_llm_not_configured"], () => "LLM 翻译尚未配置，请改用免费翻译或完成配置。"],
];

// The first code found in the failure text picks the message.
export function friendlyAiFailure(text: string, engineLabel?: string): string {
  for (const [codes, message] of FRIENDLY) {
    if (codes.some((code) => text.includes(code))) return message(engineLabel ?? "当前服务");
  }
  return "AI 字幕生成失败，请重试；如仍失败可展开诊断信息。";
}

export function aiStatusHeading(state: AiViewStateName): string {
  if (state === "ready") return "AI字幕已启用";
  if (state === "degraded") return "已显示原文字幕";
  if (isAiBusy(state)) return "正在生成AI字幕，请稍候";
  if (state === "unavailable") return "AI字幕组件未安装";
  if (state === "failed") return "AI字幕生成失败";
  return "流式AI字幕";
}

export const aiWindowText = (start: number, end: number) => `${formatClock(start)}–${formatClock(end)}`;

// The three lines "复制诊断" puts on the clipboard.
export function aiDiagnosticText(view: AiSubtitleViewState): string {
  return [
    "ZoziveDed AI字幕诊断",
    view.diagnostic || view.message,
    `界面片段：${formatClock(view.windowStart)}-${formatClock(view.windowEnd)}`,
  ].join("\n");
}

export type AiMainAction = "retry-translation" | "generate-here" | "retry-window" | "start";

export interface AiMainButton {
  hidden: boolean;
  disabled: boolean;
  text: string;
  action: AiMainAction;
  // "重新检测" beside it: the capability is known and not available.
  recheck: boolean;
}

export function aiMainButton(
  view: AiSubtitleViewState,
  capability: AiRuntimeCapability | null,
  isMusic: boolean,
): AiMainButton {
  const available = capability?.available === true;
  let text = "开始生成";
  let action: AiMainAction = "start";
  if (view.state === "degraded") {
    text = "重试翻译";
    action = "retry-translation";
  } else if (view.state === "ready") {
    text = "生成当前位置";
    action = "generate-here";
  } else if (view.state === "failed" && available) {
    text = "重试此片段";
    action = "retry-window";
  }
  return {
    hidden: isAiBusy(view.state),
    disabled: !available || isMusic || view.state === "checking",
    text,
    action,
    recheck: capability !== null && !available,
  };
}
