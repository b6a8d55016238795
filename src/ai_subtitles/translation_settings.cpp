/*
 * Resolves the translation settings from environment variables afresh on each call, with nothing
 * cached. The reads go through read_env_setting, so a blank or badly encoded variable takes the
 * same fallback as an unset one.
 */
#include "ai_subtitles/translation_settings.h"

#include <cstdlib>
#include <limits>

#include "support/text.h"

namespace zoz::ai_subtitles {

std::optional<std::string> read_env_setting(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  if (!support::is_valid_utf8(text)) return std::nullopt;
  text = support::trim(text);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::uint64_t translation_thread_count() {
  std::optional<std::string> text = read_env_setting("ZOZIVEDED_TRANSLATION_THREADS");
  if (!text) return kDefaultTranslationThreads;
  const std::optional<std::uint64_t> value = support::parse_decimal_u64(*text);
  if (!value) return kDefaultTranslationThreads;
  // Zero is raised to the minimum instead of taking the default: 0 gives 1, 4 stays 4, 9 gives 5.
  if (*value == 0) return 1;
  return *value > 5 ? 5 : *value;
}

std::optional<TranslationSettings> load_translation_settings() {
  TranslationSettings settings;
  settings.model = read_env_setting("ZOZIVEDED_TRANSLATION_MODEL")
                       .value_or(std::string(kDefaultTranslationModel));
  settings.threads = translation_thread_count();
  // The key found decides where the address comes from. With this one, the OPENAI_ pair is
  // ignored; without it, both of that pair are required, as no default address applies there.
  if (auto key = read_env_setting("ZOZIVEDED_TRANSLATION_API_KEY")) {
    settings.api_key = *key;
    settings.api_base = read_env_setting("ZOZIVEDED_TRANSLATION_API_BASE")
                            .value_or(std::string(kSiliconCloudApiBase));
  } else {
    auto openai_key = read_env_setting("OPENAI_API_KEY");
    auto openai_base = read_env_setting("OPENAI_BASE_URL");
    if (!openai_key || !openai_base) return std::nullopt;
    settings.api_key = *openai_key;
    settings.api_base = *openai_base;
  }
  // Judged from the final address, so an OPENAI_BASE_URL on that domain also gets the SiliconCloud
  // name.
  settings.provider = settings.api_base.find(kSiliconCloudDomain) != std::string::npos
                          ? std::string(kSiliconCloudProvider)
                          : std::string(kCompatibleProvider);
  return settings;
}

}  // namespace zoz::ai_subtitles
