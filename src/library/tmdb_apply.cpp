/*
 * Writes a fetched match into a library entry while keeping what belongs to the user or the scan,
 * and finds the title of a single episode. tmdb_fetch_episode ties the two together: it settles
 * the season and episode numbers, looks the title up, merges the match and sets the title last.
 * Season listings pass through a cache that the caller owns, so files of one season share one
 * successful request. The merge itself uses no network.
 */
#include "library/tmdb_apply.h"

#include <algorithm>
#include <optional>

#include "library/entry_builder.h"
#include "library/release_name.h"
#include "library/text_bounds.h"
#include "support/text.h"

namespace zoz::library {
namespace {

// The name is compared exactly, case included, so a lock works only when it is spelled as in the
// merge below, "originalTitle" for instance.
bool locked(const LibraryEntry& entry, std::string_view name) {
  const auto& locks = entry.metadata.locked_fields;
  return std::find(locks.begin(), locks.end(), name) != locks.end();
}

// The season's titles, or none when the listing failed.
std::optional<std::map<std::uint16_t, std::string>> fetch_season(const TmdbServices& services,
                                                                 const TmdbSettings& settings,
                                                                 std::int64_t series,
                                                                 std::uint16_t season) {
  // Series 42, season 1 asks for "/tv/42/season/1"; tmdb_request adds the base and the credential.
  const support::HttpRequest request =
      tmdb_request(services, "/tv/" + std::to_string(series) + "/season/" + std::to_string(season),
                   settings, {{"language", "zh-CN"}});
  auto response = tmdb_api_client(services).send(request);
  // None means the listing could not be had, which differs from an empty map: the caller caches
  // only the latter.
  if (!response || response->body_error || response->status < 200 || response->status > 299) {
    return std::nullopt;
  }
  auto body = support::parse_json(response->body);
  if (!body) return std::nullopt;
  std::map<std::uint16_t, std::string> titles;
  const support::Json* episodes = member_of(&*body, "episodes");
  // A readable answer without an episode array still counts as a listing. The empty map is cached,
  // so the season is not asked for again in this run.
  if (episodes == nullptr || !episodes->is_array()) return titles;
  for (const support::Json& episode : *episodes) {
    auto number = integer_member(&episode, "episode_number");
    const std::string* name = string_member(&episode, "name");
    // The range is checked before the narrowing cast below; without it, number 65537 would be
    // stored as episode 1.
    if (!number || *number < 0 || *number > 65535 || name == nullptr) continue;
    const std::string_view trimmed = support::trim(*name);
    if (trimmed.empty()) continue;
    // When a number occurs twice, the later title replaces the earlier one.
    titles[static_cast<std::uint16_t>(*number)] = first_characters(trimmed, kMaxNameCharacters);
  }
  return titles;
}

}  // namespace

void merge_tmdb_details_into_entry(LibraryEntry& entry, const TmdbMatch& match) {
  // The merge overwrites first and puts locked values back afterwards, so it needs a full copy of
  // the old entry to read both the locks and the values from.
  const LibraryEntry before = entry;
  entry.tmdb_id = match.tmdb_id;
  entry.title = match.title;
  entry.original_title = match.original_title;
  entry.year = match.year;
  entry.kind = match.kind;
  entry.rating = match.rating;
  entry.genres = match.genres;
  entry.overview = match.overview;
  // Without the lock, a match that has no poster also clears the one the entry had; the same goes
  // for the backdrop.
  if (!locked(before, "poster")) entry.poster_url = match.poster_url;
  if (!locked(before, "backdrop")) entry.backdrop_url = match.backdrop_url;
  entry.director = match.director;
  entry.cast = match.cast;

  LibraryMetadata& metadata = entry.metadata;
  const LibraryMetadata& kept = before.metadata;
  // The metadata is replaced as a whole, then the values the match does not own are copied back. A
  // field added to LibraryMetadata for the scan or the user needs a line below, or each merge
  // loses it.
  metadata = match.metadata;
  metadata.technical = kept.technical;
  metadata.sidecar_subtitles = kept.sidecar_subtitles;
  metadata.sidecar_poster = kept.sidecar_poster;
  metadata.nfo_path = kept.nfo_path;
  // The locks must survive too, or the next merge would overwrite the fields they protect.
  metadata.locked_fields = kept.locked_fields;
  metadata.media_role = kept.media_role;
  metadata.extra_type = kept.extra_type;

  if (locked(before, "title")) entry.title = before.title;
  if (locked(before, "originalTitle")) entry.original_title = before.original_title;
  if (locked(before, "year")) entry.year = before.year;
  if (locked(before, "kind")) entry.kind = before.kind;
  if (locked(before, "overview")) entry.overview = before.overview;
  if (locked(before, "rating")) entry.rating = before.rating;
  if (locked(before, "genres")) entry.genres = before.genres;
  if (locked(before, "director")) entry.director = before.director;
  if (locked(before, "cast")) entry.cast = before.cast;
  if (locked(before, "certification")) metadata.certification = kept.certification;
  // One lock covers both the id and the name, so the two stay a pair from the same source.
  if (locked(before, "collection")) {
    metadata.collection_id = kept.collection_id;
    metadata.collection_name = kept.collection_name;
  }
  if (locked(before, "productionCompanies")) metadata.production_companies = kept.production_companies;
  if (locked(before, "countries")) metadata.countries = kept.countries;
  if (locked(before, "originalLanguage")) metadata.original_language = kept.original_language;
  if (locked(before, "languages")) metadata.languages = kept.languages;
  // Tags are kept without asking for a lock: a match never replaces them.
  metadata.tags = kept.tags;

  // An error left by an earlier attempt is cleared together with the new state, so a matched entry
  // carries none.
  entry.scrape_state = "matched";
  entry.scrape_error.reset();
}

std::optional<std::string> tmdb_episode_title(const TmdbServices& services, const TmdbMatch& match,
                                              const TmdbSettings& settings,
                                              const EpisodeNumbers& numbers,
                                              TmdbSeasonCache& cache) {
  // The kind of a match is the library's word set by parse_tmdb_details, not the "tv" used in
  // requests.
  if (match.kind != "电视剧") return std::nullopt;
  if (!numbers) return std::nullopt;
  // The key holds the series and the season only. For season 2, episode 5 of series 42 it is (42,
  // 2), and 5 is then looked up inside that listing.
  const auto key = std::make_pair(match.tmdb_id, numbers->first);
  auto found = cache.find(key);
  if (found == cache.end()) {
    auto titles = fetch_season(services, settings, match.tmdb_id, numbers->first);
    if (!titles) return std::nullopt;
    found = cache.emplace(key, std::move(*titles)).first;
  }
  auto title = found->second.find(numbers->second);
  if (title == found->second.end()) return std::nullopt;
  return title->second;
}

void tmdb_fetch_episode(const TmdbServices& services, TmdbMatch match, const TmdbSettings& settings,
                        LibraryEntry& entry, std::string_view file_name, TmdbSeasonCache& cache) {
  // The entry's own numbers win; the file name is read only when the entry has no episode.
  const EpisodeNumbers numbers = entry.episode ? entry_season_episode(entry)
                                               : library_season_episode(file_name, entry.directory);
  std::optional<std::string> episode_title =
      tmdb_episode_title(services, match, settings, numbers, cache);
  merge_tmdb_details_into_entry(entry, match);
  // Assigned even when there is no title, so one from an earlier match does not stay on the entry.
  entry.episode_title = std::move(episode_title);
}

}  // namespace zoz::library
