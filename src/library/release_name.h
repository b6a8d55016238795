// What a release-style file name tells the matching: the title words, a
// year, whether it is part of a series, and the season and episode.
//
// Both readers work on the name's stem: the last component of the text as a
// path (either separator), up to its last "." — unless the text after that
// "." holds white space, so that «Dr. Strangelove 1964» is not cut. They
// never fail and touch nothing, and they read a name in one pass or a few:
// nothing in it makes them slow (no backtracking over runs of digits, dots
// or brackets).
//
// The forms read, the most specific first where a name fits several:
//   S02E05, S1E5, S03E01E02, S01E01+02, S01x02, S06xE01  season and episode
//   2x05, 1x09                                            (NxM)
//   S02, Season 2, Season02, 第2季                         a season
//   E05, EP05, Ep 5, Episode12, Episode 366, 第5集, and    an episode
//     x01 or a bare number right after a season
//   Title - 06, Title_679_, Title [21]                    an absolute number
// An episode takes the season the name states anywhere (S03 ... e01); with
// none stated it is season 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zoz::library {

// Whether the byte separates path components on either system ("/", "\\").
inline bool is_separator(char c) {
  return c == '/' || c == '\\';
}

struct ParsedReleaseName {
  std::string title;                // kept words joined by single blanks; may be empty
  std::optional<std::string> year;  // four ASCII digits, "19.." or "20.."
  bool series_hint = false;

  friend bool operator==(const ParsedReleaseName&, const ParsedReleaseName&) = default;
};

// The numbers a name states: a season only where the name says one.
struct ReleaseNumbers {
  std::optional<std::uint16_t> season;
  std::optional<std::uint16_t> episode;

  friend bool operator==(const ReleaseNumbers&, const ReleaseNumbers&) = default;
};

// The stem both readers analyse.
std::string_view release_name_stem(std::string_view name);

// Splits the stem at brackets, dots, dashes and underscores and at white
// space, and keeps the title words up to the first season or episode
// marker, year or release word (quality, source, codec, language, edition,
// audio); kind words (电影, 美剧, movie, ...) are dropped. A leading
// bracketed group or site tag ([HorribleSubs], [nextorrent.org]) is no part
// of the title when words remain without it. A year followed by another
// («2001.A.Space.Odyssey.1968») is a title word; a year right after the
// marker («Breaking.Bad.S01E01.2008») is the year; a marker after the year
// or a release word still makes the name a series'.
ParsedReleaseName parse_release_name(std::string_view name);

// The season and episode the stem states, by the forms above.
ReleaseNumbers parse_release_numbers(std::string_view name);

// The stated numbers as a pair, season 1 where the name states an episode
// and no season; nothing without an episode. Numbers must fit 16 bits.
std::optional<std::pair<std::uint16_t, std::uint16_t>> parse_season_episode(std::string_view name);

// Whether the name gives title words of its own: not for an obfuscated
// download («160725_02.mkv», a hash), a bare number or a bare marker.
bool release_name_has_title(std::string_view name);

// For a library file whose name gives no title words of its own, its
// folder's name (the last component of `directory`) when that gives some
// and is no general folder ("Movies", "下载", ...): the name the file is
// matched by. Nothing for a name with words of its own.
std::optional<std::string_view> folder_release_name(std::string_view file_name,
                                                    std::string_view directory);

// The season and episode of a library file in its folder: those its name
// states, with the season the folder states where the name states none;
// for a name without title words of its own («160725_02.mkv», «05.mkv»),
// the folder's episode or the bare number, in the folder's season.
std::optional<std::pair<std::uint16_t, std::uint16_t>> library_season_episode(
    std::string_view file_name, std::string_view directory);

}  // namespace zoz::library
