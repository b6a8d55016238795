// The older layout of `library.json`: an array of objects with PascalCase
// keys (Title, SourcePath, TmdbId, ...), and its migration into entries.
//
// A text is taken for the older layout only when every element is an
// object holding at least one of its seventeen keys and none of the keys
// every current entry has (`id`, `fileName`, `sourceId`, `sourcePath`,
// `scrapeState`). So a current file in which one entry is damaged is never
// mistaken for an old one and replaced by migrated records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/library_records.h"

namespace zoz::library {

// The Rating member, which may hold any JSON value.
struct LegacyRating {
  enum class Kind { absent, number, text, other } kind = Kind::absent;
  double number = 0;
  std::string text;
};

struct LegacyLibraryEntry {
  std::string title;
  std::string kind;
  std::string source_path;
  std::string original_title;
  std::string overview;
  LegacyRating rating;
  std::string year;
  std::string genres;
  std::string director;
  std::string director_name;
  std::string director_avatar;
  std::string cast;
  std::string cast_avatars;
  std::string poster;
  std::string backdrop;
  std::string pick_code;
  std::string tmdb_id;
};

// The records of an older file, or nothing when the text is not one.
std::optional<std::vector<LegacyLibraryEntry>> read_legacy_library(std::string_view text);

// One record as a current entry, created at `now`.
LibraryEntry migrate_legacy_entry(const LegacyLibraryEntry& legacy, std::uint64_t now);

// Splits at every ",", trims each piece and drops the empty ones.
std::vector<std::string> split_comma_list(std::string_view text);

}  // namespace zoz::library
