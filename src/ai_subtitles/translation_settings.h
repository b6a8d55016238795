// The LLM translation settings of the AI tools, resolved from the
// application's environment (nothing is built in or stored but the two
// default service addresses).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zoz::ai_subtitles {

inline constexpr std::string_view kDefaultTranslationModel = "deepseek-ai/DeepSeek-V3";
inline constexpr std::uint64_t kDefaultTranslationThreads = 3;
// The SiliconCloud service's OpenAI-compatible API base, and the domain
// name that marks an address as that service's.
inline constexpr std::string_view kSiliconCloudApiBase = "https://api.siliconflow.cn/v1";
inline constexpr std::string_view kSiliconCloudDomain = "siliconflow.cn";
inline constexpr std::string_view kSiliconCloudProvider = "SiliconCloud";
inline constexpr std::string_view kCompatibleProvider = "OpenAI 兼容接口";

struct TranslationSettings {
  std::string api_key;
  std::string api_base;
  std::string provider;
  std::string model;
  std::uint64_t threads = kDefaultTranslationThreads;
};

// The variable trimmed; nothing when unset, not valid UTF-8 or blank.
std::optional<std::string> read_env_setting(std::string_view name);

// ZOZIVEDED_TRANSLATION_THREADS clamped to 1..5; 3 when unset or not an
// unsigned decimal number.
std::uint64_t translation_thread_count();

// Present only when a translation key is configured.
std::optional<TranslationSettings> load_translation_settings();

}  // namespace zoz::ai_subtitles
