// Applying a TMDB match to an entry: the match's data replaces the entry's,
// except what belongs to the user or the scan and every locked field; and
// the episode title of a series file, from the season listing, fetched once
// per season and run.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "library/tmdb_details.h"

namespace zoz::library {

// Changes the entry in place; never fails.
void merge_tmdb_details_into_entry(LibraryEntry& entry, const TmdbMatch& match);

// One run's season listings: (series id, season) -> episode number -> title.
using TmdbSeasonCache =
    std::map<std::pair<std::int64_t, std::uint16_t>, std::map<std::uint16_t, std::string>>;

// The season and episode, as `entry_season_episode` gives an entry's.
using EpisodeNumbers = std::optional<std::pair<std::uint16_t, std::uint16_t>>;

// The episode title of a series match for the episode of those numbers,
// from the run's season cache or one season request; none for a film, for
// no numbers, for a failed listing (which is not kept, so the next file
// asks again).
std::optional<std::string> tmdb_episode_title(const TmdbServices& services, const TmdbMatch& match,
                                              const TmdbSettings& settings,
                                              const EpisodeNumbers& numbers,
                                              TmdbSeasonCache& cache);

// Applies the match and sets the entry's episode title: for a series match
// and an episode with season and episode (those the entry carries, else
// what `file_name` reads in the entry's folder), the title of that episode
// (a failed listing gives none and is not kept); otherwise none.
void tmdb_fetch_episode(const TmdbServices& services, TmdbMatch match, const TmdbSettings& settings,
                        LibraryEntry& entry, std::string_view file_name, TmdbSeasonCache& cache);

}  // namespace zoz::library
