// The lyric text functions every lyric decision rests on: cleaning a lyric
// before it is offered or stored, the comparison form of titles and
// artists, their matching, the artists that mean "no artist", and telling a
// real lyric from an empty or placeholder one.
//
// All are pure functions of their arguments, safe on any thread. Texts are
// UTF-8 and are walked by Unicode scalar value; character properties
// (White_Space, Alphabetic, Numeric, lower-case mappings) come from ICU.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zoz::music {

// Line feeds made uniform (CR LF, then CR, become LF); each line trimmed of
// white space and of the invisible characters U+200B, U+200C, U+200D,
// U+2060 and U+FEFF; empty lines and lines of time tags only ("[00:12.34]",
// "[00:01.09][00:01.09]") dropped; in a timed line, the time tags after the
// text has begun ("[00:12.50]" or "<00:12.50>" before each word or
// character) left out, the tags that open it kept; the rest joined with
// LF. None when no line is left.
std::optional<std::string> normalize_lyric_text(std::string_view text);

// The comparison form: only the alphanumeric characters (Unicode Alphabetic
// or Numeric), each replaced by its full lower-case mapping on its own.
std::string normalize_match_text(std::string_view text);

// Both comparison forms are non-empty and one contains the other.
bool names_match(std::string_view a, std::string_view b);

// The comparison form is empty, "unknown", "unknownartist", "未知艺人" or
// "未知歌手".
bool is_unknown_artist(std::string_view artist);

// The lyric holds at least one line of real text for a song of this title:
// a line that is not only time or header tags, not a credit line (lyricist,
// composer ...; word timing inside it aside) and, unless the title names
// itself instrumental, not a placeholder saying there is no lyric.
bool lyric_has_content(std::string_view lyric, std::string_view title);

// A line that is only a time tag: "[" digits ":" digits ["." digits ...] "]",
// with two or three ":"-separated parts.
bool is_bare_time_tag(std::string_view line);

}  // namespace zoz::music
