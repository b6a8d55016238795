/*
 * Turns the text and JSON of the services' replies into trimmed strings, numbers and lyric text,
 * and decides whether a found song fits a query. Reply text is first parsed, whole or cut out of
 * its wrapping, then members are picked out by name or path, and lyric text is finally decoded and
 * normalised. An absent or unusable value comes back as an empty optional or a null pointer, so
 * callers can skip one entry and go on. No state is kept between calls.
 */
#include "music_providers/reply_readers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "music/lyric_text.h"
#include "support/base64.h"
#include "support/text.h"

namespace zoz::music_providers {

std::optional<Json> parse_reply_json(std::string_view text) {
  auto parsed = support::parse_json(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// For `cb({"a":1})` the braces are at 3 and 9, so the 7 characters `{"a":1}` are parsed. A stray
// "}" in the text after the object widens the stretch and makes the parse fail.
std::optional<Json> parse_embedded_json(std::string_view text) {
  std::size_t open = text.find('{');
  std::size_t close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  return parse_reply_json(text.substr(open, close - open + 1));
}

std::optional<std::string> json_text_field(const Json& value, std::string_view name) {
  const Json* member = support::find_member(value, name);
  if (member == nullptr) return std::nullopt;
  // Beyond the signed range too.
  if (member->is_number_unsigned()) return std::to_string(member->get<std::uint64_t>());
  return support::json_value_to_text(*member);
}

// The type is tested before `get_ref`, which throws on a mismatch. The trimmed view points into
// `value`, so it is copied before returning.
std::optional<std::string> trimmed_text(const Json& value, std::string_view name) {
  const Json* member = support::find_member(value, name);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  std::string_view text = support::trim(member->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::optional<std::uint64_t> unsigned_value(const Json& value, std::string_view name) {
  const Json* member = support::find_member(value, name);
  if (member == nullptr) return std::nullopt;
  return support::read_unsigned_value(*member);
}

// The order of `keys` is a preference: names from two lists are never mixed. Names "A", " " and
// "B" give "A / B", since the blank one is skipped with its separator.
std::optional<std::string> join_artist_names(const Json& value,
                                             std::initializer_list<std::string_view> keys) {
  if (!value.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    const Json* list = support::find_member(value, key);
    if (list == nullptr || !list->is_array() || list->empty()) continue;
    std::string joined;
    bool any = false;
    for (const Json& element : *list) {
      auto name = trimmed_text(element, "name");
      if (!name) continue;
      if (any) joined += " / ";
      joined += *name;
      any = true;
    }
    if (any) return joined;
  }
  return std::nullopt;
}

// The result points into `value` and is valid only while that lives unchanged. An empty path gives
// `value` itself. A step such as "0" is a position in an array but a member name in an object.
const Json* json_at(const Json& value, std::initializer_list<std::string_view> path) {
  const Json* at = &value;
  for (std::string_view step : path) {
    if (at->is_object()) {
      at = support::find_member(*at, step);
      if (at == nullptr) return nullptr;
    } else if (at->is_array()) {
      const std::optional<std::uint64_t> index = support::parse_digits_u64(step);
      if (!index || *index >= at->size()) return nullptr;
      at = &(*at)[static_cast<std::size_t>(*index)];
    } else {
      return nullptr;
    }
  }
  return at;
}

std::optional<std::string> decode_base64_lyric(std::string_view text) {
  std::string_view trimmed = support::trim(text);
  if (trimmed.empty()) return std::nullopt;
  std::string candidate(trimmed);
  // Plain text can happen to be well-formed base64: "love" decodes to the bytes 96 8B DE, which
  // aren't UTF-8, so the text itself is kept.
  if (auto decoded = support::base64_decode(trimmed); decoded && support::is_valid_utf8(*decoded)) {
    candidate = std::move(*decoded);
  }
  if (auto lyric = music::normalize_lyric_text(candidate)) return lyric;
  return music::normalize_lyric_text(trimmed);
}

bool lyric_durations_agree(std::optional<std::uint64_t> candidate_ms,
                           std::optional<std::uint64_t> query_ms) {
  if (!candidate_ms || !query_ms || *candidate_ms == 0 || *query_ms == 0) return true;
  // The smaller is taken from the larger because an unsigned difference would wrap.
  std::uint64_t d = *candidate_ms > *query_ms ? *candidate_ms - *query_ms : *query_ms - *candidate_ms;
  // The eighth takes over above 96 s: a 240 s query allows 30 s, a 60 s query still 12 s.
  return d <= 12000 || d <= *query_ms / 8;
}

namespace {

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Leaves out NUL, the surrogates and values above 0x10FFFF.
bool is_reference_character(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The character a reference names ("#58", "#x3A", "amp"), if any.
std::optional<std::uint32_t> referenced(std::string_view name) {
  if (name == "amp") return '&';
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  // Eight digits fit in 32 bits even as hex, so the conversion can't overflow.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t cp = 0;
  auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
  // `from_chars` stops at the first non-digit; the `end` test rejects "#58a".
  if (error != std::errc() || end != digits.data() + digits.size() || !is_reference_character(cp)) {
    return std::nullopt;
  }
  return cp;
}

}  // namespace

std::string strip_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (text[pos] == '<') {
      std::size_t name = pos + 1;
      if (name < text.size() && text[name] == '/') ++name;
      const std::size_t close = text.find('>', name);
      // "a < b", "<3" and a tag that is never closed are kept as text.
      if (name < text.size() && is_ascii_letter(text[name]) && close != std::string_view::npos) {
        pos = close + 1;
        continue;
      }
    }
    out.push_back(text[pos++]);
  }
  return out;
}

// One pass, without rescanning the output: "&amp;#58;" becomes "&#58;", not ":".
std::string decode_html_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (text[pos] == '&') {
      const std::size_t semi = text.find(';', pos + 1);
      // A reference is short: "&#x10FFFF;" at most.
      if (semi != std::string_view::npos && semi - pos <= 10) {
        if (auto cp = referenced(text.substr(pos + 1, semi - pos - 1))) {
          support::append_utf8(out, static_cast<char32_t>(*cp));
          pos = semi + 1;
          continue;
        }
      }
    }
    out.push_back(text[pos++]);
  }
  return out;
}

std::string search_text(std::string_view first, std::string_view second) {
  std::string joined(first);
  joined += ' ';
  joined += second;
  // With an empty artist, trimming removes the joining space.
  return std::string(support::trim(joined));
}

bool song_fits_query(std::string_view song_title, std::string_view song_artist,
                     std::string_view title, std::string_view artist) {
  if (!music::names_match(song_title, title)) return false;
  return music::is_unknown_artist(artist) || music::names_match(song_artist, artist);
}

}  // namespace zoz::music_providers
