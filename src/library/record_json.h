// The JSON text of the library's records.
//
// The library's stores are read whole at every command and can hold tens of
// thousands of entries, so their records are read straight from the text
// into the structs and written straight from the structs into text by their
// field tables (support/record.h: `scan_json`, `print_json`), with the
// strict cursor and the writer of support/json_text.h, without building a
// value tree on the way.
//
// Reading is strict where a lenient reader would let damage pass:
//   - an object naming one key twice is refused (known and unknown keys);
//   - a text where a number belongs, a number where a text belongs, a
//     negative or fractional number for an unsigned integer, a fraction for
//     a signed one, all refuse the record;
//   - nesting deeper than the stores' limit (128) and any character after
//     the top value other than white space are refused;
//   - a text that is not UTF-8 is refused, and told apart from a syntax
//     error, because the stores answer the two differently.
// A record is read from an object holding its keys (unknown keys skipped,
// optional keys absent or null), or from an array of all its values in
// declared order.
//
// Writing follows one form everywhere: members in declared order, every
// member present (an absent optional one as null), texts as UTF-8 with only
// the escapes JSON needs (a byte that begins no well-formed sequence as
// U+FFFD), integers in decimal, floating-point numbers in their shortest
// form that reads back the same with ".0" kept on whole numbers and null
// for what is not finite. The pretty form indents two spaces per level,
// puts ": " after keys and writes empty containers as "[]" and "{}";
// nothing follows the last closing bracket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_text.h"
#include "support/record.h"
#include "support/text.h"

namespace zoz::library {

// How deep the stores' texts may nest.
inline constexpr std::size_t kStoreDepth = 128;

// The cursor over a store's text, at the stores' depth, refusing texts
// that are not UTF-8.
class JsonReader : public support::JsonCursor {
 public:
  enum class Fault { none, syntax, depth };

  explicit JsonReader(std::string_view text, std::size_t max_depth = kStoreDepth)
      : support::JsonCursor(text, max_depth, TextBytes::utf8) {}

  // What the first fault was: nesting too deep, or anything else.
  Fault fault() const;
  // True when the next value is null (consumed).
  bool read_null() { return take_null(); }
  bool read_f64(double& out);
};

// A number as a double: integers are accepted, what does not fit a finite
// double is refused. False with the cursor's fault.
bool read_json_double(support::JsonCursor& in, double& out);

// The shortest text of a finite double that reads back the same, with
// ".0" on whole numbers ("8.0", "7.25", "1e21").
std::string shortest_double_text(double value);

// The options of the library records' tables.
inline constexpr support::RecordOptions kLibraryRecordOptions = {
    .duplicate_keys = support::DuplicateKeys::refuse,
    .array_form = support::ArrayForm::every_field(),
};

// An optional double in the shortest round-trip form (a rating), read by
// read_json_double.
bool scan_shortest_double(const support::FieldCodec&, support::JsonCursor& in, void* member);
void print_shortest_double(const support::FieldCodec&, const void* member,
                           support::JsonWriter& out);
inline constexpr support::Codec<std::optional<double>> kShortestDoubleCodec{support::FieldCodec{
    &support::record_detail::read_optional<double>, &support::record_detail::write_optional<double>,
    nullptr, &scan_shortest_double, &print_shortest_double,
    &support::record_detail::copy_value<std::optional<double>>,
    &support::record_detail::written_type_of<std::optional<double>>}};

// The writer of the library's records: the stores' form
// (support::StoreJsonWriter), indented or compact.
class JsonWriter : public support::StoreJsonWriter {
 public:
  explicit JsonWriter(bool pretty)
      : support::StoreJsonWriter(pretty ? Form::indented : Form::compact) {}

  void f64(double value);
  void optional_u64(const std::optional<std::uint64_t>& value);
  void optional_i64(const std::optional<std::int64_t>& value);
  void optional_f64(const std::optional<double>& value);
  void string_list(const std::vector<std::string>& texts);

  // Room for the text to come (a large one on huge pages).
  void reserve(std::size_t bytes);
};

// A record with a field table, written by it.
template <support::Record R>
void write_record(JsonWriter& out, const R& record) {
  support::print_json(out, record);
}

template <class Record>
void write_record_list(JsonWriter& out, const std::vector<Record>& records) {
  out.begin_array();
  for (const Record& record : records) write_record(out, record);
  out.end_array();
}

// A command's answer of a library record (command/command.h finds it by
// argument lookup): in the stores' own form, bytes that begin no UTF-8
// sequence repaired one by one.
using support::store_form::json_text;

// The compact JSON text of one record (event payloads).
template <support::Record R>
std::string record_json_text(const R& record) {
  return json_text(record);
}

// Asks the kernel to back a large buffer that was just allocated, and not
// yet touched, with huge pages. The stores are read and answered whole at
// every command; on a virtual machine the page faults of tens of megabytes
// of fresh memory cost more than the parsing. Small buffers are left alone.
void advise_huge_pages(const void* data, std::size_t bytes);

// What reading a whole text found wrong.
enum class TextFault { none, utf8, syntax };

// Why a text did not read: it is not UTF-8 (wherever that lies), or else
// its JSON or its records are wrong.
inline TextFault text_fault(std::string_view text) {
  return support::is_valid_utf8(text) ? TextFault::syntax : TextFault::utf8;
}

// Reads the whole text (white space around the value only) into `out` by
// its table: false on a fault, which `fault` tells. `out` comes in fresh.
template <class Record>
bool read_record_text(std::string_view text, Record& out, TextFault* fault = nullptr) {
  JsonReader in(text);
  const bool read = support::scan_json(in, out) && in.at_end();
  if (fault != nullptr) *fault = read ? TextFault::none : text_fault(text);
  return read;
}

// A list of records as the whole text: one array, white space around it
// only. Nothing on a fault; `fault` tells which.
template <class Record>
std::optional<std::vector<Record>> read_record_list_text(std::string_view text,
                                                         TextFault* fault = nullptr) {
  auto refuse = [&] {
    if (fault != nullptr) *fault = text_fault(text);
    return std::nullopt;
  };
  JsonReader in(text);
  std::vector<Record> records;
  // A stored record takes a kilobyte or more of text.
  records.reserve(text.size() / 1024 + 1);
  advise_huge_pages(records.data(), records.capacity() * sizeof(Record));
  if (!in.begin_array()) return refuse();
  while (in.next_element()) {
    // Read in place: a record is large, and this runs over every entry.
    if (!support::scan_json(in, records.emplace_back())) return refuse();
  }
  if (in.failed() || !in.at_end()) return refuse();
  if (fault != nullptr) *fault = TextFault::none;
  return records;
}

}  // namespace zoz::library
