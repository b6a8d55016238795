/*
 * Turns text into JSON values and back, and copies single values into C++ types with readable
 * errors. Parsing first scans the raw text for nesting, then hands it to nlohmann::json and turns
 * its exceptions into a failed result. Writing goes through one helper, which error messages also
 * use to quote the offending value. The decoders answer with no value on success and otherwise a
 * message saying what was found and what was expected, leaving the output as it was. The functions
 * share no state between calls.
 */
#include "support/json.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zoz::support {
namespace {

// Counts the deepest nesting of arrays and objects outside strings.
bool within_depth(std::string_view text, std::size_t limit) {
  // Runs on unparsed text, so brackets need not match: a surplus closer leaves the depth at zero
  // instead of wrapping the unsigned counter. With a limit of 1, "[[" fails at its second bracket.
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so the quote in \" does not end the string and
      // brackets behind it stay uncounted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

template <class J>
std::string dump(const J& value, int indent) {
  // The replace handler writes U+FFFD for invalid UTF-8; the library's default, strict, would
  // throw instead.
  return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string shorten(std::string text) {
  constexpr std::size_t kLimit = 200;
  if (text.size() <= kLimit) return text;
  std::size_t cut = kLimit;
  // Do not split a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "...";
  return text;
}

std::string mismatch(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

std::string out_of_range(const Json& value, std::string_view expected) {
  return "invalid value: " + describe_json_value(value) + ", expected " + std::string(expected);
}

template <class Int>
DecodeError decode_integer(const Json& value, Int& out, std::string_view expected) {
  // Must come before the signed test, because is_number_integer() is also true for unsigned
  // values. For an 8-bit target, 300 exceeds 255 and is reported as an invalid value, not an
  // invalid type.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      return out_of_range(value, expected);
    }
    out = static_cast<Int>(v);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<Int>) {
      if (v < 0) return out_of_range(value, expected);
      out = static_cast<Int>(v);
    } else {
      if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
          v > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
        return out_of_range(value, expected);
      }
      out = static_cast<Int>(v);
    }
    return std::nullopt;
  }
  // Floating-point numbers end here too, even whole ones: 1.0 is not taken as an integer.
  return mismatch(value, expected);
}

}  // namespace

Result<Json, std::string> parse_json(std::string_view text, RepeatedKeys repeated) {
  // Checked first, so that text nested too deeply is refused before any tree is built.
  if (!within_depth(text, kMaxJsonDepth)) {
    return fail(std::string("JSON nests deeper than ") + std::to_string(kMaxJsonDepth) + " levels");
  }
  try {
    if (repeated == RepeatedKeys::keep_last) return Json::parse(text.begin(), text.end());
    // The keys of the object open at each depth so far; a later naming of
    // one of them is dropped with its value. The parser tells each object's
    // start (also inside dropped values) but not each end, so an object
    // clears its depth's list when it starts.
    std::vector<std::vector<std::string>> keys;
    auto keep_first = [&keys](int depth, Json::parse_event_t event, Json& parsed) {
      const auto level = static_cast<std::size_t>(depth);
      if (event == Json::parse_event_t::object_start) {
        // The parser reports an object's start at the depth outside it and its keys one deeper.
        // The root starts at depth 0 and its keys come at depth 1, hence the list at level + 1 and
        // a size of level + 2.
        if (keys.size() < level + 2) keys.resize(level + 2);
        keys[level + 1].clear();
      } else if (event == Json::parse_event_t::key) {
        auto& named = keys[level];
        const auto& key = parsed.get_ref<const std::string&>();
        if (std::find(named.begin(), named.end(), key) != named.end()) return false;
        named.push_back(key);
      }
      return true;
    };
    // For {"a":1,"a":2} the second "a" is already listed, so the callback returns false and the 1
    // stays.
    return Json::parse(text.begin(), text.end(), keep_first);
  } catch (const Json::exception& error) {
    return fail(std::string(error.what()));
  }
}

std::string write_json(const Json& value) {
  return dump(value, -1);
}
std::string write_json(const OrderedJson& value) {
  return dump(value, -1);
}
std::string write_json_pretty(const Json& value) {
  return dump(value, 2);
}
std::string write_json_pretty(const OrderedJson& value) {
  return dump(value, 2);
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean ") + (value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer " + dump(value, -1);
    case Json::value_t::number_float:
      return "floating point " + dump(value, -1);
    case Json::value_t::string:
      // Shortened after dumping, so quotes and escapes count towards the limit and a long string
      // loses its closing quote.
      return "string " + shorten(dump(value, -1));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "bytes";
    case Json::value_t::discarded:
      break;
  }
  return "nothing";
}

DecodeError decode_json_value(const Json& value, std::string& out) {
  if (!value.is_string()) return mismatch(value, "a string");
  out = value.get_ref<const std::string&>();
  return std::nullopt;
}

DecodeError decode_json_value(const Json& value, bool& out) {
  if (!value.is_boolean()) return mismatch(value, "a boolean");
  out = value.get<bool>();
  return std::nullopt;
}

DecodeError decode_json_value(const Json& value, double& out) {
  // Integers pass as well: 3 becomes 3.0, and those beyond 2^53 may be rounded.
  if (!value.is_number()) return mismatch(value, "a number");
  out = value.get<double>();
  return std::nullopt;
}

DecodeError decode_json_value(const Json& value, float& out) {
  if (!value.is_number()) return mismatch(value, "a number");
  out = static_cast<float>(value.get<double>());
  return std::nullopt;
}

DecodeError decode_json_value(const Json& value, std::uint8_t& out) {
  return decode_integer(value, out, "an 8-bit unsigned integer");
}

DecodeError decode_json_value(const Json& value, std::int32_t& out) {
  return decode_integer(value, out, "a 32-bit signed integer");
}

DecodeError decode_json_value(const Json& value, std::uint32_t& out) {
  return decode_integer(value, out, "a 32-bit unsigned integer");
}

DecodeError decode_json_value(const Json& value, std::int64_t& out) {
  return decode_integer(value, out, "a 64-bit signed integer");
}

DecodeError decode_json_value(const Json& value, std::uint64_t& out) {
  return decode_integer(value, out, "a 64-bit unsigned integer");
}

DecodeError decode_json_value(const Json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return mismatch(value, "a sequence of strings");
  // Collected aside and moved over at the end, so a bad item halfway leaves the caller's vector
  // untouched. The error describes that item, not the array.
  std::vector<std::string> items;
  items.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) return mismatch(item, "a string");
    items.push_back(item.get_ref<const std::string&>());
  }
  out = std::move(items);
  return std::nullopt;
}

DecodeError decode_json_value(const Json& value, std::vector<float>& out) {
  if (!value.is_array()) return mismatch(value, "a sequence of numbers");
  std::vector<float> items;
  items.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_number()) return mismatch(item, "a number");
    items.push_back(static_cast<float>(item.get<double>()));
  }
  out = std::move(items);
  return std::nullopt;
}

DecodeError decode_json_value(const Json& value, Json& out) {
  // Accepts whatever is there, null included, so this overload cannot fail.
  out = value;
  return std::nullopt;
}

const Json* find_member(const Json& object, std::string_view key) {
  // A value that is no object gives the same nullptr as an absent key. A member holding null still
  // gives a pointer, which points into the object and must not outlive it.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  return &*it;
}

}  // namespace zoz::support
