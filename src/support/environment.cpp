/*
 * Reads settings from environment variables and checks them, so that an unset or unusable value
 * gives the fallback or nothing.
 */
#include "support/environment.h"

#include <cstdlib>

#include "support/text.h"
#include "support/url.h"

namespace zoz::support {

std::string service_base_from_environment(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  std::string text(value != nullptr ? trim(value) : std::string_view());
  if (text.empty() || !is_http_url(text)) return std::string(fallback);
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::optional<long> seconds_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return parse_whole_seconds(value);
}

}  // namespace zoz::support
