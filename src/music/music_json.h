// The strict JSON reading and exact JSON writing of the music records.
//
// The track index is read whole by nearly every music command and may hold
// 50,000 tracks, so records are read straight from the text into their
// structs and written straight into text, without a value tree between.
//
// Reading (`JsonCursor`) is strict: one value with JSON white space around
// it and nothing else; a fraction or exponent where an integer belongs, a
// negative number for an unsigned field, a number beyond the field's width
// and an escaped lone surrogate are all refused; nesting is capped. The
// first fault ends the read and is kept as a short description.
//
// Writing (`JsonWriter`) has the two forms of every music record: compact
// (no white space at all: command results, events) and indented (a line
// per member or element, two spaces per level, ": " after keys, "[]" and
// "{}" for empty containers, nothing after the last bracket: the stores).
//
// Records are described by tables of `JsonField`s in member order:
//
//   const JsonField<TrackRow> kTrackFields[] = {
//       {"fileId", kRequired, read_field<&TrackRow::file_id>, write_field<&TrackRow::file_id>},
//       ...};
//   read_record(cursor, "TrackRow", kTrackFields, track);
//   write_record(writer, kTrackFields, track);
//
// A record reads from an object (unknown keys skipped, a listed key named
// twice refused, a required key missing refused, an optional key missing or
// null absent) or from an array of exactly all its values in table order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zoz::music {

class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text, std::size_t max_depth = 64)
      : text_(text), max_depth_(max_depth) {}

  bool failed() const { return !error_.empty(); }
  // The first fault, or empty.
  const std::string& error() const { return error_; }
  // Records the fault (the first one is kept) and answers false.
  bool fail(std::string_view message);

  // The first character of the next token (white space skipped), 0 at end.
  char peek();
  // True when nothing but white space is left.
  bool at_end();

  // Consumes a null when one comes next.
  bool take_null();
  bool read_string(std::string& out);
  bool read_u64(std::uint64_t& out);
  bool read_i64(std::int64_t& out);
  bool read_u32(std::uint32_t& out);
  bool read_bool(bool& out);
  // Skips one value of any kind.
  bool skip_value();
  // Skips one value and gives its text, to be read later by a cursor of its
  // own.
  bool capture_value(std::string_view& raw);

  // Objects: `begin_object`, then `next_key` until it answers false; a
  // false answer without a fault is the end of the object.
  bool begin_object();
  bool next_key(std::string& key);
  // Arrays alike with `next_element`.
  bool begin_array();
  bool next_element();

 private:
  struct Number {
    bool integral = true;
    bool negative = false;
    bool overflow = false;
    std::uint64_t magnitude = 0;
  };
  void skip_blanks();
  bool read_number(Number& out);
  bool read_hex4(std::uint32_t& out);
  bool enter();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t max_depth_;
  std::vector<bool> first_;  // per open container: nothing read yet
  std::string error_;
};

class JsonWriter {
 public:
  enum class Form { compact, indented };
  explicit JsonWriter(Form form = Form::compact) : form_(form) {}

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
  // A value already written as compact JSON text, placed as it is.
  void raw(std::string_view json);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);

  Form form_;
  std::string out_;
  // Per open container: the number of members or elements written so far.
  std::vector<std::size_t> counts_;
  bool after_key_ = false;
};

inline constexpr bool kRequired = true;
inline constexpr bool kOptional = false;

template <class Record>
struct JsonField {
  std::string_view key;
  bool required;
  bool (*read)(JsonCursor& in, Record& out);
  void (*write)(JsonWriter& out, const Record& record);
};

// Readers and writers of one member by its type: std::string,
// std::optional<std::string>, the unsigned and signed integers and their
// optional forms, bool, and lists of texts and of int64.
bool read_value(JsonCursor& in, std::string& out);
bool read_value(JsonCursor& in, std::optional<std::string>& out);
bool read_value(JsonCursor& in, std::uint64_t& out);
bool read_value(JsonCursor& in, std::optional<std::uint64_t>& out);
bool read_value(JsonCursor& in, std::uint32_t& out);
bool read_value(JsonCursor& in, std::optional<std::uint32_t>& out);
bool read_value(JsonCursor& in, std::int64_t& out);
bool read_value(JsonCursor& in, std::optional<std::int64_t>& out);
bool read_value(JsonCursor& in, std::optional<std::int32_t>& out);
bool read_value(JsonCursor& in, bool& out);
bool read_value(JsonCursor& in, std::vector<std::string>& out);
bool read_value(JsonCursor& in, std::vector<std::int64_t>& out);

void write_value(JsonWriter& out, const std::string& value);
void write_value(JsonWriter& out, const std::optional<std::string>& value);
void write_value(JsonWriter& out, std::uint64_t value);
void write_value(JsonWriter& out, const std::optional<std::uint64_t>& value);
void write_value(JsonWriter& out, std::uint32_t value);
void write_value(JsonWriter& out, const std::optional<std::uint32_t>& value);
void write_value(JsonWriter& out, std::int64_t value);
void write_value(JsonWriter& out, const std::optional<std::int64_t>& value);
void write_value(JsonWriter& out, const std::optional<std::int32_t>& value);
void write_value(JsonWriter& out, bool value);
void write_value(JsonWriter& out, const std::vector<std::string>& value);
void write_value(JsonWriter& out, const std::vector<std::int64_t>& value);

template <auto Member, class Record>
bool read_field(JsonCursor& in, Record& out) {
  return read_value(in, out.*Member);
}
template <auto Member, class Record>
void write_field(JsonWriter& out, const Record& record) {
  write_value(out, record.*Member);
}

// The record's members in table order as an object.
template <class Record>
void write_record(JsonWriter& out, std::span<const JsonField<Record>> fields,
                  const Record& record) {
  out.begin_object();
  for (const JsonField<Record>& field : fields) {
    out.key(field.key);
    field.write(out, record);
  }
  out.end_object();
}

namespace json_detail {
// The table position of `key`, or -1.
template <class Record>
int find_field(std::span<const JsonField<Record>> fields, std::string_view key) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) return static_cast<int>(i);
  }
  return -1;
}
bool refuse_length(JsonCursor& in, std::string_view record, std::size_t wanted);
bool refuse_missing(JsonCursor& in, std::string_view key);
bool refuse_duplicate(JsonCursor& in, std::string_view key);
bool refuse_shape(JsonCursor& in, std::string_view record);
}  // namespace json_detail

// Reads one record; `record_name` names it in faults ("struct TrackRow").
// Members the object does not name keep the values `out` had, so `out`
// comes in with the record's defaults.
template <class Record>
bool read_record(JsonCursor& in, std::string_view record_name,
                 std::span<const JsonField<Record>> fields, Record& out) {
  const char next = in.peek();
  if (next == '[') {
    if (!in.begin_array()) return false;
    std::size_t count = 0;
    while (in.next_element()) {
      if (count >= fields.size()) return json_detail::refuse_length(in, record_name, fields.size());
      if (!fields[count].read(in, out)) return in.fail("invalid type");
      ++count;
    }
    if (in.failed()) return false;
    if (count != fields.size()) return json_detail::refuse_length(in, record_name, fields.size());
    return true;
  }
  if (next != '{') return json_detail::refuse_shape(in, record_name);
  if (!in.begin_object()) return false;
  std::uint64_t seen = 0;
  std::string key;
  while (in.next_key(key)) {
    const int index = json_detail::find_field(fields, key);
    if (index < 0) {
      if (!in.skip_value()) return false;
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << index;
    if (seen & bit) return json_detail::refuse_duplicate(in, key);
    seen |= bit;
    if (!fields[static_cast<std::size_t>(index)].read(in, out)) return in.fail("invalid type");
  }
  if (in.failed()) return false;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !(seen & (std::uint64_t{1} << i))) {
      return json_detail::refuse_missing(in, fields[i].key);
    }
  }
  return true;
}

// A list of records, each read by `read_one`.
template <class Record>
bool read_list(JsonCursor& in, std::vector<Record>& out,
               bool (*read_one)(JsonCursor&, Record&)) {
  if (!in.begin_array()) return false;
  out.clear();
  while (in.next_element()) {
    Record record{};
    if (!read_one(in, record)) return false;
    out.push_back(std::move(record));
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

}  // namespace zoz::music
