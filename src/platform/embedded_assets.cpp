/*
 * Answers a request path from the table of compressed front-end files. The path is unescaped and
 * checked, turned into a table key, looked up by exact match and decompressed whole into memory;
 * the content type then follows from the key's extension. HTML answers also get a fresh nonce and
 * the policy header. A path that is refused and a key that is absent both end as 404, while an
 * entry that fails to decompress ends as 500.
 */
#include "platform/embedded_assets.h"

#include <brotli/decode.h>
#include <sys/random.h>

#include <array>

#include "support/base64.h"
#include "support/text.h"

namespace zoz::platform {
namespace {

// The value 0 to 15 of a hex digit in either case, or -1, which percent_decode takes as an invalid
// escape.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: for "%4", i + 2 is 2 and the size is 2, so the escape
    // is cut short and refused.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hex_digit(text[i + 1]);
    int low = hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "%2e" this is 2 * 16 + 14 = 46, the character ".".
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return decoded;
}

// Unescapes once and before the checks, so a segment written "%2e%2e" is judged as "..", and an
// escaped slash separates segments like a plain one.
std::optional<std::string> asset_key_for_request_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::optional<std::string> unescaped = percent_decode(path);
  if (!unescaped) return std::nullopt;
  std::string decoded = std::move(*unescaped);
  if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos)
    return std::nullopt;
  // Every segment must be a plain name: "." and ".." never reach the lookup.
  std::size_t start = 1;
  // Runs up to and including the size, so a trailing slash yields one last empty segment, which
  // passes. In "/a/../b" the segments start at 1 and 3, and the second, "..", ends the lookup.
  while (start <= decoded.size()) {
    std::size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    std::string_view segment(decoded.data() + start, end - start);
    if (segment == "." || segment == "..") return std::nullopt;
    start = end + 1;
  }
  if (decoded == "/") return std::string("/index.html");
  return decoded;
}

const EmbeddedAsset* find_embedded_asset(std::span<const EmbeddedAsset> table,
                                         std::string_view key) {
  for (const EmbeddedAsset& asset : table) {
    if (asset.key_text() == key) return &asset;
  }
  return nullptr;
}

// Decompresses in pieces of at most 64 KiB, appending each to the result, since the table does not
// record the decompressed size.
std::optional<std::string> decode_embedded_asset(const EmbeddedAsset& asset) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  std::size_t available_in = static_cast<std::size_t>(asset.value_length);
  const std::uint8_t* next_in = asset.value;
  // Starts as "needs more output" only so that the loop runs a first time.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // The whole input was offered at once, so a request for more input means a truncated value and
  // counts as failure. Bytes left over after the end of the stream are refused too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::string content_type_for_path(std::string_view path) {
  std::size_t dot = path.rfind('.');
  std::size_t slash = path.rfind('/');
  std::string extension;
  // A dot counts only after the last slash: in "/v1.2/readme" the dot is at 3 and the slash at 5,
  // so there is no extension and the type is application/octet-stream.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
    extension = support::ascii_lowercase(path.substr(dot + 1));
  if (extension == "html" || extension == "htm") return "text/html; charset=utf-8";
  if (extension == "js" || extension == "mjs") return "text/javascript; charset=utf-8";
  if (extension == "css") return "text/css; charset=utf-8";
  if (extension == "svg") return "image/svg+xml";
  if (extension == "png") return "image/png";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "webp") return "image/webp";
  if (extension == "json") return "application/json";
  if (extension == "ico") return "image/x-icon";
  if (extension == "woff2") return "font/woff2";
  return "application/octet-stream";
}

std::string random_nonce() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked or be interrupted; the loop goes on from what is
  // already filled.
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  return support::base64_encode(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

ServedAsset serve_embedded_asset(std::span<const EmbeddedAsset> table, std::string_view path,
                                 std::string_view content_security_policy) {
  ServedAsset served;
  std::optional<std::string> key = asset_key_for_request_path(path);
  const EmbeddedAsset* asset = key ? find_embedded_asset(table, *key) : nullptr;
  if (asset == nullptr) {
    served.content_type = "text/plain; charset=utf-8";
    served.body = "not found";
    return served;
  }
  std::optional<std::string> bytes = decode_embedded_asset(*asset);
  if (!bytes) {
    served.status = 500;
    served.content_type = "text/plain; charset=utf-8";
    served.body = "asset does not decode";
    return served;
  }
  served.status = 200;
  // Uses the key, not the request path, so that "/" is typed as the "/index.html" it stands for.
  served.content_type = content_type_for_path(*key);
  served.body = std::move(*bytes);
  if (served.content_type.starts_with("text/html")) {
    // Only the first placeholder is replaced, with a new nonce for each answer. A page without one
    // is still sent with the policy.
    std::size_t at = served.body.find(kStyleNoncePlaceholder);
    if (at != std::string::npos)
      served.body.replace(at, kStyleNoncePlaceholder.size(), random_nonce());
    served.headers.emplace_back("Content-Security-Policy", std::string(content_security_policy));
  }
  return served;
}

}  // namespace zoz::platform
