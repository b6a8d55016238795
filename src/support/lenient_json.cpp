/*
 * Turns single values of a parsed JSON tree into C++ values, giving an empty optional or a null
 * pointer for a shape it does not take. The text, boolean and integer readings build on the signed
 * range check in json_integer; the unsigned and floating-point ones check for themselves. The
 * first_ functions try one reading over alternative keys, and the member functions accept a null
 * object, so lookups can be chained.
 */
#include "support/lenient_json.h"

#include <charconv>
#include <limits>

#include "support/text.h"

namespace zoz::support {
namespace {

// The first of the keys whose member `read` reads.
template <class Read>
auto first_read(const Json& entry, std::initializer_list<std::string_view> keys, Read read)
    -> decltype(read(entry)) {
  for (auto key : keys) {
    if (const Json* member = find_member(entry, key)) {
      // An unreadable member does not end the search: with null under the first key and 5 under
      // the second, first_text gives "5". The test asks whether a reading exists, so a false from
      // first_bool counts as found.
      if (auto value = read(*member)) return value;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> json_integer(const Json& value) {
  // Tested first because is_number_integer also holds for unsigned numbers, and
  // 9223372036854775808 read as signed would come out negative instead of giving none.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> json_value_to_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (auto number = json_integer(value)) return std::to_string(*number);
  return std::nullopt;
}

std::optional<bool> json_value_to_bool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (auto number = json_integer(value)) return *number != 0;
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
  }
  return std::nullopt;
}

std::optional<std::int64_t> json_value_to_int(const Json& value) {
  if (auto number = json_integer(value)) return number;
  if (value.is_string()) return parse_decimal_i64(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::string json_value_to_string(std::int64_t value) {
  return std::to_string(value);
}

// Does not go through json_integer, which would refuse the upper half of the range:
// 18446744073709551615 is kept here.
std::optional<std::uint64_t> read_unsigned_value(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if (number < 0) return std::nullopt;
    return static_cast<std::uint64_t>(number);
  }
  if (!value.is_string()) return std::nullopt;
  return parse_decimal_u64(value.get_ref<const std::string&>());
}

std::optional<double> json_value_to_double(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  double out = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The parse must use up the whole text: "7.5" gives 7.5, but "7.5/10" stops at the slash and
  // gives none, as does an out-of-range "1e999".
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

std::optional<std::string> first_text(const Json& entry,
                                      std::initializer_list<std::string_view> keys) {
  return first_read(entry, keys, json_value_to_text);
}

std::optional<std::uint64_t> first_unsigned(const Json& entry,
                                            std::initializer_list<std::string_view> keys) {
  return first_read(entry, keys, read_unsigned_value);
}

std::optional<bool> first_bool(const Json& entry, std::initializer_list<std::string_view> keys) {
  return first_read(entry, keys, json_value_to_bool);
}

const Json* member_of(const Json* object, std::string_view key) {
  if (object == nullptr) return nullptr;
  return find_member(*object, key);
}

// The result points into the tree without a copy, so it must not be used once the member is
// changed or destroyed.
const std::string* string_member(const Json* object, std::string_view key) {
  const Json* value = member_of(object, key);
  if (value == nullptr || !value->is_string()) return nullptr;
  return &value->get_ref<const std::string&>();
}

std::optional<std::int64_t> integer_member(const Json* object, std::string_view key) {
  const Json* value = member_of(object, key);
  if (value == nullptr) return std::nullopt;
  return json_integer(*value);
}

}  // namespace zoz::support
