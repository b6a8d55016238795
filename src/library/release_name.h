// What a release-style file name tells the matching: the title words, a
// year, whether it is part of a series, and the season and episode.
//
// Both readers work on the name's stem: the last component of the text as a
// path (either separator), up to its last "." — unless the text after that
// "." holds white space, so that «Dr. Strangelove 1964» is not cut. They
// never fail and touch nothing.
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

// The stem both readers analyse.
std::string_view release_name_stem(std::string_view name);

// Splits the stem at brackets, dots, dashes and underscores and at white
// space, and keeps the title words up to the first season marker, year or
// release-noise word; kind words (电影, 美剧, movie, ...) are dropped.
ParsedReleaseName parse_release_name(std::string_view name);

// The first piece of the stem (split at brackets, dots, dashes, underscores
// and white space) that reads as S01E02, Episode12, EP05 or E07; season 1
// for the last three. Numbers must fit 16 bits.
std::optional<std::pair<std::uint16_t, std::uint16_t>> parse_season_episode(std::string_view name);

}  // namespace zoz::library
