// Whether this machine can make AI subtitles: the tools found and the LLM
// translation settings, as one record for the page and the probe switch.
#pragma once

#include <cstdint>
#include <string>

#include "support/command_error.h"
#include "platform/app_handle.h"
#include "support/record.h"

namespace zoz::ai_subtitles {

struct AiRuntimeCapability {
  bool available = false;
  bool ffmpeg_available = false;
  bool videocaptioner_available = false;
  bool llm_configured = false;
  std::string llm_provider;
  std::string llm_model;
  std::uint64_t llm_thread_num = 0;
  std::string message;
};

// Keys in this order: available, ffmpegAvailable, videocaptionerAvailable,
// llmConfigured, llmProvider, llmModel, llmThreadNum, message. The API key
// and base never appear.
const support::RecordTable<AiRuntimeCapability>& record_table(
    support::RecordTag<AiRuntimeCapability>);

// Searches the tools and reads the environment afresh; never fails.
AiRuntimeCapability probe_ai_runtime(platform::AppHandle& app);

struct SerializationError {
  std::string message;
};

// Compact JSON, or why it could not be written.
support::Result<std::string, SerializationError> serialize_ai_runtime_capability(
    const AiRuntimeCapability& capability);

}  // namespace zoz::ai_subtitles
