#include "cache/poster_data.h"

#include "cache/command_rows.h"
#include "cache/remote_image_cache.h"
#include "command/area_states.h"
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
  if (header.size() < 5 || !header.starts_with("data:") ||
      header.find(";base64") == std::string_view::npos) {
    return std::nullopt;
  }
  std::optional<std::string> bytes =
      support::base64_decode(support::trim(data_url.substr(comma + 1)));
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

namespace commands {

support::CommandResult<CacheUsage> get_cache_info(const command::CommandContext&) {
  return cache_usage();
}

support::CommandResult<CacheUsage> clear_cache_category(const command::CommandContext& context,
                                                        std::string category) {
  return clear_cache_category_files(support::trim(category),
                                    context.areas().find<AiSubtitleJobsCheck>());
}

support::CommandResult<CacheUsage> clear_media_cache(const command::CommandContext& context) {
  return clear_cache_category_files("all", context.areas().find<AiSubtitleJobsCheck>());
}

support::CommandResult<std::optional<std::string>> cache_poster_data(const command::CommandContext&,
                                                                     std::string data_url) {
  return cache::cache_poster_data(data_url);
}

}  // namespace commands

// A namespace of the table's own: the using-directive reaches no file
// compiled after this one.
namespace command_row_table {

using namespace command;

// The rows in table order: name, mode, context, then the argument keys in
// decoding order. The body's parameters give the argument types.
const CommandRow kRows[] = {
    row<&commands::cache_poster_data>("cache_poster_data", Mode::sync, kNone, {"dataUrl"}),
    row<&commands::get_cache_info>("get_cache_info", Mode::sync, kNone),
    row<&commands::clear_media_cache>("clear_media_cache", Mode::sync, kNone),
    row<&commands::clear_cache_category>("clear_cache_category", Mode::sync, kNone, {"category"}),
};

}  // namespace command_row_table

command::CommandRows command_rows() {
  return command_row_table::kRows;
}

}  // namespace zoz::cache
