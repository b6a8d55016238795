/*
 * Decodes, checks, repairs, trims, lower-cases and parses UTF-8 byte strings. One strict decoder,
 * decode_at, settles what is well-formed: its callers either stop where it returns 0 or step over
 * a single byte and carry on. append_utf8 is the inverse and is used wherever a scalar is written
 * rather than copied. The number parsers look at ASCII bytes only and return nothing instead of a
 * wrapped value. The one state kept between calls is a locale handle for Unicode lower-casing.
 */
#include "support/text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace zoz::support {
namespace {

// append_utf8 writes it as the three bytes EF BF BD, so replacing one bad byte lengthens a text by
// two.
constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed sequence at `pos` and its scalar, or 0.
std::size_t decode_at(std::string_view text, std::size_t pos, char32_t& out) {
  // The cast matters where char is signed: a lead byte would turn negative and pass for ASCII.
  // `pos` must lie below text.size(), as it is not checked here.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char c = byte(pos);
  if (c < 0x80) {
    out = c;
    return 1;
  }
  std::size_t extra;
  char32_t cp;
  // The smallest scalar that needs this many bytes. It exposes overlong forms: C0 AF yields 0x2F,
  // which is below 0x80 and so fails.
  char32_t minimum;
  if ((c & 0xE0) == 0xC0) {
    extra = 1;
    cp = c & 0x1F;
    minimum = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    cp = c & 0x0F;
    minimum = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3;
    cp = c & 0x07;
    minimum = 0x10000;
  } else {
    // A continuation byte (80 to BF) or F8 and above cannot begin a sequence.
    return 0;
  }
  // pos + extra is the index of the last byte needed, so a sequence cut off by the end fails
  // before it is read: E4 B8 alone gives 0 + 2 >= 2.
  if (pos + extra >= text.size()) return 0;
  for (std::size_t k = 1; k <= extra; ++k) {
    unsigned char cc = byte(pos + k);
    if ((cc & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E4 BD A0 goes from 0x4 to 0x13D to 0x4F60.
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  // Set on success only, so callers must test the returned length before they read the scalar.
  out = cp;
  return extra + 1;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::size_t utf8_sequence_length(std::string_view text) {
  if (text.empty()) return 0;
  char32_t cp;
  return decode_at(text, 0, cp);
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  char32_t cp;
  while (pos < text.size()) {
    // Runs of ASCII eight bytes at a time: stores of tens of megabytes are
    // checked whole before they are read.
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    while (pos + 32 <= text.size()) {
      std::uint64_t words[4];
      // Copied by memcpy because the text need not be aligned for 64-bit reads.
      std::memcpy(words, text.data() + pos, sizeof words);
      // A high bit in any of the 32 bytes leaves `pos` at the start of the block; the loop below
      // then narrows the place down to eight bytes.
      if (((words[0] | words[1] | words[2] | words[3]) & kHigh) != 0) break;
      pos += 32;
    }
    while (pos + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + pos, sizeof word);
      if ((word & kHigh) != 0) break;
      pos += 8;
    }
    if (pos == text.size()) break;
    // Takes one scalar, then the fast loops are tried again. They skip ASCII bytes only, so `pos`
    // is on a sequence boundary here.
    std::size_t n = decode_at(text, pos, cp);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp;
    std::size_t n = decode_at(text, pos, cp);
    if (n == 0) {
      append_utf8(out, kReplacement);
      // One byte at a time, so a valid character right after a broken one survives: E2 82 41
      // becomes two U+FFFD and "A".
      ++pos;
    } else {
      out.append(text.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

std::string escape_invalid_utf8(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp;
    std::size_t n = decode_at(text, pos, cp);
    if (n == 0) {
      auto byte = static_cast<unsigned char>(text[pos]);
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
      ++pos;
    } else {
      out.append(text.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

// `pos` must be below text.size(). It advances on every call, so a loop over the text ends. A
// genuine U+FFFD returns the same value as a bad byte but advances by three.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  char32_t cp;
  std::size_t n = decode_at(text, pos, cp);
  if (n == 0) {
    ++pos;
    return kReplacement;
  }
  pos += n;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values beyond the range are replaced, which keeps whatever is appended
  // well-formed.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // Top four bits, then six and six: 0x20AC becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t utf8_length(std::string_view text) {
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < text.size()) {
    // A bad byte counts as one, so the result equals the scalar count of to_valid_utf8(text).
    next_code_point(text, pos);
    ++count;
  }
  return count;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t at = pos;
    char32_t cp;
    std::size_t n = decode_at(text, at, cp);
    // The length is tested first because `cp` is unset after a failed decode. Ill-formed bytes are
    // kept, as they are no white space.
    if (n == 0 || !is_white_space(cp)) break;
    pos += n;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last sequence.
    std::size_t start = end - 1;
    // Goes back four bytes at most, the longest sequence: for a trailing E3 80 80 it stops at E3,
    // three bytes before `end`.
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    char32_t cp;
    std::size_t n = decode_at(text, start, cp);
    // The sequence must fill the span exactly. In a space followed by a stray 80 the decoder reads
    // one byte of two, so trimming stops there.
    if (n != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  // The result is a view into the caller's bytes, which must outlive it.
  return trim_end(trim_start(text));
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The locale is opened on the first call and kept for the life of the process. If it cannot be
// opened, only A to Z are lowered. The result may differ from the input in byte length.
std::string unicode_lowercase(std::string_view text) {
  // The C.UTF-8 locale's tables, whatever the process's own locale is.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = next_code_point(text, pos);
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    } else if (utf8 != static_cast<locale_t>(nullptr)) {
      c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
    }
    append_utf8(out, c);
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Folding A to Z never changes a length, so unequal sizes settle it.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string hex_encode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string hex16(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    // Filled from the last digit backwards; the leading places keep their '0', so 0xAB ends in
    // "ab" after fourteen zeros.
    out[static_cast<std::size_t>(i)] = kDigits[value & 0x0F];
    value >>= 4;
  }
  return out;
}

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    // Just one sign is taken; in "+-5" the second one fails the digit test.
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. For the digit 6
    // the limit is 1844674407370955160.
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // The lowest value is returned directly, because its magnitude, 9223372036854775808, does not
    // fit a signed 64-bit integer and could not be negated.
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_digits_u64(text);
}

std::optional<long> parse_whole_seconds(std::string_view text) {
  text = trim(text);
  // Nine digits fit even a 32-bit long. The limit is on length, not value, so "0000000005" is
  // refused.
  if (text.size() > 9) return std::nullopt;
  const std::optional<std::uint64_t> seconds = parse_digits_u64(text);
  if (!seconds || *seconds < 1) return std::nullopt;
  return static_cast<long>(*seconds);
}

std::optional<std::uint64_t> parse_digits_u64(std::string_view text) {
  // Without this an empty text would come out as 0.
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace zoz::support
