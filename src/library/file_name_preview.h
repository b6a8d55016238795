// What the library reads from a file name before anything is matched: the
// search text, the kind expected, year, season, episode, role and technical
// facts. Stores nothing, touches no file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library/library_records.h"
#include "support/command_error.h"

namespace zoz::library {

struct LibraryFileNamePreview {
  std::string input;
  std::string match_query;
  std::string preferred_kind;  // "电视剧" or "电影"
  std::optional<std::string> year;
  // 16-bit numbers, kept in 32 bits for their codec.
  std::optional<std::uint32_t> season;
  std::optional<std::uint32_t> episode;
  std::string media_role;
  std::optional<std::string> extra_type;
  LibraryTechnicalInfo technical;

  friend bool operator==(const LibraryFileNamePreview&, const LibraryFileNamePreview&) = default;
};

const support::RecordTable<LibraryFileNamePreview>& record_table(
    support::RecordTag<LibraryFileNamePreview>);

// "library_parse_name_empty" for a blank name; the directory (absent: the
// empty text) is not trimmed.
support::CommandResult<LibraryFileNamePreview> preview_library_file_name(
    std::string_view file_name, const std::optional<std::string>& directory);

}  // namespace zoz::library
