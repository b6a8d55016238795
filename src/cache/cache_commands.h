// The cache commands of the command table.
#pragma once

#include <optional>
#include <string>

#include "cache/cache_folders.h"
#include "lib/command.h"

namespace zoz::cache {

support::CommandResult<CacheUsage> get_cache_info(const app::CommandContext& context);
support::CommandResult<CacheUsage> clear_cache_category(const app::CommandContext& context,
                                                        std::string category);
support::CommandResult<CacheUsage> clear_media_cache(const app::CommandContext& context);

// Stores an image held by the page as a "data:...;base64," address in the
// remote-image cache; the path, or null for anything unusable.
support::CommandResult<std::optional<std::string>> cache_poster_data(
    const app::CommandContext& context, std::string data_url);

// The decoded image of a base64 data URL of 1 byte to 1 MiB, or nothing.
std::optional<std::string> decode_poster_data_url(std::string_view data_url);

}  // namespace zoz::cache
