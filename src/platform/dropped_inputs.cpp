#include "platform/dropped_inputs.h"

#include <glib.h>

#include "support/text.h"

namespace zoz::platform {
namespace {

bool is_web_address(const std::string& uri) {
  std::string lower = support::ascii_lowercase(uri);
  return lower.starts_with("http://") || lower.starts_with("https://");
}

}  // namespace

std::vector<std::string> dropped_inputs(const std::vector<std::string>& uris) {
  std::vector<std::string> inputs;
  for (const std::string& uri : uris) {
    if (is_web_address(uri)) {
      inputs.push_back(uri);
      continue;
    }
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    const bool local = host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0;
    if (path != nullptr && local && path[0] != '\0') inputs.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return inputs;
}

}  // namespace zoz::platform
