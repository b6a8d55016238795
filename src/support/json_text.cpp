/*
 * Reads and writes JSON text directly, without building a tree of values. The reader moves a
 * position through a text held in memory, and its caller pulls keys, elements and values in the
 * order it expects them. Readers answer false on a mismatch, and the first error recorded stays
 * until a rewind; a stack with one flag per open container tells whether a comma is due. A second
 * set of reader calls accepts just the writer's own form and answers false without recording an
 * error, so a caller can rewind and take the general way. The writer appends to one buffer and
 * keeps a count per open container for commas and indents.
 */
#include "support/json_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

#include "support/json.h"
#include "support/text.h"

namespace zoz::support {

namespace {

// The block loops below must stop at exactly the bytes this test refuses, or the end of a run
// would depend on how close it lies to the end of the text. The byte 0x7F passes in all of them.
bool plain_ascii(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// The first byte at or after `pos` that is a quote, a backslash, a control
// character or not ASCII, or the end: the runs of a string's text that need
// no look, eight bytes at a time (stores of tens of megabytes are mostly
// such runs).
std::size_t plain_ascii_end(std::string_view text, std::size_t pos) {
#if defined(__SSE2__)
  const __m128i quotes = _mm_set1_epi8('"');
  const __m128i backslashes = _mm_set1_epi8('\\');
  const __m128i spaces = _mm_set1_epi8(0x20);
  // A block is loaded only when it lies wholly inside the text. The up to 15 bytes left over go to
  // the eight-byte loop and then to the byte loop.
  while (pos + 16 <= text.size()) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
    // Compared as signed bytes, those from 0x80 on are below 0x20 too.
    const __m128i found =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quotes), _mm_cmpeq_epi8(bytes, backslashes)),
                     _mm_cmplt_epi8(bytes, spaces));
    // Bit i of the mask stands for byte i of the block, so the count of trailing zeros is the
    // offset of the first hit: a quote as third byte sets bit 2 and gives pos + 2.
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(found));
    if (mask != 0) return pos + static_cast<std::size_t>(std::countr_zero(mask));
    pos += 16;
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  if constexpr (std::endian::native == std::endian::little) {
    while (pos + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + pos, sizeof word);
      // The XOR turns a matching byte into zero. Subtracting one from a zero byte sets its high
      // bit, and the AND with the complement drops bytes whose high bit was set before.
      const std::uint64_t quote = word ^ (kOnes * '"');
      const std::uint64_t backslash = word ^ (kOnes * '\\');
      // The high bit of each byte that is below 0x20, a quote or a
      // backslash, or not ASCII; a borrow may mark bytes after a true one,
      // never before it.
      const std::uint64_t found = (((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) |
                                   ((backslash - kOnes) & ~backslash) | word) &
                                  kHigh;
      // In little-endian order the first byte of the text is the lowest of the word, so the lowest
      // mark is a true one even when a borrow has marked bytes above it. A hit in byte 2 sets bit
      // 23, and 23 / 8 gives 2.
      if (found != 0) return pos + static_cast<std::size_t>(std::countr_zero(found)) / 8;
      pos += sizeof word;
    }
  }
  while (pos < text.size() && plain_ascii(static_cast<unsigned char>(text[pos]))) ++pos;
  return pos;
}

// The length of the well-formed UTF-8 sequence at `pos`, or 0: the
// three-byte ones of CJK text (lead bytes without limits on the second) on
// the spot, the others by utf8_sequence_length.
std::size_t sequence_at(std::string_view text, std::size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  // E0 and ED are left to the full check because UTF-8 narrows their second byte: E0 80 would
  // start an overlong form, and ED A0 a surrogate.
  if (pos + 3 <= text.size() && p[0] >= 0xE1 && p[0] <= 0xEF && p[0] != 0xED &&
      (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
    return 3;
  }
  return utf8_sequence_length(text.substr(pos));
}

// Whether the `size` bytes at `a` and `b` are the same: for keys, which
// are short, in words (the last one overlapping) without a call.
bool same_bytes(const char* a, const char* b, std::size_t size) {
  auto word = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  auto half = [](const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (size >= 8) {
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
      if (word(a + i) != word(b + i)) return false;
    }
    return word(a + size - 8) == word(b + size - 8);
  }
  // Two halves that overlap cover 4 to 7 bytes: for 5 bytes they are 0 to 3 and 1 to 4.
  if (size >= 4) return half(a) == half(b) && half(a + size - 4) == half(b + size - 4);
  for (std::size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

void JsonCursor::skip_blank_run() {
#if defined(__SSE2__)
  // The indented form's line breaks and indents, sixteen bytes at a time.
  const __m128i spaces = _mm_set1_epi8(' ');
  const __m128i breaks = _mm_set1_epi8('\n');
  const __m128i tabs = _mm_set1_epi8('\t');
  const __m128i returns = _mm_set1_epi8('\r');
  while (pos_ + 16 <= text_.size()) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + pos_));
    const __m128i blanks =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, spaces), _mm_cmpeq_epi8(bytes, breaks)),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, tabs), _mm_cmpeq_epi8(bytes, returns)));
    // The complement also sets the 16 bits above the block's own. Without the 0xFFFF a block of
    // blanks alone would look as if it held another character.
    const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(blanks)) & 0xFFFF;
    if (others != 0) {
      pos_ += static_cast<std::size_t>(std::countr_zero(others));
      return;
    }
    pos_ += 16;
  }
#endif
  while (pos_ < text_.size() && blank(text_[pos_])) ++pos_;
}

// Keeps the first error, since later ones tend to follow from it, with the position at the time of
// the call. The false it answers lets readers report and return in one statement.
bool JsonCursor::fail(std::string_view message) {
  if (error_.empty()) {
    error_ = std::string(message) + " at byte " + std::to_string(pos_);
  }
  return false;
}

bool JsonCursor::at_end() {
  skip_blanks();
  return pos_ == text_.size();
}

// False has two meanings here: another value stands at the position, with no error recorded, or a
// word starts with "n" and is not null, which is an error. Callers tell them apart by failed().
bool JsonCursor::take_null() {
  if (peek() != 'n') return false;
  if (text_.substr(pos_, 4) != "null") return fail("invalid literal");
  pos_ += 4;
  return true;
}

bool JsonCursor::read_bool(bool& out) {
  const char c = peek();
  // substr cuts the piece short at the end of the text, so a truncated "tru" compares unequal and
  // nothing is read out of bounds.
  if (c == 't' && text_.substr(pos_, 4) == "true") {
    pos_ += 4;
    out = true;
    return true;
  }
  if (c == 'f' && text_.substr(pos_, 5) == "false") {
    pos_ += 5;
    out = false;
    return true;
  }
  return fail("expected a boolean");
}

// Expects the position just after the "u" and moves it past the four digits, either case allowed.
// "00e9" builds up as 0, 0, 0xE, 0xE9.
bool JsonCursor::read_hex4(std::uint32_t& out) {
  if (pos_ + 4 > text_.size()) return fail("short escape");
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = text_[pos_++];
    out <<= 4;
    if (c >= '0' && c <= '9') {
      out |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      out |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      out |= static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return fail("invalid escape");
    }
  }
  return true;
}

// Decodes into `out`, replacing what it held; after a failure `out` may hold the part decoded so
// far. Each round appends one run of unescaped text in a single copy and then handles the byte
// that ended it: the closing quote, an escape, or an error.
bool JsonCursor::read_string(std::string& out) {
  if (peek() != '"') return fail("expected a string");
  ++pos_;
  out.clear();
  while (true) {
    // Copy the run up to the next quote, backslash or control character.
    std::size_t run = pos_;
    for (;;) {
      run = plain_ascii_end(text_, run);
      if (run >= text_.size()) break;
      const unsigned char c = static_cast<unsigned char>(text_[run]);
      if (c < 0x80) break;
      // Without utf8_only_, bytes from 0x80 on are taken over unchecked, so the caller must be
      // ready for a result that is not UTF-8.
      if (!utf8_only_) {
        ++run;
        continue;
      }
      // The sequence stays in the run.
      const std::size_t length = sequence_at(text_, run);
      if (length == 0) {
        // Moves to the bad byte first, so that the error names its place and not the start of the
        // run.
        pos_ = run;
        return fail("invalid UTF-8 in string");
      }
      run += length;
    }
    out.append(text_.data() + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= text_.size()) return fail("unterminated string");
    const char c = text_[pos_++];
    if (c == '"') break;
    if (c != '\\') return fail("control character in string");
    if (pos_ >= text_.size()) return fail("unterminated string");
    const char e = text_[pos_++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        std::uint32_t unit = 0;
        if (!read_hex4(unit)) return false;
        // A trailing surrogate may come only as the second half of a pair, which the next branch
        // consumes itself, so one met here has no partner.
        if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone trailing surrogate");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          std::uint32_t low = 0;
          if (text_.substr(pos_, 2) != "\\u") return fail("lone leading surrogate");
          pos_ += 2;
          if (!read_hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate");
          // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) +
          // 0x200 = 0x1F600.
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, static_cast<char32_t>(unit));
        break;
      }
      default:
        return fail("invalid escape");
    }
  }
  return true;
}

// Checks the whole JSON number but computes only its integer part; a fraction or an exponent is
// stepped over and clears `integral`. The sign is kept apart from the magnitude so that each
// integer reader can apply its own range.
bool JsonCursor::read_number(Number& out) {
  out = {};
  if (pos_ < text_.size() && text_[pos_] == '-') {
    out.negative = true;
    ++pos_;
  }
  auto digit = [&](std::size_t at) { return at < text_.size() && text_[at] >= '0' && text_[at] <= '9'; };
  if (!digit(pos_)) return fail("invalid number");
  if (text_[pos_] == '0') {
    ++pos_;
    // JSON allows a zero only as the sole digit before the point: "0" and "0.5" pass, "012" fails.
    if (digit(pos_)) return fail("leading zero");
  } else {
    while (digit(pos_)) {
      const std::uint64_t d = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tests before multiplying, as unsigned arithmetic would wrap silently. With
      // 1844674407370955161 read so far, a 5 still fits and a 6 overflows. The flag stays set
      // while the remaining digits are consumed, and the magnitude then means nothing.
      if (out.magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) out.overflow = true;
      out.magnitude = out.magnitude * 10 + d;
      ++pos_;
    }
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    out.integral = false;
    ++pos_;
    if (!digit(pos_)) return fail("invalid number");
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    out.integral = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit(pos_)) return fail("invalid number");
    while (digit(pos_)) ++pos_;
  }
  return true;
}

bool JsonCursor::read_u64(std::uint64_t& out) {
  const char c = peek();
  if (c != '-' && (c < '0' || c > '9')) return fail("expected an unsigned integer");
  Number n;
  if (!read_number(n)) return false;
  // The form decides, not the value: "1.0" and "1e3" are refused as integers.
  if (!n.integral) return fail("expected an integer");
  if (n.overflow) return fail("integer out of range");
  // "-0" is accepted and reads as 0.
  if (n.negative && n.magnitude != 0) return fail("negative value for an unsigned integer");
  out = n.magnitude;
  return true;
}

bool JsonCursor::read_u32(std::uint32_t& out) {
  std::uint64_t wide = 0;
  if (!read_u64(wide)) return false;
  if (wide > std::numeric_limits<std::uint32_t>::max()) return fail("integer out of range");
  out = static_cast<std::uint32_t>(wide);
  return true;
}

bool JsonCursor::read_i32(std::int32_t& out) {
  std::int64_t wide = 0;
  if (!read_i64(wide)) return false;
  if (wide < std::numeric_limits<std::int32_t>::min() ||
      wide > std::numeric_limits<std::int32_t>::max()) {
    return fail("integer out of range");
  }
  out = static_cast<std::int32_t>(wide);
  return true;
}

bool JsonCursor::read_u8(std::uint8_t& out) {
  std::uint64_t wide = 0;
  if (!read_u64(wide)) return false;
  if (wide > std::numeric_limits<std::uint8_t>::max()) return fail("integer out of range");
  out = static_cast<std::uint8_t>(wide);
  return true;
}

bool JsonCursor::read_i64(std::int64_t& out) {
  const char c = peek();
  if (c != '-' && (c < '0' || c > '9')) return fail("expected an integer");
  Number n;
  if (!read_number(n)) return false;
  if (!n.integral) return fail("expected an integer");
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The negative range reaches one further than the positive one: 9223372036854775808 is accepted
  // only with a minus sign.
  if (n.overflow || n.magnitude > kMax + (n.negative ? 1 : 0)) return fail("integer out of range");
  if (n.negative) {
    // The lowest value has no positive counterpart in 64 signed bits, so negating a cast magnitude
    // would not work for it and it is given directly.
    out = n.magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                  : -static_cast<std::int64_t>(n.magnitude);
  } else {
    out = static_cast<std::int64_t>(n.magnitude);
  }
  return true;
}

// Each open container has one entry in first_, which makes its size the nesting depth. The entry
// is 1 until a member or element has been started. The limit also bounds the recursion of
// skip_value.
bool JsonCursor::enter() {
  if (first_.size() >= max_depth_) return fail("nesting too deep");
  ++pos_;
  first_.push_back(1);
  return true;
}

bool JsonCursor::begin_object() {
  if (peek() != '{') return fail("expected an object");
  return enter();
}

bool JsonCursor::begin_array() {
  if (peek() != '[') return fail("expected an array");
  return enter();
}

// Answers false both at the closing brace, which it consumes, and on an error, so a loop over the
// keys must check failed() afterwards. On true the position is behind the colon, and the caller
// must read or skip the value before the next call.
bool JsonCursor::next_key(std::string& key) {
  const char c = peek();
  if (failed()) return false;
  if (c == '}') {
    ++pos_;
    first_.pop_back();
    return false;
  }
  if (!first_.back()) {
    if (c != ',') return fail("expected ',' or '}'");
    ++pos_;
  }
  first_.back() = 0;
  // After a comma a key must follow, so `{"a":1,}` fails here: the brace is no string.
  if (!read_string(key)) return false;
  if (peek() != ':') return fail("expected ':'");
  ++pos_;
  return true;
}

// Has the same two meanings of false as next_key. On true the element itself is still unread, and
// the caller must consume it before calling again.
bool JsonCursor::next_element() {
  const char c = peek();
  if (failed()) return false;
  if (c == ']') {
    ++pos_;
    first_.pop_back();
    return false;
  }
  if (!first_.back()) {
    if (c != ',') return fail("expected ',' or ']'");
    ++pos_;
    // A bracket after the comma must be caught here; left alone, it would be met by whatever
    // reader the caller uses for the element.
    if (peek() == ']') return fail("trailing comma");
  }
  first_.back() = 0;
  return true;
}

// Checks what it skips as strictly as a real read, strings and keys included, since it runs the
// same readers and drops their results. Containers recurse once per level.
bool JsonCursor::skip_value() {
  const char c = peek();
  if (failed()) return false;
  switch (c) {
    case '{': {
      if (!begin_object()) return false;
      std::string key;
      while (next_key(key)) {
        if (!skip_value()) return false;
      }
      // The loop ends on the closing brace and on an error alike; only failed() tells which.
      return !failed();
    }
    case '[': {
      if (!begin_array()) return false;
      while (next_element()) {
        if (!skip_value()) return false;
      }
      return !failed();
    }
    case '"': {
      std::string text;
      return read_string(text);
    }
    case 't':
    case 'f': {
      bool value = false;
      return read_bool(value);
    }
    case 'n':
      return take_null();
    default: {
      if (c != '-' && (c < '0' || c > '9')) return fail("expected a value");
      Number n;
      return read_number(n);
    }
  }
}

bool JsonCursor::capture_value(std::string_view& raw) {
  if (peek() == 0) return fail("expected a value");
  // Taken after the peek and before the skip, so the piece spans the value as it stands in the
  // text, inner blanks included. It is a view into that text and must not outlive it.
  const std::size_t start = pos_;
  if (!skip_value()) return false;
  raw = text_.substr(start, pos_ - start);
  return true;
}

// Takes a string, quotes included, only if it is spelled as append_escaped would spell it, so that
// its bytes can be written out again undecoded. Any other spelling, even a valid one such as `\/`,
// answers false without an error and without consuming the string. UTF-8 is checked here whatever
// utf8_only_ says.
bool JsonCursor::take_written_string(std::string_view& raw) {
  if (peek() != '"') return false;
  std::size_t at = pos_ + 1;
  for (;;) {
    at = plain_ascii_end(text_, at);
    if (at >= text_.size()) return false;
    const unsigned char c = static_cast<unsigned char>(text_[at]);
    if (c == '"') break;
    if (c >= 0x80) {
      const std::size_t length = sequence_at(text_, at);
      if (length == 0) return false;
      at += length;
      continue;
    }
    if (c != '\\' || at + 1 >= text_.size()) return false;  // a control character
    const char e = text_[at + 1];
    if (std::string_view("\"\\bfnrt").find(e) != std::string_view::npos) {
      at += 2;
      continue;
    }
    // The writer's \u00xx, for the control characters without a short form.
    if (e != 'u' || at + 6 > text_.size() || text_.substr(at + 2, 2) != "00") return false;
    const char high = text_[at + 4];
    const char low = text_[at + 5];
    if ((high != '0' && high != '1') ||
        !((low >= '0' && low <= '9') || (low >= 'a' && low <= 'f'))) {
      return false;
    }
    const int unit = (high - '0') * 16 + (low <= '9' ? low - '0' : low - 'a' + 10);
    if (unit == '\b' || unit == '\f' || unit == '\n' || unit == '\r' || unit == '\t') return false;
    at += 6;
  }
  raw = text_.substr(pos_, at + 1 - pos_);
  pos_ = at + 1;
  return true;
}

// Tries for one expected key without decoding it; a key spelled with escapes does not match. False
// may leave the position behind a comma or behind the key, so the caller must rewind to a mark
// taken before the call before it goes on with next_key.
bool JsonCursor::next_key_is(std::string_view key) {
  if (failed() || first_.empty()) return false;
  skip_blanks();
  if (!first_.back()) {
    if (pos_ >= text_.size() || text_[pos_] != ',') return false;
    ++pos_;
    skip_blanks();
  }
  const std::size_t at = pos_;
  // The key needs its own length plus two quotes. Testing the length first keeps both quote
  // look-ups and the comparison inside the text, and the closing quote rules out longer keys that
  // merely start the same.
  if (text_.size() - at < key.size() + 2 || text_[at] != '"' || text_[at + 1 + key.size()] != '"') {
    return false;
  }
  if (!same_bytes(text_.data() + at + 1, key.data(), key.size())) return false;
  pos_ = at + key.size() + 2;
  skip_blanks();
  if (pos_ >= text_.size() || text_[pos_] != ':') return false;
  ++pos_;
  // Set only once the colon is found, so a failed try leaves the container's flag as it was.
  first_.back() = 0;
  return true;
}

// The counterpart of next_key_is for the closing brace: a false answer records no error, so the
// caller may still try another way.
bool JsonCursor::end_of_object() {
  if (peek() != '}' || first_.empty()) return false;
  ++pos_;
  first_.pop_back();
  return true;
}

// The error must go too: fail() keeps the first one, and next_key, next_element and skip_value
// stop while one is set.
void JsonCursor::rewind(const Mark& mark) {
  pos_ = mark.pos;
  first_.resize(mark.depth);
  error_.clear();
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Appends the text quoted and escaped as the JSON writer escapes it:
// quotes, backslashes and control characters (the short forms where JSON
// has them, else \u00xx in lower-case hex), everything else as it is.
// Answers whether the text was UTF-8; only then is what it appended right.
bool append_escaped(std::string& out, std::string_view text) {
  out.push_back('"');
  bool ascii = true;
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ascii = ascii && c < 0x80;
      continue;
    }
    // Flushes the plain bytes gathered before this one and restarts the run behind it, so
    // unescaped stretches are copied whole.
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
  // Text that proved to be ASCII in the loop needs no second pass; only other text is checked as
  // UTF-8.
  return ascii || is_valid_utf8(text);
}

}  // namespace

// Runs before every key and every value and puts the comma, line break and indent where they
// belong. A value after its key gets none of them, because the key already took them; a value at
// the top level has no container to count in.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  // The count is raised in either case, but only a second or later entry gets a comma.
  if (counts_.back()++ > 0) out_.push_back(',');
  if (form_ == Form::indented) {
    out_.push_back('\n');
    out_.append(counts_.size() * 2, ' ');
  }
}

void JsonWriter::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  counts_.push_back(0);
}

// Needs an open container. The count is popped first, so the bracket is indented at the level of
// the line that opened it; an empty container stays on one line as `{}` or `[]`.
void JsonWriter::close(char bracket) {
  const std::size_t written = counts_.back();
  counts_.pop_back();
  if (form_ == Form::indented && written > 0) {
    out_.push_back('\n');
    out_.append(counts_.size() * 2, ' ');
  }
  out_.push_back(bracket);
}

JsonWriter::Mark JsonWriter::mark() const {
  // Only the innermost count is saved, so a mark holds as long as the containers open at that time
  // have not been closed. Writing inside the innermost one leaves the outer counts alone.
  return {out_.size(), counts_.size(), counts_.empty() ? 0 : counts_.back(), after_key_};
}

// Cuts the text and the levels opened since, then restores the count and the pending key;
// otherwise the next entry would get a comma too many or one too few.
void JsonWriter::rewind(const Mark& mark) {
  out_.resize(mark.size);
  counts_.resize(mark.depth);
  if (!counts_.empty()) counts_.back() = mark.count;
  after_key_ = mark.after_key;
}

void JsonWriter::begin_object() {
  open('{');
}
void JsonWriter::end_object() {
  close('}');
}
void JsonWriter::begin_array() {
  open('[');
}
void JsonWriter::end_array() {
  close(']');
}

// The name must be UTF-8: unlike in string(), the answer of append_escaped is not looked at and
// nothing is repaired.
void JsonWriter::key(std::string_view name) {
  before_value();
  append_escaped(out_, name);
  out_.append(form_ == Form::indented ? ": " : ":");
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  const std::size_t mark = out_.size();
  if (append_escaped(out_, text)) return;
  // Bad UTF-8 is known only after the text has been appended, so the attempt is cut off and
  // written again in repaired form. The cut goes back to just after the comma and indent, which
  // stay.
  out_.resize(mark);
  if (repair_ == TextRepair::each_byte) {
    append_escaped(out_, to_valid_utf8(text));
  } else {
    // write_json gives the string with its quotes and escapes, so it is appended as it is.
    out_ += write_json(OrderedJson(std::string(text)));
  }
}

void JsonWriter::optional_string(const std::optional<std::string>& text) {
  if (text) {
    string(*text);
  } else {
    null();
  }
}

void JsonWriter::u64(std::uint64_t value) {
  before_value();
  // The longest value has 20 characters, so to_chars cannot run out of room and its error code can
  // be dropped; the same holds for the signed form with its minus.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out_.append(buffer, end);
}

void JsonWriter::i64(std::int64_t value) {
  before_value();
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out_.append(buffer, end);
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
}

void JsonWriter::null() {
  before_value();
  out_.append("null");
}

// Takes a key already quoted, escaped and ending in a colon and a blank. The compact form drops
// that last byte: `"id": ` becomes `"id":`. The text must not be empty, or the length would wrap.
void JsonWriter::written_key(std::string_view key_text) {
  before_value();
  out_.append(key_text.data(), form_ == Form::indented ? key_text.size() : key_text.size() - 1);
  after_key_ = true;
}

// Inserts the text unchanged in both forms, so line breaks inside it keep their own indents.
void JsonWriter::raw(std::string_view json) {
  before_value();
  out_.append(json);
}

// Takes text already laid out in this writer's form, compact or indented, and only shifts the
// indented one to the current depth. At depth 1 the lines of an object indented by 2 and 0 come
// out indented by 4 and 2, which puts its closing brace under the line that opened it.
void JsonWriter::written(std::string_view json) {
  before_value();
  if (form_ == Form::compact) {
    out_.append(json);
    return;
  }
  // The JSON writer's lines stand at its own depth 0; texts hold no raw
  // line breaks, so every one is a line of the layout.
  const std::size_t indent = counts_.size() * 2;
  std::size_t from = 0;
  for (std::size_t at = json.find('\n'); at != std::string_view::npos;
       at = json.find('\n', from)) {
    out_.append(json.data() + from, at + 1 - from);
    out_.append(indent, ' ');
    from = at + 1;
  }
  out_.append(json.data() + from, json.size() - from);
}

}  // namespace zoz::support
