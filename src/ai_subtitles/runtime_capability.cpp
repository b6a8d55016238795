/*
 * Probes for the command-line tools and the translation settings and writes the findings as JSON.
 * The probe fills one record, the field table gives each member its JSON key, and the serializer
 * relies on that table for the conversion.
 */
#include "ai_subtitles/runtime_capability.h"

#include <exception>

#include "ai_subtitles/tool_finders.h"
#include "ai_subtitles/translation_settings.h"

namespace zoz::ai_subtitles {
namespace {

// The case of both missing is tested first; otherwise a machine without either tool would be told
// about FFmpeg alone.
std::string capability_message(bool ffmpeg, bool videocaptioner) {
  if (!ffmpeg && !videocaptioner) return "缺少 FFmpeg 和 VideoCaptioner 命令行组件";
  if (!ffmpeg) return "缺少 FFmpeg，无法提取识别音频";
  if (!videocaptioner)
    return "缺少 VideoCaptioner，可安装后重试或通过 ZOZIVEDED_VIDEOCAPTIONER_BIN 指定路径";
  return "AI 字幕组件已就绪";
}

}  // namespace

const support::RecordTable<AiRuntimeCapability>& record_table(
    support::RecordTag<AiRuntimeCapability>) {
  using C = AiRuntimeCapability;
  using support::field;
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const support::RecordTable<C> table(
      "AiRuntimeCapability", {
                                 field<&C::available>("available"),
                                 field<&C::ffmpeg_available>("ffmpegAvailable"),
                                 field<&C::videocaptioner_available>("videocaptionerAvailable"),
                                 field<&C::llm_configured>("llmConfigured"),
                                 field<&C::llm_provider>("llmProvider"),
                                 field<&C::llm_model>("llmModel"),
                                 field<&C::llm_thread_num>("llmThreadNum"),
                                 field<&C::message>("message"),
                             });
  return table;
}

AiRuntimeCapability probe_ai_runtime(platform::AppHandle& app) {
  AiRuntimeCapability capability;
  capability.ffmpeg_available = find_ai_tool(app, kFfmpegVariable, kFfmpegName).has_value();
  capability.videocaptioner_available = find_videocaptioner(app).has_value();
  // Only the two tools count here. Missing LLM settings leave available true and show up in
  // llm_configured alone.
  capability.available = capability.ffmpeg_available && capability.videocaptioner_available;
  capability.message =
      capability_message(capability.ffmpeg_available, capability.videocaptioner_available);
  if (auto settings = load_translation_settings()) {
    capability.llm_configured = true;
    capability.llm_provider = settings->provider;
    capability.llm_model = settings->model;
    capability.llm_thread_num = settings->threads;
  } else {
    // Provider, model and thread count are filled in here as well, so a non-empty llm_model does
    // not mean that translation is set up; llm_configured tells that.
    capability.llm_configured = false;
    capability.llm_provider = std::string(kSiliconCloudProvider);
    capability.llm_model = read_env_setting("ZOZIVEDED_TRANSLATION_MODEL")
                               .value_or(std::string(kDefaultTranslationModel));
    capability.llm_thread_num = translation_thread_count();
  }
  return capability;
}

support::Result<std::string, SerializationError> serialize_ai_runtime_capability(
    const AiRuntimeCapability& capability) {
  // Conversion and writing both sit inside the try, so a standard exception from either becomes an
  // error result.
  try {
    support::OrderedJson json = capability;
    return support::write_json(json);
  } catch (const std::exception& error) {
    return support::fail(SerializationError{error.what()});
  }
}

}  // namespace zoz::ai_subtitles
