// The embedded front end: a table of brotli-compressed files keyed by their
// path below the build folder ("/index.html", "/assets/..."), generated at
// build time, and the lookup the shells serve it through.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zoz::platform {

// Four 64-bit words: the key's address and length, the value's address and
// length. The value is a raw brotli stream of the whole file.
struct EmbeddedAsset {
  const char* key;
  std::uint64_t key_length;
  const unsigned char* value;
  std::uint64_t value_length;

  std::string_view key_text() const { return {key, static_cast<std::size_t>(key_length)}; }
};

// The page's nonce placeholder in the start-up page's style element.
inline constexpr std::string_view kStyleNoncePlaceholder = "__ZOZ_STYLE_NONCE__";

// Decodes percent escapes; nothing for an invalid escape.
std::optional<std::string> percent_decode(std::string_view text);

// The table key a request path names: percent escapes decoded, the root
// mapped to "/index.html". Nothing for a path that could leave the table
// (a ".." or "." segment, a backslash, a NUL, an invalid escape) or has no
// leading "/". Query and fragment must already be removed.
std::optional<std::string> asset_key_for_request_path(std::string_view path);

// The entry of exactly that key, or null.
const EmbeddedAsset* find_embedded_asset(std::span<const EmbeddedAsset> table,
                                         std::string_view key);

// The decoded bytes of an entry, or nothing when its value does not decode.
std::optional<std::string> decode_embedded_asset(const EmbeddedAsset& asset);

// The content type by extension (html, js, css, svg, png, jpg, webp, ...).
std::string content_type_for_path(std::string_view path);

struct ServedAsset {
  int status = 404;  // 200, 404, or 500 for a value that does not decode
  std::string content_type;
  std::string body;
  // Headers to add (the content security policy on the HTML answer).
  std::vector<std::pair<std::string, std::string>> headers;
};

// Answers a request for `path` (query already removed) from the table: the
// HTML answer carries the policy and has the style nonce filled in.
ServedAsset serve_embedded_asset(std::span<const EmbeddedAsset> table, std::string_view path,
                                 std::string_view content_security_policy);

// A fresh random nonce (base64 of 16 random bytes).
std::string random_nonce();

}  // namespace zoz::platform
