/*
 * Converts bytes to base64 text and back. The four public functions pick an alphabet and a padding
 * rule for the shared encode and decode. The standard form writes and demands "=" padding; the URL
 * form writes none, but its decoder accepts padding that is complete.
 */
#include "support/base64.h"

#include <array>
#include <cstdint>

namespace zoz::support {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Goes through unsigned char, since a signed char from 0x80 up would sign-extend and spoil the
  // neighbouring bits.
  auto at = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  // Three bytes make four 6-bit indices: "Man" is 77, 97, 110, which gives 19, 22, 5, 46 and so
  // "TWFu".
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(alphabet[(n >> 6) & 63]);
    out.push_back(alphabet[n & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t n = at(i) << 16;
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8);
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(alphabet[(n >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

std::optional<std::string> decode(std::string_view text, const char* alphabet,
                                  bool padding_required) {
  std::array<int, 256> table;
  table.fill(-1);
  for (int k = 0; k < 64; ++k) table[static_cast<unsigned char>(alphabet[k])] = k;

  std::size_t padding = 0;
  // At most two are taken off; a third stays in the text and fails the table lookup.
  while (padding < 2 && !text.empty() && text.back() == '=') {
    text.remove_suffix(1);
    ++padding;
  }
  if (padding_required && (text.size() + padding) % 4 != 0) return std::nullopt;
  // Padding must complete the group even where it is optional: the URL form decodes "TQ" and
  // "TQ==" but refuses "TQ=".
  if (padding > 0 && (text.size() + padding) % 4 != 0) return std::nullopt;
  // A lone last character holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;

  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = table[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // Bits already written out may fall off the top of the buffer; only the low `bits` bits are
    // still pending, never more than 12.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero, or the text was not made by an encoder.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  return encode(bytes, kStandard, true);
}
std::string base64_url_encode(std::string_view bytes) {
  return encode(bytes, kUrlSafe, false);
}
std::optional<std::string> base64_decode(std::string_view text) {
  return decode(text, kStandard, true);
}
std::optional<std::string> base64_url_decode(std::string_view text) {
  return decode(text, kUrlSafe, false);
}

}  // namespace zoz::support
