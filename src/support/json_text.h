// JSON read straight from text and written straight into text, without a
// value tree between: for stores of tens of thousands of records (the
// track index, the local catalogue), where building the generic value
// costs more than the work around it. Records use these through their
// field tables (support/record.h: `scan_json`, `print_json`).
//
// Reading (`JsonCursor`) is strict: one value with JSON white space around
// it and nothing else; a fraction or exponent where an integer belongs, a
// negative number for an unsigned value, a number beyond the value's width
// and an escaped lone surrogate are all refused; nesting is capped; a
// cursor may also refuse texts that are not UTF-8 (`TextBytes`). The
// first fault ends the read and is kept as a short description.
//
// Writing (`JsonWriter`) has the two forms of support::write_json and
// write_json_pretty, byte for byte: compact (no white space at all) and
// indented (a line per member or element, two spaces per level, ": " after
// keys, "[]" and "{}" for empty containers, nothing after the last
// bracket). Texts are escaped as the JSON writer escapes them; how a text
// that is not UTF-8 is repaired is the writer's setting (`TextRepair`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zoz::support {

class JsonCursor {
 public:
  // What a text (a string's content) may hold besides JSON's own rules.
  enum class TextBytes {
    any,    // any bytes, taken as they are
    utf8,   // well-formed UTF-8 only: "invalid UTF-8 in string" otherwise
  };

  explicit JsonCursor(std::string_view text, std::size_t max_depth = 64,
                      TextBytes text_bytes = TextBytes::any)
      : text_(text), max_depth_(max_depth), utf8_only_(text_bytes == TextBytes::utf8) {}

  bool failed() const { return !error_.empty(); }
  // The first fault, or empty.
  const std::string& error() const { return error_; }
  // Records the fault (the first one is kept) and answers false.
  bool fail(std::string_view message);

  // The first character of the next token (white space skipped), 0 at end
  // or after a fault.
  char peek() {
    if (failed()) return 0;
    skip_blanks();
    return pos_ < text_.size() ? text_[pos_] : 0;
  }
  // True when nothing but white space is left.
  bool at_end();
  // The number of objects and arrays open around the next value.
  std::size_t depth() const { return first_.size(); }

  // Consumes a null when one comes next.
  bool take_null();
  bool read_string(std::string& out);
  bool read_u64(std::uint64_t& out);
  bool read_i64(std::int64_t& out);
  bool read_u32(std::uint32_t& out);
  bool read_i32(std::int32_t& out);
  bool read_u8(std::uint8_t& out);
  bool read_bool(bool& out);
  // Skips one value of any kind.
  bool skip_value();
  // Skips one value and gives its text, to be read later by a cursor of its
  // own.
  bool capture_value(std::string_view& raw);
  // Takes the next value when it is a string exactly as JsonWriter writes
  // its text: well-formed UTF-8 with only the writer's escapes. `raw` is
  // the string with its quotes. Anything else is left unread, without a
  // fault.
  bool take_written_string(std::string_view& raw);

  // Objects: `begin_object`, then `next_key` until it answers false; a
  // false answer without a fault is the end of the object.
  bool begin_object();
  bool next_key(std::string& key);
  // Arrays alike with `next_element`.
  bool begin_array();
  bool next_element();

  // The next member of an object whose key is exactly `key` (no escapes):
  // the key and its colon taken. False, without a fault, for another key or
  // the object's end; the cursor is then to be rewound.
  bool next_key_is(std::string_view key);
  // Takes the '}' of an object when it comes next.
  bool end_of_object();

  // A place to come back to: `rewind` returns to it and forgets any fault
  // met since.
  struct Mark {
    std::size_t pos = 0;
    std::size_t depth = 0;
  };
  Mark mark() const { return {pos_, first_.size()}; }
  void rewind(const Mark& mark);

 private:
  struct Number {
    bool integral = true;
    bool negative = false;
    bool overflow = false;
    std::uint64_t magnitude = 0;
  };
  static bool blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
  void skip_blanks() {
    if (pos_ < text_.size() && blank(text_[pos_])) skip_blank_run();
  }
  void skip_blank_run();
  bool read_number(Number& out);
  bool read_hex4(std::uint32_t& out);
  bool enter();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t max_depth_;
  bool utf8_only_;
  std::vector<std::uint8_t> first_;  // per open container: nothing read yet
  std::string error_;
};

// How a writer writes a text that is not UTF-8.
enum class TextRepair {
  // As support::write_json does: each ill-formed sequence (a lead byte with
  // the continuation bytes that followed it) becomes one U+FFFD.
  as_write_json,
  // Each byte that does not begin a well-formed sequence becomes one
  // U+FFFD (support::to_valid_utf8): the music stores' form.
  each_byte,
};

class JsonWriter {
 public:
  enum class Form { compact, indented };
  explicit JsonWriter(Form form = Form::compact, TextRepair repair = TextRepair::as_write_json)
      : form_(form), repair_(repair) {}

  Form form() const { return form_; }

  void begin_object();
  void end_object();
  void key(std::string_view name);
  void begin_array();
  void end_array();
  void string(std::string_view text);
  void optional_string(const std::optional<std::string>& text);
  void u64(std::uint64_t value);
  void i64(std::int64_t value);
  void boolean(bool value);
  void null();
  // A key already written: `key_text` is what `key` writes in the indented
  // form, the quoted and escaped key and ": " (the compact form leaves off
  // the space).
  void written_key(std::string_view key_text);
  // A value already written as compact JSON text of a scalar, or of a
  // container in the compact form, placed as it is.
  void raw(std::string_view json);
  // A value written by the JSON writer in this writer's form: `compact` is
  // its write_json text, `indented` its write_json_pretty text (placed at
  // this writer's depth).
  void written(std::string_view compact_or_pretty);

  // A place to come back to (before a value): `rewind` drops what was
  // written since.
  struct Mark {
    std::size_t size = 0;
    std::size_t depth = 0;
    std::size_t count = 0;
    bool after_key = false;
  };
  Mark mark() const;
  void rewind(const Mark& mark);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);

  Form form_;
  TextRepair repair_;
  std::string out_;
  // Per open container: the number of members or elements written so far.
  std::vector<std::size_t> counts_;
  bool after_key_ = false;
};

// The writer of the stores' form: each byte of a text that begins no
// well-formed UTF-8 sequence is written as U+FFFD (a file name may be any
// bytes). The video library's and the music library's records are written
// by it wherever they go, stores, answers and events, as their stores have
// always held them; support::store_form::json_text (record.h) answers them.
class StoreJsonWriter : public JsonWriter {
 public:
  explicit StoreJsonWriter(Form form = Form::compact) : JsonWriter(form, TextRepair::each_byte) {}
};

// A list of values, each read by `read_one`.
template <class Value>
bool read_list(JsonCursor& in, std::vector<Value>& out, bool (*read_one)(JsonCursor&, Value&)) {
  if (!in.begin_array()) return false;
  out.clear();
  while (in.next_element()) {
    Value value{};
    if (!read_one(in, value)) return false;
    out.push_back(std::move(value));
  }
  return !in.failed();
}

// Reads a whole text as one value by `read_one`: white space may surround
// it, nothing else.
template <class Value>
bool read_document(std::string_view text, Value& out, bool (*read_one)(JsonCursor&, Value&),
                   std::string* error = nullptr) {
  JsonCursor in(text);
  const bool ok = read_one(in, out) && (in.at_end() || in.fail("trailing characters"));
  if (!ok && error != nullptr) *error = in.error();
  return ok;
}

}  // namespace zoz::support
