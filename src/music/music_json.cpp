/*
 * Reads and writes JSON in one pass, without building a tree. With JsonCursor the caller enters a
 * container, loops on next_key or next_element and reads each value; the first failure sticks and
 * makes later peeks see nothing, so it may be checked at the end of a loop. JsonWriter appends to
 * one output and places commas and indentation from a stack of counts. The read_value and
 * write_value overloads map C++ types onto those calls, and json_detail words the refusals of
 * whole records.
 */
#include "music/music_json.h"

#include <charconv>
#include <limits>

#include "support/text.h"

namespace zoz::music {

bool JsonCursor::fail(std::string_view message) {
  // Only the first failure is kept, with the byte offset where it was met, since later ones tend
  // to follow from it. The constant false lets callers write "return fail(...)".
  if (error_.empty()) {
    error_ = std::string(message) + " at byte " + std::to_string(pos_);
  }
  return false;
}

void JsonCursor::skip_blanks() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

char JsonCursor::peek() {
  // A failed cursor looks like the end of the text, so a reader that begins with peek stops
  // without moving.
  if (failed()) return 0;
  skip_blanks();
  return pos_ < text_.size() ? text_[pos_] : 0;
}

// Meant for after the outermost value: in "{} x" the object reads well and only this test notices
// the rest.
bool JsonCursor::at_end() {
  skip_blanks();
  return pos_ == text_.size();
}

bool JsonCursor::take_null() {
  // False means either that no null stands here or that the literal is broken, as in "nul"; only
  // failed() tells the two apart.
  if (peek() != 'n') return false;
  if (text_.substr(pos_, 4) != "null") return fail("invalid literal");
  pos_ += 4;
  return true;
}

bool JsonCursor::read_bool(bool& out) {
  const char c = peek();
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

bool JsonCursor::read_hex4(std::uint32_t& out) {
  // Tested once up front, so the four reads below need no bounds check.
  if (pos_ + 4 > text_.size()) return fail("short escape");
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = text_[pos_++];
    // Each digit shifts in four bits: "00e9" passes through 0, 0 and 0xe to 0xe9.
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

bool JsonCursor::read_string(std::string& out) {
  if (peek() != '"') return fail("expected a string");
  ++pos_;
  out.clear();
  while (true) {
    // Copy the run up to the next quote, backslash or control character.
    std::size_t run = pos_;
    while (run < text_.size()) {
      // Unsigned, because UTF-8 bytes from 0x80 up could otherwise compare as negative and be
      // taken for control characters.
      const unsigned char c = static_cast<unsigned char>(text_[run]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++run;
    }
    out.append(text_.data() + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= text_.size()) return fail("unterminated string");
    const char c = text_[pos_++];
    if (c == '"') break;
    // The run stops only at a quote, a backslash or a control character, so what is neither of the
    // first two is the third.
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
        // A trailing half is valid only when the branch below consumes it as part of a pair.
        if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone trailing surrogate");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          std::uint32_t low = 0;
          if (text_.substr(pos_, 2) != "\\u") return fail("lone leading surrogate");
          pos_ += 2;
          if (!read_hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate");
          // Each half carries ten bits: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200
          // = 0x1F600.
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        support::append_utf8(out, static_cast<char32_t>(unit));
        break;
      }
      default:
        return fail("invalid escape");
    }
  }
  return true;
}

// Starts at the current byte without skipping blanks, so callers peek first. Fractions and
// exponents are checked for form only; they clear integral and their value is not kept. Overflow
// is noted and not refused, which leaves the decision to the typed readers.
bool JsonCursor::read_number(Number& out) {
  out = {};
  if (pos_ < text_.size() && text_[pos_] == '-') {
    out.negative = true;
    ++pos_;
  }
  auto digit = [&](std::size_t at) { return at < text_.size() && text_[at] >= '0' && text_[at] <= '9'; };
  if (!digit(pos_)) return fail("invalid number");
  // A leading zero ends the integer part: "012" yields 0 and leaves "12", which the next separator
  // check refuses.
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    while (digit(pos_)) {
      const std::uint64_t d = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tested before multiplying, as the product would wrap. With 1844674407370955161 read so
      // far, a 5 still fits and gives the 64-bit maximum, while a 6 lowers the bound to ...160 and
      // sets the flag.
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
  if (!n.integral) return fail("expected an integer");
  if (n.overflow) return fail("integer out of range");
  // "-0" has magnitude 0 and is accepted as 0.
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

bool JsonCursor::read_i64(std::int64_t& out) {
  const char c = peek();
  if (c != '-' && (c < '0' || c > '9')) return fail("expected an integer");
  Number n;
  if (!read_number(n)) return false;
  if (!n.integral) return fail("expected an integer");
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The negative side reaches one further: 9223372036854775808 is accepted only with a minus sign.
  if (n.overflow || n.magnitude > kMax + (n.negative ? 1 : 0)) return fail("integer out of range");
  if (n.negative) {
    // The minimum has no positive counterpart in 64 bits, so it is named directly; casting and
    // negating work for every smaller magnitude.
    out = n.magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                  : -static_cast<std::int64_t>(n.magnitude);
  } else {
    out = static_cast<std::int64_t>(n.magnitude);
  }
  return true;
}

// The caller has already seen the bracket, so it is stepped over unread. The size of first_ is the
// current depth, and limiting it also bounds the recursion in skip_value.
bool JsonCursor::enter() {
  if (first_.size() >= max_depth_) return fail("nesting too deep");
  ++pos_;
  first_.push_back(true);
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

// False means that the object closed or that the cursor failed, so a loop over keys has to end by
// asking failed(). On true the cursor stands after the colon, and the caller must read or skip
// exactly one value before the next call.
bool JsonCursor::next_key(std::string& key) {
  const char c = peek();
  if (failed()) return false;
  if (c == '}') {
    ++pos_;
    first_.pop_back();
    return false;
  }
  // From the second member on a comma must come first. A comma before the closing brace gets past
  // this point, but read_string then refuses the brace.
  if (!first_.back()) {
    if (c != ',') return fail("expected ',' or '}'");
    ++pos_;
  }
  first_.back() = false;
  if (!read_string(key)) return false;
  if (peek() != ':') return fail("expected ':'");
  ++pos_;
  return true;
}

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
    // The element is read by the caller, so a trailing comma has to be caught here, before true
    // promises an element that does not exist.
    if (peek() == ']') return fail("trailing comma");
  }
  first_.back() = false;
  return true;
}

// Skipping still checks the syntax, nested containers included. Numbers of any size or form pass,
// since no target type limits them.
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
  // peek also moves past blanks, so the captured text starts at the value's first byte and ends
  // right after its last. It is a view into the input and must not outlive it.
  if (peek() == 0) return fail("expected a value");
  const std::size_t start = pos_;
  if (!skip_value()) return false;
  raw = text_.substr(start, pos_ - start);
  return true;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_escaped(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Ordinary bytes, UTF-8 sequences among them, are only counted here and copied as a whole run
    // when an escape or the end comes.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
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
}

}  // namespace

// Every key and value passes through here first. A value right after a key writes nothing, because
// the key already took the comma and the place in the count; at the top level there is nothing to
// separate. The third element at depth 2, in the indented form, gets a comma, a line feed and four
// spaces.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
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

// Needs an open container. The level is popped before indenting, so the bracket lines up with the
// line that opened it; an empty container stays "{}" or "[]".
void JsonWriter::close(char bracket) {
  const std::size_t written = counts_.back();
  counts_.pop_back();
  if (form_ == Form::indented && written > 0) {
    out_.push_back('\n');
    out_.append(counts_.size() * 2, ' ');
  }
  out_.push_back(bracket);
}

void JsonWriter::begin_object() { open('{'); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('['); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view name) {
  before_value();
  append_escaped(out_, name);
  out_.append(form_ == Form::indented ? ": " : ":");
  // Exactly one value must follow; it clears this mark in before_value.
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  // Invalid UTF-8 is converted first, so a damaged string does not make the whole output invalid.
  // Valid text is written without a copy.
  if (support::is_valid_utf8(text)) {
    append_escaped(out_, text);
  } else {
    append_escaped(out_, support::to_valid_utf8(text));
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
  // The largest unsigned value has 20 digits, so to_chars cannot run out of room and its error
  // code is ignored. It writes no terminator; end marks the length.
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

// Counts as one value but is neither escaped, checked nor indented, so the caller must pass one
// complete JSON value, such as capture_value yields.
void JsonWriter::raw(std::string_view json) {
  before_value();
  out_.append(json);
}

bool read_value(JsonCursor& in, std::string& out) { return in.read_string(out); }

bool read_value(JsonCursor& in, std::optional<std::string>& out) {
  if (in.take_null()) {
    out.reset();
    return true;
  }
  std::string text;
  // After a broken null this fails as well, because the cursor already has its error, so no
  // separate check is needed.
  if (!in.read_string(text)) return false;
  out = std::move(text);
  return true;
}

bool read_value(JsonCursor& in, std::uint64_t& out) { return in.read_u64(out); }
bool read_value(JsonCursor& in, std::uint32_t& out) { return in.read_u32(out); }
bool read_value(JsonCursor& in, std::int64_t& out) { return in.read_i64(out); }
bool read_value(JsonCursor& in, bool& out) { return in.read_bool(out); }

namespace {
template <class T>
bool read_optional_number(JsonCursor& in, std::optional<T>& out) {
  if (in.take_null()) {
    out.reset();
    return true;
  }
  // A false take_null may also mean a broken literal; stopping here keeps out unchanged.
  if (in.failed()) return false;
  T value{};
  if (!read_value(in, value)) return false;
  out = value;
  return true;
}
}  // namespace

bool read_value(JsonCursor& in, std::optional<std::uint64_t>& out) {
  return read_optional_number(in, out);
}
bool read_value(JsonCursor& in, std::optional<std::uint32_t>& out) {
  return read_optional_number(in, out);
}
bool read_value(JsonCursor& in, std::optional<std::int64_t>& out) {
  return read_optional_number(in, out);
}

bool read_value(JsonCursor& in, std::optional<std::int32_t>& out) {
  if (in.take_null()) {
    out.reset();
    return true;
  }
  // Read at 64 bits and narrowed only after the range check, so 2147483648 is refused and does not
  // wrap to a negative number.
  std::int64_t wide = 0;
  if (!in.read_i64(wide)) return false;
  if (wide < std::numeric_limits<std::int32_t>::min() ||
      wide > std::numeric_limits<std::int32_t>::max()) {
    return in.fail("integer out of range");
  }
  out = static_cast<std::int32_t>(wide);
  return true;
}

bool read_value(JsonCursor& in, std::vector<std::string>& out) {
  if (!in.begin_array()) return false;
  // Cleared only once the array has begun: a value of another type, null included, leaves out as
  // it was, while a bad element leaves those read before it.
  out.clear();
  while (in.next_element()) {
    std::string text;
    if (!in.read_string(text)) return false;
    out.push_back(std::move(text));
  }
  // The loop ends the same way at the closing bracket and on a failure, so the result has to come
  // from failed().
  return !in.failed();
}

bool read_value(JsonCursor& in, std::vector<std::int64_t>& out) {
  if (!in.begin_array()) return false;
  out.clear();
  while (in.next_element()) {
    std::int64_t value = 0;
    if (!in.read_i64(value)) return false;
    out.push_back(value);
  }
  return !in.failed();
}

void write_value(JsonWriter& out, const std::string& value) { out.string(value); }
void write_value(JsonWriter& out, const std::optional<std::string>& value) {
  out.optional_string(value);
}
void write_value(JsonWriter& out, std::uint64_t value) { out.u64(value); }
// An empty optional is written as null, not left out; the optional readers above turn null back
// into empty.
void write_value(JsonWriter& out, const std::optional<std::uint64_t>& value) {
  if (value) {
    out.u64(*value);
  } else {
    out.null();
  }
}
// Widened without loss, so the writer needs no 32-bit number functions.
void write_value(JsonWriter& out, std::uint32_t value) { out.u64(value); }
void write_value(JsonWriter& out, const std::optional<std::uint32_t>& value) {
  if (value) {
    out.u64(*value);
  } else {
    out.null();
  }
}
void write_value(JsonWriter& out, std::int64_t value) { out.i64(value); }
void write_value(JsonWriter& out, const std::optional<std::int64_t>& value) {
  if (value) {
    out.i64(*value);
  } else {
    out.null();
  }
}
void write_value(JsonWriter& out, const std::optional<std::int32_t>& value) {
  if (value) {
    out.i64(*value);
  } else {
    out.null();
  }
}
void write_value(JsonWriter& out, bool value) { out.boolean(value); }
void write_value(JsonWriter& out, const std::vector<std::string>& value) {
  out.begin_array();
  for (const std::string& text : value) out.string(text);
  out.end_array();
}
void write_value(JsonWriter& out, const std::vector<std::int64_t>& value) {
  out.begin_array();
  for (std::int64_t number : value) out.i64(number);
  out.end_array();
}

namespace json_detail {
// These refusals return fail's false, so a record's reader can return them directly. For record
// "Album" and 3 the text begins "invalid length, expected struct Album with 3 elements", followed
// by the byte offset.
bool refuse_length(JsonCursor& in, std::string_view record, std::size_t wanted) {
  return in.fail("invalid length, expected struct " + std::string(record) + " with " +
                 std::to_string(wanted) + " elements");
}
bool refuse_missing(JsonCursor& in, std::string_view key) {
  return in.fail("missing field `" + std::string(key) + "`");
}
bool refuse_duplicate(JsonCursor& in, std::string_view key) {
  return in.fail("duplicate field `" + std::string(key) + "`");
}
bool refuse_shape(JsonCursor& in, std::string_view record) {
  return in.fail("invalid type, expected struct " + std::string(record));
}
}  // namespace json_detail

}  // namespace zoz::music
