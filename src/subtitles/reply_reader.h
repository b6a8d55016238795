// Strict reading of the subtitle services' JSON replies into records.
//
// A reply is parsed into a `ReplyValue` that keeps every member of an
// object in order, repeated names included, so that the records' rules can
// be applied exactly:
//   - members a record does not name are skipped;
//   - a member the record names that occurs twice makes the reply invalid;
//   - a value of the wrong JSON type makes the reply invalid (null counts as
//     a wrong type except for fields read with the `optional` readers);
//   - anything but white space after the top-level value is invalid;
//   - a record may also be given as a JSON array of its field values in
//     declaration order (missing trailing values count as absent, extra
//     values are invalid).
//
// Each record has a table of `ReplyField`s in declaration order:
//
//   const ReplyField<SearchFile> kSearchFileFields[] = {
//       {"file_id", [](const ReplyValue& v, SearchFile& r) { return read_integer(v, r.file_id); },
//        kRequired},
//       {"file_name", [](const ReplyValue& v, SearchFile& r) { return read_optional_text(v, r.file_name); }},
//   };
//   bool ok = read_record(value, kSearchFileFields, record);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zoz::subtitles {

struct ReplyValue {
  enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };

  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t integer = 0;            // Kind::integer (negative numbers)
  std::uint64_t unsigned_integer = 0;  // Kind::unsigned_integer
  double floating = 0;                 // Kind::floating
  std::string text;                    // Kind::string
  std::vector<ReplyValue> items;       // Kind::array
  std::vector<std::pair<std::string, ReplyValue>> members;  // Kind::object, in order

  bool is_null() const { return kind == Kind::null; }
  bool is_object() const { return kind == Kind::object; }
  // The first member of that name, or null.
  const ReplyValue* member(std::string_view name) const;
};

// Parses one JSON text (UTF-8; nesting deeper than 256 is refused).
// Nothing on any syntax error or trailing content.
std::optional<ReplyValue> parse_reply(std::string_view text);

// Readers of one field value; false: the value has the wrong type.
bool read_text(const ReplyValue& value, std::string& out);
bool read_optional_text(const ReplyValue& value, std::optional<std::string>& out);
bool read_integer(const ReplyValue& value, std::int64_t& out);
bool read_unsigned(const ReplyValue& value, std::uint64_t& out);
// A floating-point number; an integer is accepted.
bool read_number(const ReplyValue& value, double& out);
// Any value, null included.
bool read_any(const ReplyValue& value, ReplyValue& out);

inline constexpr bool kRequired = true;

template <class Record>
struct ReplyField {
  // The member's name; `aliases` fill the same field (a reply with two of
  // them repeats the field).
  const char* name;
  bool (*read)(const ReplyValue& value, Record& out);
  bool required = false;
  std::vector<const char*> aliases = {};

  bool named(std::string_view key) const {
    if (key == name) return true;
    for (const char* alias : aliases) {
      if (key == alias) return true;
    }
    return false;
  }
};

// Reads a record from an object or an array of its field values.
template <class Record>
bool read_record(const ReplyValue& value, std::span<const ReplyField<Record>> fields,
                 Record& out) {
  std::vector<bool> seen(fields.size(), false);
  if (value.kind == ReplyValue::Kind::object) {
    for (const auto& [key, member] : value.members) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!fields[i].named(key)) continue;
        if (seen[i] || !fields[i].read(member, out)) return false;
        seen[i] = true;
        break;
      }
    }
  } else if (value.kind == ReplyValue::Kind::array) {
    if (value.items.size() > fields.size()) return false;
    for (std::size_t i = 0; i < value.items.size(); ++i) {
      if (!fields[i].read(value.items[i], out)) return false;
      seen[i] = true;
    }
  } else {
    return false;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) return false;
  }
  return true;
}

// A list of records, each read by `read_one`.
template <class Item>
bool read_list(const ReplyValue& value, std::vector<Item>& out,
               bool (*read_one)(const ReplyValue&, Item&)) {
  if (value.kind != ReplyValue::Kind::array) return false;
  out.clear();
  out.reserve(value.items.size());
  for (const auto& item : value.items) {
    Item record{};
    if (!read_one(item, record)) return false;
    out.push_back(std::move(record));
  }
  return true;
}

}  // namespace zoz::subtitles
