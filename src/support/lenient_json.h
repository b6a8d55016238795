// The lenient readings of the outside services' JSON. Their replies are
// walked member by member on purpose (the cloud drive, TMDB, the music
// services), taking a value where it has a type it may be read as and
// passing over the rest; every such reading lives here, and nothing here
// fails: a value of another shape gives none. (The strict readers of
// stores, arguments and the subtitle services' replies are the field
// tables of support/record.h.)
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"

namespace zoz::support {

// A JSON integer (no fraction, no exponent) within the signed 64-bit
// range; anything else none.
std::optional<std::int64_t> json_integer(const Json& value);

// A text gives itself; an integer that fits a signed 64-bit value gives its
// decimal text; anything else (floats, larger unsigned numbers, booleans,
// null, arrays, objects) gives none.
std::optional<std::string> json_value_to_text(const Json& value);
// A boolean; an integer in the signed 64-bit range (true unless 0); the
// texts "true"/"1" and "false"/"0"; anything else none.
std::optional<bool> json_value_to_bool(const Json& value);
// An integer in the signed 64-bit range, or a text of an optional sign and
// decimal digits within that range (parse_decimal_i64); anything else none.
std::optional<std::int64_t> json_value_to_int(const Json& value);
// The decimal text of a signed integer.
std::string json_value_to_string(std::int64_t value);
// A non-negative JSON integer within 64 bits, or a text of an optional "+"
// and decimal digits without overflow (parse_decimal_u64).
std::optional<std::uint64_t> read_unsigned_value(const Json& value);
// A number, or a text that reads whole as a decimal floating-point number.
std::optional<double> json_value_to_double(const Json& value);

// The reading (json_value_to_text, read_unsigned_value, json_value_to_bool)
// of the first of the keys that gives one.
std::optional<std::string> first_text(const Json& entry,
                                      std::initializer_list<std::string_view> keys);
std::optional<std::uint64_t> first_unsigned(const Json& entry,
                                            std::initializer_list<std::string_view> keys);
std::optional<bool> first_bool(const Json& entry, std::initializer_list<std::string_view> keys);

// The member `key` of an object (null for a null object, another type, or
// no such member), a member that is a string, and one that is a JSON
// integer (json_integer): a member of the wrong type counts as absent.
const Json* member_of(const Json* object, std::string_view key);
const std::string* string_member(const Json* object, std::string_view key);
std::optional<std::int64_t> integer_member(const Json* object, std::string_view key);

}  // namespace zoz::support
