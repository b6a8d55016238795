// JSON values, reading and writing.
//
// Two object orders exist in the system. Values parsed from files and pages
// are `Json`: their objects are maps ordered by key, so writing one back puts
// its members in ascending byte order of their names. Records of the
// system's own types are written as `OrderedJson`, members in the order the
// record declares them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace zoz::support {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Deeper input is refused: nothing the system reads nests this far, and the
// limit keeps recursive walks of a value within the stack.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Which value of a key that an object names twice the parsed object keeps.
enum class RepeatedKeys { keep_last, keep_first };

// Parses one JSON text. Trailing blanks are allowed, anything else after the
// value is an error. Invalid UTF-8, nesting beyond kMaxJsonDepth and syntax
// errors are reported as a description, never thrown.
Result<Json, std::string> parse_json(std::string_view text,
                                     RepeatedKeys repeated = RepeatedKeys::keep_last);

// Compact JSON text (no blanks between tokens). Strings that are not valid
// UTF-8 have their bad bytes replaced by U+FFFD; writing never throws.
std::string write_json(const Json& value);
std::string write_json(const OrderedJson& value);

// Pretty JSON text with a two-space indent.
std::string write_json_pretty(const Json& value);
std::string write_json_pretty(const OrderedJson& value);

// A short description of a value for error texts: `string "abc"`,
// `integer 12`, `floating point 1.5`, `boolean true`, `null`, `sequence`,
// `map`.
std::string describe_json_value(const Json& value);

// Readers of the argument types. Each returns nothing on success, or the
// description of the mismatch: what was found and what was expected.
// Records are read by their field tables (support/record.h).
using DecodeError = std::optional<std::string>;

DecodeError decode_json_value(const Json& value, std::string& out);
DecodeError decode_json_value(const Json& value, bool& out);
DecodeError decode_json_value(const Json& value, double& out);
DecodeError decode_json_value(const Json& value, float& out);
DecodeError decode_json_value(const Json& value, std::uint8_t& out);
DecodeError decode_json_value(const Json& value, std::int32_t& out);
DecodeError decode_json_value(const Json& value, std::uint32_t& out);
DecodeError decode_json_value(const Json& value, std::int64_t& out);
DecodeError decode_json_value(const Json& value, std::uint64_t& out);
DecodeError decode_json_value(const Json& value, std::vector<std::string>& out);
DecodeError decode_json_value(const Json& value, std::vector<float>& out);
DecodeError decode_json_value(const Json& value, Json& out);

// Names a record type to argument-dependent lookup of its `record_table`
// (support/record.h), which makes it a `Record`.
template <class R>
struct RecordTag {};

template <class R>
concept Record = requires {
  record_table(RecordTag<R>{});
};

// Records and lists of records, by their tables (defined in record.h).
template <Record R>
DecodeError decode_json_value(const Json& value, R& out);
template <Record R>
DecodeError decode_json_value(const Json& value, std::vector<R>& out);

// Reads an optional member: null gives nothing.
template <class T>
DecodeError decode_json_value(const Json& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  T inner{};
  if (auto error = decode_json_value(value, inner)) return error;
  out = std::move(inner);
  return std::nullopt;
}

// Member look-up that never throws: null when the value is no object or
// lacks the member.
const Json* find_member(const Json& object, std::string_view key);

}  // namespace zoz::support

namespace nlohmann {

// Optional members of records write null when empty.
template <class T>
struct adl_serializer<std::optional<T>> {
  template <class BasicJson>
  static void to_json(BasicJson& json, const std::optional<T>& value) {
    if (value) {
      json = *value;
    } else {
      json = nullptr;
    }
  }
  template <class BasicJson>
  static void from_json(const BasicJson& json, std::optional<T>& value) {
    if (json.is_null()) {
      value.reset();
    } else {
      value = json.template get<T>();
    }
  }
};

}  // namespace nlohmann
