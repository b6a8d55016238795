/*
 * Finds TMDB titles by sending a multi-search and scoring its results on title, kind and year. The
 * candidate path returns a ranked list to choose from, or fetches the details directly when it is
 * given a positive TMDB id. The automatic path keeps one best result, fetches its details and
 * stores the outcome in the caller's map. Both share the request, the kind filter and the scoring,
 * so a score means the same in either.
 */
#include "library/tmdb_search.h"

#include <algorithm>

#include "library/release_name.h"
#include "library/tmdb_query.h"
#include "library/tmdb_settings.h"
#include "support/text.h"

namespace zoz::library {
namespace {

using support::Json;

std::string without_blanks(std::string text) {
  std::erase(text, ' ');
  return text;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// TMDB names a movie by "title" and a series by "name", so the first of the two that is a text
// serves for both kinds. With neither, the result is an empty string.
std::string normalized_member(const Json& result, std::string_view first, std::string_view second) {
  if (const std::string* text = string_member(&result, first)) return normalize_match_text(*text);
  if (const std::string* text = string_member(&result, second)) return normalize_match_text(*text);
  return {};
}

// Sends "/search/multi" for the text; the parsed body or the failure.
support::Result<Json, support::CommandError> search_multi(const TmdbServices& services,
                                                          const TmdbSettings& settings,
                                                          const std::string& text) {
  const support::HttpRequest request =
      tmdb_request(services, "/search/multi", settings,
                   {{"query", text}, {"include_adult", "false"}, {"language", "zh-CN"}});
  auto response = tmdb_api_client(services).send(request);
  // A response whose body failed to arrive counts as a failed request, whatever its status says,
  // and must not reach the parser.
  if (!response || response->body_error) {
    return support::fail(tmdb_error("tmdb_search_failed", "TMDB 搜索请求失败", true));
  }
  if (response->status < 200 || response->status > 299) {
    return support::fail(tmdb_error("tmdb_search_failed", "TMDB 搜索请求失败，请检查 API Key", false));
  }
  auto body = support::parse_json(response->body);
  if (!body) return support::fail(tmdb_error("tmdb_invalid_response", "TMDB 返回了无法识别的数据", true));
  return std::move(*body);
}

// The pointer leads into the body, which has to outlive it. A "results" that is absent or no array
// gives null, which both callers treat as no hits.
const Json* results_of(const Json& body) {
  const Json* results = member_of(&body, "results");
  return results != nullptr && results->is_array() ? results : nullptr;
}

// Multi-search also returns people. They, and results without a kind, give nothing here, and the
// callers drop them.
std::optional<std::string> media_type(const Json& result) {
  const std::string* type = string_member(&result, "media_type");
  if (type == nullptr || (*type != "movie" && *type != "tv")) return std::nullopt;
  return *type;
}

}  // namespace

const support::RecordTable<LibraryMatchCandidate>& record_table(
    support::RecordTag<LibraryMatchCandidate>) {
  using C = LibraryMatchCandidate;
  using support::field;
  static const support::RecordTable<C> table("LibraryMatchCandidate",
                                             {
                                                 field<&C::tmdb_id>("tmdbId"),
                                                 field<&C::title>("title"),
                                                 field<&C::original_title>("originalTitle"),
                                                 field<&C::year>("year"),
                                                 field<&C::kind>("kind"),
                                                 field<&C::overview>("overview"),
                                                 field<&C::poster_url>("posterUrl"),
                                                 field<&C::score>("score"),
                                             });
  return table;
}

// Adds up independent points, and the total can be negative. The query "The Boys", series, 2019,
// against a "tv" result of the same name and original name first aired 2019-07-25 gets 120 for
// equality, 45 for containment, 8 for each of two words, 30 for the kind and 20 for the year: 231.
std::int32_t score_tmdb_result(const Json& result, const MatchQuery& query) {
  const std::string t = normalized_member(result, "title", "name");
  const std::string o = normalized_member(result, "original_title", "original_name");
  const std::string n = normalize_match_text(query.title);
  const std::string tc = without_blanks(t), oc = without_blanks(o), nc = without_blanks(n);
  std::int32_t score = 0;
  // The forms without blanks let "spider man" equal "spiderman". Equality implies containment, so
  // an exact title also takes the 45 points of the next test, 165 together.
  if (n == t || n == o || nc == tc || nc == oc) score += 120;
  if (contains(t, n) || contains(o, n) || contains(tc, nc) || contains(oc, nc)) score += 45;
  std::size_t start = 0;
  // The last word has no blank after it, so its end is set to the text's size and the next start
  // lies one past that, which ends the loop. Words are looked up as substrings: "man" scores in
  // "batman" too.
  while (start <= n.size()) {
    std::size_t blank = n.find(' ', start);
    if (blank == std::string::npos) blank = n.size();
    const std::string word = n.substr(start, blank - start);
    if (!word.empty() && (contains(t, word) || contains(o, word))) score += 8;
    start = blank + 1;
  }
  const std::string* type = string_member(&result, "media_type");
  // A wrong or absent kind costs points only when a series is sought. A movie sharing just one
  // word with a series query ends at 8 - 18 = -10, below the automatic threshold of 8.
  if (query.series) {
    score += type != nullptr && *type == "tv" ? 30 : -18;
  } else if (type != nullptr && *type == "movie") {
    score += 8;
  }
  if (query.year) {
    const std::string* date = string_member(&result, "release_date");
    if (date == nullptr) date = string_member(&result, "first_air_date");
    // TMDB dates begin with the year, so "2019" is a prefix of "2019-07-25".
    if (date != nullptr && date->starts_with(*query.year)) score += 20;
  }
  return score;
}

// A candidate needs a known kind, a title and an integer id; lacking one of them the result is
// dropped. Date, overview and poster may be absent, and a missing original title is filled with
// the title.
std::optional<LibraryMatchCandidate> tmdb_candidate_from_result(const TmdbServices& services,
                                                                const Json& result,
                                                                const MatchQuery& query) {
  if (!result.is_object()) return std::nullopt;
  auto type = media_type(result);
  if (!type) return std::nullopt;
  const bool series = *type == "tv";
  LibraryMatchCandidate candidate;
  candidate.score = score_tmdb_result(result, query);
  const std::string* title = string_member(&result, series ? "name" : "title");
  if (title == nullptr) return std::nullopt;
  candidate.title = *title;
  const std::string* original = string_member(&result, series ? "original_name" : "original_title");
  candidate.original_title = original != nullptr ? *original : *title;
  if (const std::string* date = string_member(&result, series ? "first_air_date" : "release_date")) {
    candidate.year = tmdb_year_of(*date);
  }
  auto id = integer_member(&result, "id");
  if (!id) return std::nullopt;
  candidate.tmdb_id = *id;
  candidate.kind = series ? "电视剧" : "电影";
  if (const std::string* overview = string_member(&result, "overview")) candidate.overview = *overview;
  candidate.poster_url = tmdb_image_url(services, "w342", member_of(&result, "poster_path"));
  // The texts are cut last. The score was computed from the result itself, so these limits cannot
  // change the ranking.
  bound_text(candidate.title, kMaxNameCharacters);
  bound_text(candidate.original_title, kMaxNameCharacters);
  bound_text(candidate.overview, kMaxOverviewCharacters);
  return candidate;
}

support::CommandResult<std::vector<LibraryMatchCandidate>> search_library_match_candidates(
    const TmdbServices& services, std::string_view query, const std::optional<std::string>& kind,
    const std::optional<std::string>& year, std::optional<std::int64_t> tmdb_id) {
  auto settings = load_tmdb_settings();
  if (!settings) return std::move(settings).error();
  // Checked before either kind of lookup, so no request leaves without a key that has passed its
  // test.
  if (support::trim(settings->api_key).empty() || !settings->verified) return tmdb_not_ready();
  // A kind that does not parse acts as if none was given: an id lookup is refused, and a name
  // search keeps the hint from the parsed name.
  const std::optional<std::string> parsed_kind = kind ? parse_tmdb_kind(*kind) : std::nullopt;

  // Zero and negative ids fall through to the search by name.
  if (tmdb_id && *tmdb_id > 0) {
    // TMDB numbers movies and series separately, so an id alone may stand for one of each.
    if (!parsed_kind) {
      return tmdb_error("tmdb_kind_required", "按 TMDB ID 查找时，请先选择电影或电视剧", false);
    }
    auto match = tmdb_fetch_details(services, *settings, *parsed_kind, *tmdb_id);
    if (!match) return std::move(match).error();
    LibraryMatchCandidate candidate;
    candidate.tmdb_id = match->tmdb_id;
    candidate.title = match->title;
    candidate.original_title = match->original_title;
    candidate.kind = match->kind;
    // The details hold plain texts where the candidate has optionals; blank ones become none.
    const std::string_view match_year = support::trim(match->year);
    if (!match_year.empty()) candidate.year = std::string(match_year);
    const std::string_view overview = support::trim(match->overview);
    if (!overview.empty()) candidate.overview = std::string(overview);
    candidate.poster_url = match->poster_url;
    candidate.score = 999;
    return std::vector<LibraryMatchCandidate>{std::move(candidate)};
  }

  const std::string_view trimmed = support::trim(query);
  if (trimmed.empty()) return tmdb_error("library_match_name_empty", "请输入匹配名称", false);
  // The typed text is parsed like a file name, so a pasted release name works as a query. A kind
  // or year chosen by the user then replaces what the name suggested.
  ParsedReleaseName parsed = parse_release_name(trimmed);
  if (parsed_kind) parsed.series_hint = *parsed_kind == "tv";
  if (year && !support::trim(*year).empty()) parsed.year = std::string(support::trim(*year));
  const MatchQuery match_query{parsed.title, parsed.year, parsed.series_hint};

  // The text sent may be "Supergirl" in place of the title, while the results are scored against
  // the title as parsed.
  auto body = search_multi(services, *settings, tmdb_search_query(parsed));
  if (!body) return std::move(body).error();
  std::vector<LibraryMatchCandidate> candidates;
  if (const Json* results = results_of(*body)) {
    for (const Json& result : *results) {
      // An unusable result is skipped without failing the whole search.
      if (auto candidate = tmdb_candidate_from_result(services, result, match_query)) {
        candidates.push_back(std::move(*candidate));
      }
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.score > b.score; });
  // Cut after the sort, so the eight kept are the best and not merely the first eight TMDB sent.
  if (candidates.size() > 8) candidates.resize(8);
  return candidates;
}

// The settings come from the caller and are not checked here for a verified key. A name that
// parses to an empty title gives an empty outcome with no request and no cache entry.
TmdbSearchOutcome tmdb_search_multi(const TmdbServices& services, const TmdbSettings& settings,
                                    std::string_view name, TmdbSearchCache& cache) {
  const ParsedReleaseName parsed = parse_release_name(name);
  if (parsed.title.empty()) return {};
  // A series "The Boys" of 2019 has the key "the boys|true|2019"; without a year it ends at the
  // second bar. Kind and year belong in it because both change the scores.
  const std::string key = normalize_match_text(parsed.title) + "|" +
                          (parsed.series_hint ? "true" : "false") + "|" + parsed.year.value_or("");
  // A remembered failure is returned as well, so a failing name is not requested again while the
  // caller keeps this map.
  if (auto found = cache.find(key); found != cache.end()) return found->second;

  // The title scored against is the text sent, so a replaced title is compared as "Supergirl".
  const MatchQuery query{tmdb_search_query(parsed), parsed.year, parsed.series_hint};
  TmdbSearchOutcome outcome;
  auto body = search_multi(services, settings, query.title);
  if (!body) {
    outcome.error = std::move(body).error();
  } else {
    const Json* best = nullptr;
    std::int32_t best_score = 0;
    if (const Json* results = results_of(*body)) {
      for (const Json& result : *results) {
        // Filtering before the scoring guarantees that the best result has a kind, which the
        // details request below dereferences unchecked.
        if (!result.is_object() || !media_type(result)) continue;
        const std::int32_t score = score_tmdb_result(result, query);
        // The null test admits the first usable result even with a negative score; starting from 0
        // alone would pass it over.
        if (best == nullptr || score >= best_score) {
          best = &result;
          best_score = score;
        }
      }
    }
    // The best result points into the body, so it is used up within this branch, while the body is
    // alive. A score below the threshold leaves the outcome with neither match nor error.
    if (best != nullptr && tmdb_score_is_match(best_score)) {
      auto id = integer_member(best, "id");
      if (!id) {
        outcome.error = tmdb_error("tmdb_invalid_result", "TMDB 匹配结果缺少影片 ID", true);
      } else {
        auto match = tmdb_fetch_details(services, settings, *media_type(*best), *id);
        if (match) {
          outcome.match = std::move(*match);
        } else {
          outcome.error = std::move(match).error();
        }
      }
    }
  }
  // Reached from every branch after the search, so matches, misses and errors are stored alike.
  cache[key] = outcome;
  return outcome;
}

}  // namespace zoz::library
