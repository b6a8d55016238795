// Finding TMDB titles for a name: the match dialog's candidates, and the
// automatic pick of the scrape and re-match runs, both ranked by one score.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "library/record_json.h"
#include "library/tmdb_details.h"

namespace zoz::library {

struct LibraryMatchCandidate {
  std::int64_t tmdb_id = 0;
  std::string title;
  std::string original_title;
  std::optional<std::string> year;
  std::string kind;
  std::optional<std::string> overview;
  std::optional<std::string> poster_url;
  std::int32_t score = 0;

  friend bool operator==(const LibraryMatchCandidate&, const LibraryMatchCandidate&) = default;
};

const support::RecordTable<LibraryMatchCandidate>& record_table(
    support::RecordTag<LibraryMatchCandidate>);

// What a search result is scored against.
struct MatchQuery {
  std::string title;
  std::optional<std::string> year;
  bool series = false;
};

// The outcome of one automatic search: a match, none, or a failure.
struct TmdbSearchOutcome {
  std::optional<TmdbMatch> match;
  std::optional<support::CommandError> error;
};

// One run's outcomes by "<normalised title>|<series>|<year>": the episodes
// of one series search and fetch once per run.
using TmdbSearchCache = std::map<std::string, TmdbSearchOutcome>;

std::int32_t score_tmdb_result(const support::Json& result, const MatchQuery& query);

// The automatic search takes its best result only from this score up.
inline bool tmdb_score_is_match(std::int32_t score) { return score >= 8; }

std::optional<LibraryMatchCandidate> tmdb_candidate_from_result(const TmdbServices& services,
                                                                const support::Json& result,
                                                                const MatchQuery& query);

// The command: "tmdb_not_ready" without a verified key; by a positive TMDB
// id (with a kind) one candidate of score 999; else the 8 best results of
// the query, best first, TMDB's order among equals.
support::CommandResult<std::vector<LibraryMatchCandidate>> search_library_match_candidates(
    const TmdbServices& services, std::string_view query, const std::optional<std::string>& kind,
    const std::optional<std::string>& year, std::optional<std::int64_t> tmdb_id);

// The best result of the name (score 8 or more; the later of equals), its
// details fetched; every outcome, failures included, kept in the cache.
TmdbSearchOutcome tmdb_search_multi(const TmdbServices& services, const TmdbSettings& settings,
                                    std::string_view name, TmdbSearchCache& cache);

}  // namespace zoz::library
