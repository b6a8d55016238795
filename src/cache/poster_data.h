// Images the page holds, stored in the remote-image cache: a poster the
// page has only as a "data:...;base64," address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zoz::cache {

// Stores an image held by the page as a "data:...;base64," address in the
// remote-image cache; the path, or nothing for anything unusable.
std::optional<std::string> cache_poster_data(std::string_view data_url);

// The decoded image of a base64 data URL of 1 byte to 1 MiB, or nothing.
std::optional<std::string> decode_poster_data_url(std::string_view data_url);

}  // namespace zoz::cache
