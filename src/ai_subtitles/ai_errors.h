// Every error of the AI-subtitle subsystem as (code, message, retryable).
// Codes with several messages have one entry per failing step.
#pragma once

#include <string_view>

#include "support/command_error.h"

namespace zoz::ai_subtitles {

// The views point at string literals, so an entry can be a compile-time constant and its text
// lives as long as the program. An entry built from a temporary string would leave dangling views.
struct AiError {
  std::string_view code;
  std::string_view message;
  bool retryable;

  // Builds a new error on each call and carries the retryable flag along; annotate_ai_job_error
  // later keeps both the code and that flag, so the choice made in an entry reaches the page
  // unchanged.
  support::CommandError make() const {
    return support::new_flagged_command_error(code, message, retryable);
  }
};

// The kCancelled entry below is built from this constant, so code that compares an error's code
// with it cannot drift from the error that is raised.
inline constexpr std::string_view kCancelledCode = "ai_subtitle_cancelled";

namespace errors {

// Accepting a request.
inline constexpr AiError kRequestInvalid{"ai_subtitle_request_invalid", "AI 字幕任务标识为空",
                                         false};
// Ids are compared after trimming, so " a " is refused while "a" is still running.
inline constexpr AiError kRequestDuplicate{"ai_subtitle_request_duplicate", "AI 字幕任务已在运行",
                                           false};
inline constexpr AiError kEngineInvalid{"ai_subtitle_engine_invalid", "不支持所选 AI 字幕引擎",
                                        false};
inline constexpr AiError kLanguageInvalid{"ai_subtitle_language_invalid", "不支持所选识别语言",
                                          false};
// Shares its code with the four unreadable-file entries below, but is not retryable: the same
// option would be refused again. The code alone does not tell the cases apart.
inline constexpr AiError kSubtitleLanguageInvalid{"ai_subtitle_output_invalid",
                                                  "不支持所选字幕语言", false};
inline constexpr AiError kTranslatorInvalid{"ai_subtitle_translator_invalid", "不支持所选翻译方式",
                                            false};
// The one retryable entry of this group, since it speaks of the job table and not of the request's
// content. A failed cancel reports it too.
inline constexpr AiError kStateUnavailable{"ai_subtitle_state_unavailable", "AI 字幕任务状态不可用",
                                           true};

// The window job.
inline constexpr AiError kCancelled{kCancelledCode, "AI 字幕生成已取消", false};
inline constexpr AiError kMediaMissing{"ai_subtitle_media_missing",
                                       "当前媒体没有可用于 AI 字幕的本地路径或云端标识", false};
inline constexpr AiError kMediaUnavailable{"ai_subtitle_media_unavailable",
                                           "当前本地媒体文件不可读取", false};
inline constexpr AiError kFfmpegMissing{"ai_subtitle_ffmpeg_missing",
                                        "缺少 FFmpeg，无法提取识别音频", false};
inline constexpr AiError kEngineMissing{"ai_subtitle_engine_missing",
                                        "缺少 VideoCaptioner 命令行组件", false};
// The code "ai_subtitle_cache_failed" also serves the temporary directory, the unreadable cache
// and the atomic writes; only the message names the step.
inline constexpr AiError kCacheDirFailed{"ai_subtitle_cache_failed", "无法创建 AI 字幕缓存目录",
                                         false};
inline constexpr AiError kTempDirFailed{"ai_subtitle_cache_failed", "无法创建 AI 字幕临时目录",
                                        false};
inline constexpr AiError kStoredTranscriptUnreadable{"ai_subtitle_output_invalid",
                                                     "无法读取已识别的原文字幕", true};
inline constexpr AiError kTranscriptUnreadable{"ai_subtitle_output_invalid",
                                               "无法读取 VideoCaptioner 原声字幕结果", true};
inline constexpr AiError kFallbackUnreadable{"ai_subtitle_output_invalid",
                                             "翻译失败后无法加载原文字幕", true};
inline constexpr AiError kResultUnreadable{"ai_subtitle_output_invalid", "无法读取 AI 字幕结果",
                                           true};
// "Missing" means that the tool left no file, while the "invalid" entries above are for a file
// that could not be read.
inline constexpr AiError kTranscriptMissing{"ai_subtitle_output_missing",
                                            "VideoCaptioner 未生成原声字幕文件", true};
inline constexpr AiError kResultMissing{"ai_subtitle_output_missing",
                                        "VideoCaptioner 未生成目标字幕文件", true};
// A window without displayable dialogue ends as this error, not as a result with no cues.
inline constexpr AiError kOutputEmpty{"ai_subtitle_output_empty",
                                      "当前音频片段没有识别到可显示的对白", true};

// Messages of the atomic writes (code "ai_subtitle_cache_failed").
inline constexpr std::string_view kSaveTranscriptMessage = "无法保存原文识别结果";
// Only a message: whoever raises the error supplies the code and decides whether it is retryable.
inline constexpr std::string_view kSaveWindowMessage = "无法保存 AI 字幕缓存";
inline constexpr std::string_view kMergeWriteMessage = "无法合并 AI 字幕缓存";

// The tools and their runner.
inline constexpr AiError kProcessNotStarted{"ai_subtitle_process_failed",
                                            "无法启动 AI 字幕处理组件", false};
// Of the four entries with this code, only the failure to start is not retryable; the other three
// concern a component that was already started or its task.
inline constexpr AiError kProcessCollectFailed{"ai_subtitle_process_failed",
                                               "无法读取 AI 字幕处理结果", true};
inline constexpr AiError kProcessStateFailed{"ai_subtitle_process_failed",
                                             "AI 字幕处理组件状态异常", true};
inline constexpr AiError kProcessTaskFailed{"ai_subtitle_process_failed", "AI 字幕后台任务异常退出",
                                            true};
inline constexpr AiError kAudioExtractFailed{"ai_subtitle_audio_extract_failed", "音频片段提取失败",
                                             true};
inline constexpr AiError kTranscribeFailed{"ai_subtitle_transcribe_failed",
                                           "VideoCaptioner 识别失败", true};
inline constexpr AiError kTranslateFailed{"ai_subtitle_translate_failed", "VideoCaptioner 翻译失败",
                                          true};
// Not retryable, because the same request fails until the key has been set.
inline constexpr AiError kLlmNotConfigured{
    "ai_subtitle_llm_not_configured", "LLM 翻译尚未配置，请先设置 SiliconCloud API Key", false};
inline constexpr AiError kWhisperNotConfigured{"ai_subtitle_whisper_not_configured",
                                               "Whisper API Key 尚未配置", false};
// A bare code without message or flag, so the place that raises it must provide both. It keeps
// cloud extraction distinct from kAudioExtractFailed.
inline constexpr std::string_view kCloudAudioExtractFailedCode =
    "ai_subtitle_cloud_audio_extract_failed";

// The cache.
inline constexpr AiError kCacheMediaMissing{"ai_subtitle_media_missing",
                                            "当前媒体没有可清除的 AI 字幕缓存", false};
// Same code as the directory failures of the window job, but raised for reading the cache.
inline constexpr AiError kCacheUnreadable{"ai_subtitle_cache_failed", "无法读取 AI 字幕缓存",
                                          false};
// Retryable because the job may stop in the meantime, after which clearing can go ahead.
inline constexpr AiError kClearBusy{"ai_subtitle_clear_busy", "AI 字幕任务尚未停止，请稍后重试清除",
                                    true};
inline constexpr AiError kClearFailed{"ai_subtitle_clear_failed", "无法清除当前影片的 AI 字幕缓存",
                                      true};

}  // namespace errors
}  // namespace zoz::ai_subtitles
