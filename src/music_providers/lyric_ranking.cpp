/*
 * Builds the search query for a track and orders the lyrics found for it. Ranking reduces each
 * candidate to a key of mismatch flags and source rank, sorts by the keys, then drops repeated
 * neighbours and cuts the list. Picking runs that ranking and takes the first candidate that
 * passes the acceptance test. Ranking compares normalized names for equality, while acceptance
 * uses names_match and lets agreeing durations stand in for the artist.
 */
#include "music_providers/lyric_ranking.h"

#include <algorithm>
#include <array>

#include "music/lyric_text.h"
#include "music/track_names.h"
#include "music_providers/lyric_services.h"
#include "music_providers/reply_readers.h"
#include "support/text.h"

namespace zoz::music_providers {
namespace {

// Looked for as substrings of a normalized title, so an entry must be written in the form
// normalize_match_text yields.
constexpr std::array<std::string_view, 8> kVariantWords = {
    "live", "现场", "伴奏", "翻唱", "remix", "cover", "纯音乐", "dj"};

}  // namespace

LyricQuery build_lyric_query(std::string_view title, std::string_view artist) {
  std::string_view trimmed_title = support::trim(title);
  std::string_view trimmed_artist = support::trim(artist);
  music::ParsedTrackName split = music::split_artist_title(trimmed_title);
  bool artist_unknown = music::is_unknown_artist(trimmed_artist);
  LyricQuery query;
  // A split that yields a title but no artist contradicts nothing, so its title is used even when
  // the artist is known.
  bool use_split = split.title &&
                   (!split.artist || artist_unknown ||
                    music::names_match(*split.artist, trimmed_artist));
  query.title = use_split ? *split.title : std::string(trimmed_title);
  query.artist = artist_unknown ? split.artist.value_or(std::string())
                                : std::string(trimmed_artist);
  return query;
}

RankingQuery::RankingQuery(std::string_view title, std::string_view artist)
    : title_form(music::normalize_match_text(title)),
      artist_form(music::normalize_match_text(artist)),
      artist_unknown(music::is_unknown_artist(artist)) {}

// A lower rank is preferred. An unlisted source gets 5, behind Kugou at 4 and ahead of LRCLIB at
// 9.
std::uint8_t lyric_source_rank(std::string_view source) {
  if (source == kQqLyricSource) return 0;
  if (source == kMiguSource) return 1;
  if (source == kNeteaseSource) return 2;
  if (source == kKuwoSource) return 3;
  if (source == kKugouSource) return 4;
  if (source == kLrclibSource) return 9;
  return 5;
}

// False sorts before true, so each flag marks a drawback. Earlier members outweigh later ones: an
// exact title from LRCLIB goes before an inexact one from QQ Music.
LyricCandidateKey lyric_candidate_sort_key(const RankingQuery& query, const MusicLyricSong& song) {
  LyricCandidateKey key;
  std::string title_form = music::normalize_match_text(song.title);
  key.title_mismatch = title_form != query.title_form;
  // A variant word counts against a candidate only when the query lacks it: if "live" was asked
  // for, a live title is not marked for that word.
  for (std::string_view word : kVariantWords) {
    if (title_form.find(word) != std::string::npos &&
        query.title_form.find(word) == std::string::npos) {
      key.variant = true;
      break;
    }
  }
  key.artist_mismatch =
      !query.artist_unknown && music::normalize_match_text(song.artist) != query.artist_form;
  key.source_rank = lyric_source_rank(song.source);
  // Orders unlisted sources among themselves, as they share rank 5.
  key.source = song.source;
  return key;
}

bool compare_lyric_candidates(const RankingQuery& query, const MusicLyricSong& a,
                              const MusicLyricSong& b) {
  return lyric_candidate_sort_key(query, a) < lyric_candidate_sort_key(query, b);
}

std::vector<MusicLyricSong> rank_lyric_candidates(std::vector<MusicLyricSong> candidates,
                                                  std::string_view title, std::string_view artist) {
  if (candidates.size() < 2) return candidates;
  RankingQuery query(title, artist);
  std::vector<std::pair<LyricCandidateKey, std::size_t>> keys;
  keys.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    keys.emplace_back(lyric_candidate_sort_key(query, candidates[i]), i);
  }
  // Stable, so candidates with equal keys keep the order in which they came.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<MusicLyricSong> ranked;
  for (const auto& [key, index] : keys) {
    // Compares with the last kept song, so equal lyrics with a different one between them both
    // stay. Dropping comes before the cut, so repeats take none of the places.
    if (!ranked.empty() && ranked.back().lyric == candidates[index].lyric) continue;
    ranked.push_back(std::move(candidates[index]));
  }
  if (ranked.size() > kMaxLyricCandidates) ranked.resize(kMaxLyricCandidates);
  return ranked;
}

bool is_acceptable_lyric(const MusicLyricSong& song, std::string_view title,
                         std::string_view artist, std::optional<std::uint64_t> duration_ms) {
  if (!music::lyric_has_content(song.lyric, song.title)) return false;
  if (!music::names_match(song.title, title)) return false;
  return music::is_unknown_artist(artist) || music::names_match(song.artist, artist) ||
         lyric_durations_agree(song.duration_ms, duration_ms);
}

// The first to pass is the best ranked; candidates beyond the ranking's cut are not considered.
std::optional<MusicLyricSong> pick_acceptable_lyric(std::vector<MusicLyricSong> candidates,
                                                    std::string_view title,
                                                    std::string_view artist,
                                                    std::optional<std::uint64_t> duration_ms) {
  for (auto& song : rank_lyric_candidates(std::move(candidates), title, artist)) {
    if (is_acceptable_lyric(song, title, artist, duration_ms)) return std::move(song);
  }
  return std::nullopt;
}

}  // namespace zoz::music_providers
