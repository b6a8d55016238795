/*
 * Converts between raw bytes, form-encoded text and plain strings. parse_pairs splits at the
 * separators and passes each half to form_decode, which uses hex_digit to tell a real escape from
 * a stray percent sign. No state is kept between calls; parse_pairs adds to the caller's map
 * without clearing it.
 */
#include "doubles/common/double_text.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace zoz::doubles {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  RAND_bytes(buffer.data(), static_cast<int>(buffer.size()));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : buffer) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string form_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, a plus sign. It goes straight to out, so it is not turned
      // into a blank.
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

void parse_pairs(const std::string& text, std::multimap<std::string, std::string>& out) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t amp = text.find('&', start);
    std::string piece =
        text.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      // Splitting comes before decoding, so an escaped "%26" or "%3D" stays part of its name or
      // value.
      out.emplace(form_decode(piece.substr(0, eq)),
                  eq == std::string::npos ? std::string() : form_decode(piece.substr(eq + 1)));
    }
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
}

bool iequals(const std::string& a, const std::string& b) {
  // The size check keeps std::equal within b; the casts keep bytes above 127 from reaching tolower
  // as negative values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace zoz::doubles
