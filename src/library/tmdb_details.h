// A TMDB title's full record (with its credits and age ratings, in one
// request) in the library's vocabulary, its artwork already in the image
// cache where it could be fetched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/library_records.h"
#include "library/text_bounds.h"
#include "library/tmdb_client.h"

namespace zoz::library {

struct TmdbMatch {
  LibraryMetadata metadata;
  std::string title;
  std::string original_title;
  std::string year;
  std::string kind;  // "电视剧" or "电影"
  std::vector<std::string> genres;
  std::string overview;
  std::vector<LibraryPerson> cast;  // at most 8
  std::optional<std::string> poster_url;
  std::optional<std::string> backdrop_url;
  std::optional<LibraryPerson> director;
  std::int64_t tmdb_id = 0;
  double rating = 0;

  friend bool operator==(const TmdbMatch&, const TmdbMatch&) = default;
};

// A person of the credits: the name ("未知" when it is no string), the
// role, the "w185" picture.
LibraryPerson make_tmdb_person(const TmdbServices& services, const support::Json& credit,
                               std::string role);

// The untrimmed `name` of each element whose `name` is a text not blank
// after trimming.
std::vector<std::string> tmdb_name_list(const support::Json& object, std::string_view key);

// Cuts the texts and lists to what the library keeps of them
// (text_bounds.h), as it does those of NFO files.
void bound_tmdb_match(TmdbMatch& match);

// The record of a details answer of any shape, its texts and lists
// bounded; never fails. `kind` is "movie" or "tv".
TmdbMatch parse_tmdb_details(const TmdbServices& services, const support::Json& details,
                             std::string_view kind);

// Fetches and maps the details, then caches the poster and the backdrop.
// "tmdb_kind_invalid", "tmdb_detail_failed" (two messages) or
// "tmdb_invalid_response".
support::CommandResult<TmdbMatch> tmdb_fetch_details(const TmdbServices& services,
                                                     const TmdbSettings& settings,
                                                     std::string_view kind, std::int64_t id);

}  // namespace zoz::library
