// The cache commands: the cache folders' usage and clearing, and images the
// page holds stored in the remote-image cache.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cache/cache_folders.h"
#include "command/command.h"

namespace zoz::cache {

// Stores an image held by the page as a "data:...;base64," address in the
// remote-image cache; the path, or nothing for anything unusable.
std::optional<std::string> cache_poster_data(std::string_view data_url);

// The decoded image of a base64 data URL of 1 byte to 1 MiB, or nothing.
std::optional<std::string> decode_poster_data_url(std::string_view data_url);

namespace commands {

support::CommandResult<CacheUsage> get_cache_info(const command::CommandContext& context);
support::CommandResult<CacheUsage> clear_cache_category(const command::CommandContext& context,
                                                        std::string category);
support::CommandResult<CacheUsage> clear_media_cache(const command::CommandContext& context);
support::CommandResult<std::optional<std::string>> cache_poster_data(
    const command::CommandContext& context, std::string data_url);

}  // namespace commands
}  // namespace zoz::cache
