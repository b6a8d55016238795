import { describe, expect, it } from "vitest";

import {
  INITIAL_AI_VIEW,
  aiCueAt,
  aiDiagnosticText,
  aiMainButton,
  aiStatusHeading,
  alignedWindowStart,
  friendlyAiFailure,
  newAiRequestId,
  nextContinuousStart,
} from "./ai-subtitle-model";

const cues = [
  { startSeconds: 1, endSeconds: 2, text: "one" },
  { startSeconds: 3, endSeconds: 4, text: "two" },
  { startSeconds: 3.5, endSeconds: 6, text: "three" },
];

describe("the cue at a time", () => {
  it.each([
    [0.5, 0, null],
    [0.96, 0, "one"], // 0.05 early
    [2.05, 0, "one"], // 0.05 late
    [2.2, 0, null],
    [3.2, 0, "two"],
    [3.6, 0, "three"], // the last cue that has started
    [5.2, 2, "two"], // with an offset of 2 s
    [7, 0, null],
  ])("at %s s with offset %s shows %s", (t, offset, text) => {
    expect(aiCueAt(cues, t, offset)).toBe(text);
  });
  it("has nothing without cues", () => expect(aiCueAt([], 10, 0)).toBeNull());
});

describe("windows", () => {
  it("start aligned to the window length", () => {
    expect(alignedWindowStart(437, 300)).toBe(300);
    expect(alignedWindowStart(-3, 300)).toBe(0);
    expect(alignedWindowStart(2000, 300)).toBe(1800);
  });

  it.each([
    // position, window, length, duration -> next start
    [437, 300, 600, 300, 0, null],
    [555, 300, 600, 300, 0, 600], // 600 - 45
    [554.9, 300, 600, 300, 0, null],
    [1020, 0, 1200, 1200, 0, 1200], // margin 180 s
    [2000, 300, 600, 300, 0, 1800], // a seek past the window
    [100, 300, 600, 300, 0, 0], // a seek back before it
    [580, 300, 600, 300, 600, null], // the next window would begin at the end
    [580, 300, 600, 300, 700, 600],
  ])("at %s in %s..%s (W %s, duration %s) asks %s", (position, start, end, w, duration, next) => {
    expect(nextContinuousStart({ position, windowStart: start, windowEnd: end, windowSeconds: w, duration })).toBe(next);
  });

  it("asks nothing without a window", () => {
    expect(nextContinuousStart({ position: 10, windowStart: 0, windowEnd: 0, windowSeconds: 300, duration: 0 })).toBeNull();
  });
});

describe("friendly failures", () => {
  it.each([
    ["诊断：code=ai_subtitle_cloud_audio_extract_failed; …", "Qel 云端音频片段刷新后仍无法解析，请稍后重试。"],
    ["code=ai_subtitle_audio_extract_failed", "当前片段的音频无法读取，请确认影片可正常播放后重试。"],
    ["ai_subtitle_whisper_not_configured", "Whisper 尚未完成接口配置，请检查后重试。"],
    ["ai_subtitle_transcribe_failed", "剪映云识别失败，请重试或切换识别方式。"],
    ["ai_subtitle_translate_failed", "语音识别已完成，但字幕翻译失败，请重试翻译。"],
    ["ai_subtitle_output_empty", "当前片段没有识别到可显示的对白。"],
    ["ai_subtitle_output_missing", "识别服务未返回有效字幕，请重试或切换识别方式。"],
    ["ai_subtitle_output_invalid", "识别服务未返回有效字幕，请重试或切换识别方式。"],
    ["ai_subtitle_cache_failed", "AI 字幕无法保存，请检查磁盘空间后重试。"],
    ["ai_subtitle_llm_not_configured", "LLM 翻译尚未配置，请改用免费翻译或完成配置。"],
    ["something else", "AI 字幕生成失败，请重试；如仍失败可展开诊断信息。"],
  ])("%s", (text, message) => expect(friendlyAiFailure(text, "剪映云")).toBe(message));

  it("names the current service without an engine", () => {
    expect(friendlyAiFailure("ai_subtitle_transcribe_failed")).toBe("当前服务识别失败，请重试或切换识别方式。");
  });
  it("takes the first row that matches", () => {
    expect(friendlyAiFailure("ai_subtitle_cloud_audio_extract_failed ai_subtitle_output_empty")).toBe(
      "Qel 云端音频片段刷新后仍无法解析，请稍后重试。",
    );
  });
});

describe("the status block and the main button", () => {
  const available = { available: true, message: "AI 字幕组件已就绪" };
  const missing = { available: false, message: "缺少 FFmpeg 和 VideoCaptioner 命令行组件" };

  it("headings", () => {
    expect(aiStatusHeading("ready")).toBe("AI字幕已启用");
    expect(aiStatusHeading("degraded")).toBe("已显示原文字幕");
    expect(aiStatusHeading("transcribing")).toBe("正在生成AI字幕，请稍候");
    expect(aiStatusHeading("unavailable")).toBe("AI字幕组件未安装");
    expect(aiStatusHeading("failed")).toBe("AI字幕生成失败");
    expect(aiStatusHeading("cancelled")).toBe("流式AI字幕");
  });

  it("says what it will do", () => {
    const view = (state: typeof INITIAL_AI_VIEW.state) => ({ ...INITIAL_AI_VIEW, state });
    expect(aiMainButton(view("degraded"), available, false)).toMatchObject({ text: "重试翻译", action: "retry-translation" });
    expect(aiMainButton(view("ready"), available, false)).toMatchObject({ text: "生成当前位置" });
    expect(aiMainButton(view("failed"), available, false)).toMatchObject({ text: "重试此片段" });
    expect(aiMainButton(view("failed"), missing, false)).toMatchObject({ text: "开始生成", disabled: true, recheck: true });
    expect(aiMainButton(view("idle"), null, false)).toMatchObject({ text: "开始生成", disabled: true, recheck: false });
    expect(aiMainButton(view("merging"), available, false).hidden).toBe(true);
    expect(aiMainButton(view("idle"), available, true).disabled).toBe(true);
    expect(aiMainButton(view("checking"), available, false).disabled).toBe(true);
  });

  it("copies three lines", () => {
    const view = { ...INITIAL_AI_VIEW, state: "failed" as const, message: "友好", diagnostic: "原始错误", windowStart: 300, windowEnd: 600 };
    expect(aiDiagnosticText(view)).toBe("ZoziveDed AI字幕诊断\n原始错误\n界面片段：05:00-10:00");
    expect(aiDiagnosticText({ ...view, diagnostic: "" })).toBe("ZoziveDed AI字幕诊断\n友好\n界面片段：05:00-10:00");
  });

  it("makes request ids that differ", () => {
    expect(newAiRequestId()).not.toBe(newAiRequestId());
  });
});
