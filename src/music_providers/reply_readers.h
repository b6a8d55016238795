// The small readers the music services' replies need, over the lenient
// readings of support/lenient_json.h, and the duration test every lyric
// service applies. All are pure and never fail: input of an unexpected
// shape gives nothing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/lenient_json.h"

namespace zoz::music_providers {

using support::Json;

// The JSON value between the first "{" and the last "}" of the text (a
// reply wrapped in a callback call, for example); nothing when there is no
// such stretch or it is not one JSON value.
std::optional<Json> parse_embedded_json(std::string_view text);

// The whole text as JSON, or nothing.
std::optional<Json> parse_reply_json(std::string_view text);

// A member as text: a string unchanged, an integer in decimal; anything
// else (a fraction, a boolean, null, a container) or no member: nothing.
std::optional<std::string> json_text_field(const Json& value, std::string_view name);

// The member's string trimmed of Unicode white space, when it is a string
// and something is left.
std::optional<std::string> trimmed_text(const Json& value, std::string_view name);

// The member as an unsigned 64-bit integer: a non-negative integral JSON
// number, or a string of an optional "+" and ASCII digits
// (support::read_unsigned_value).
std::optional<std::uint64_t> unsigned_value(const Json& value, std::string_view name);

// The trimmed non-empty "name" strings of the objects of the first array
// among `keys` that gives any, joined with " / ".
std::optional<std::string> join_artist_names(const Json& value,
                                             std::initializer_list<std::string_view> keys);

// The value at the path of member names (and array positions given as
// decimal text), or null when any step is missing.
const Json* json_at(const Json& value, std::initializer_list<std::string_view> path);

// Strict base64 (standard alphabet, canonical padding) decoded to UTF-8
// text, else the trimmed text itself, normalised as a lyric; the trimmed
// text normalised when the decoded one gives nothing.
std::optional<std::string> decode_base64_lyric(std::string_view text);

// Whether a candidate of `candidate_ms` may be offered for a query of
// `query_ms`: either unknown or zero, or at most 12 s or one eighth of the
// query apart.
bool lyric_durations_agree(std::optional<std::uint64_t> candidate_ms,
                           std::optional<std::uint64_t> query_ms);

// The text without markup tags ("<em>Song</em>" gives Song): a "<" that
// opens a tag ("<" and a letter, or "</" and a letter) up to its ">". A
// "<" of anything else stays.
std::string strip_markup(std::string_view text);

// HTML character references resolved: numeric ones ("&#58;", "&#x3A;")
// naming a character XML allows, and &amp; &lt; &gt; &quot; &apos;. Any
// other "&" stays as it is.
std::string decode_html_references(std::string_view text);

// Title, one space and artist, trimmed.
std::string search_text(std::string_view first, std::string_view second);

// Whether a found song's names fit the query: the titles match, and the
// artists match unless the query's artist is unknown.
bool song_fits_query(std::string_view song_title, std::string_view song_artist,
                     std::string_view title, std::string_view artist);

}  // namespace zoz::music_providers
