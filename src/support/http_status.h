// The standard reason phrases of HTTP status codes, for messages that show
// a status as "503 Service Unavailable".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zoz::support {

// The standard reason phrase of a status code, if it has one.
std::optional<std::string_view> http_status_phrase(std::uint16_t status);

// The three digits, a blank and the phrase ("<unknown status code>" when
// there is none).
std::string http_status_text(std::uint16_t status);

}  // namespace zoz::support
