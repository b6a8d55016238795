// Base64 in the standard alphabet with padding, and in the URL-safe
// alphabet without padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zoz::support {

std::string base64_encode(std::string_view bytes);
std::string base64_url_encode(std::string_view bytes);

// Decoding refuses characters outside the alphabet and impossible lengths.
// The standard decoder requires correct padding; the URL-safe decoder takes
// input with or without it.
std::optional<std::string> base64_decode(std::string_view text);
std::optional<std::string> base64_url_decode(std::string_view text);

}  // namespace zoz::support
