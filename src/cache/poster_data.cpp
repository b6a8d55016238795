/*
 * Turns a base64 data URL into image bytes and files them in the remote-image cache under the URL
 * itself, so the same URL leads to the same file.
 */
#include "cache/poster_data.h"

#include "cache/remote_image_cache.h"
#include "support/base64.h"
#include "support/text.h"

namespace zoz::cache {
namespace {

constexpr std::size_t kMaxPosterDataBytes = 1048576;

}  // namespace

std::optional<std::string> decode_poster_data_url(std::string_view data_url) {
  const std::size_t comma = data_url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view header = data_url.substr(0, comma);
  // The marker is looked for only before the first comma, so the same text inside the payload does
  // not count.
  if (header.size() < 5 || !header.starts_with("data:") ||
      header.find(";base64") == std::string_view::npos) {
    return std::nullopt;
  }
  std::optional<std::string> bytes =
      support::base64_decode(support::trim(data_url.substr(comma + 1)));
  // The limit applies to the decoded bytes, not to the longer base64 text.
  if (!bytes || bytes->empty() || bytes->size() > kMaxPosterDataBytes) return std::nullopt;
  return bytes;
}

std::optional<std::string> cache_poster_data(std::string_view data_url) {
  std::optional<std::string> bytes = decode_poster_data_url(data_url);
  if (!bytes) return std::nullopt;
  auto stored = cache_remote_image(data_url, *bytes);
  if (!stored) return std::nullopt;
  return support::to_valid_utf8(stored->native());
}

}  // namespace zoz::cache
