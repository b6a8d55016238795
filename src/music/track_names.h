// What a music file name tells: the track number, artist and title read
// from it (the scan has no tag reader), and the checks and rules of the
// names a user gives an album folder or a track file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "music/music_errors.h"

namespace zoz::music {

struct ParsedTrackName {
  std::optional<std::string> artist;
  std::optional<std::string> title;
  std::optional<std::uint32_t> track_no;

  friend bool operator==(const ParsedTrackName&, const ParsedTrackName&) = default;
};

// "01 - Artist - Title.mp3": an audio extension cut off, a leading number of
// at most three bytes before the first space, "-" or "." taken as the track
// number (with the run of separators after it), then artist and title split
// at the first " - " when both sides are non-empty after
// `strip_wrapping_brackets`; otherwise no artist and the whole rest as
// title (none when empty).
ParsedTrackName split_artist_title(std::string_view name);

// Trims, and while the text is wrapped in (), [] or {}, removes the whole
// leading run of the opening bracket and the whole trailing run of the
// closing one: "((Live))" gives "Live", "[Live] Song" stays.
std::string strip_wrapping_brackets(std::string_view text);

// The text after the last "." of the name; none without a "." or with
// nothing after it.
std::optional<std::string_view> name_extension(std::string_view name);

// The trimmed name, or "music_name_invalid" ("<label>不能为空，也不能包含路径分隔符")
// when it is empty, "." or "..", holds NUL, "/" or "\", or is not UTF-8.
CommandResult<std::string> validate_music_name(std::string_view name, std::string_view label);

// The file name a track rename uses: the requested name with the current
// name's extension (lower-cased), replacing an audio extension the request
// brought; a request that already ends in the extension is used as given.
std::string keep_track_extension(std::string_view current, std::string_view requested);

}  // namespace zoz::music
