#include "music_providers/lyric_walks.h"

#include <array>

#include "music/lyric_text.h"
#include "music/lyrics.h"
#include "music/music_stores.h"
#include "music_providers/lyric_ranking.h"
#include "music_providers/lyric_services.h"
#include "music_providers/reply_readers.h"
#include "support/text.h"

namespace zoz::music_providers {
namespace {

constexpr std::array<LyricService, 6> kCollectOrder = {
    &qqmusic_lyric_search, &migu_lyric_search, &netease_lyric_search,
    &kuwo_lyric_search,    &kugou_lyric_search, &lrclib_lookup};
constexpr std::array<LyricService, 6> kFetchOrder = {
    &lrclib_lookup,      &netease_lyric_search, &qqmusic_lyric_search,
    &kugou_lyric_search, &migu_lyric_search,    &kuwo_lyric_search};

// One service's answer; LRCLIB's exact look-up also takes the album.
std::vector<MusicLyricSong> ask(LyricService service, const MusicServices& services,
                                std::optional<std::uint64_t> duration_ms, std::string_view title,
                                std::string_view artist, std::string_view album) {
  if (service == &lrclib_lookup) {
    return lrclib_album_lookup(services, duration_ms, title, artist, album);
  }
  return service(services, duration_ms, title, artist);
}

}  // namespace

std::vector<MusicLyricSong> collect_lyric_candidates(const MusicServices& services,
                                                     std::optional<std::uint64_t> duration_ms,
                                                     std::string_view title,
                                                     std::string_view artist) {
  LyricQuery query = build_lyric_query(title, artist);
  if (support::trim(query.title).empty()) return {};
  bool artist_known = !music::is_unknown_artist(query.artist);
  std::vector<MusicLyricSong> pool;
  for (LyricService service : kCollectOrder) {
    std::vector<MusicLyricSong> kept;
    for (auto& song : service(services, duration_ms, query.title, query.artist)) {
      if (is_acceptable_lyric(song, query.title, query.artist, duration_ms)) {
        kept.push_back(std::move(song));
      }
    }
    if (kept.empty() && artist_known) {
      for (auto& song : service(services, duration_ms, query.title, "")) {
        if (music::lyric_has_content(song.lyric, song.title) &&
            music::names_match(song.title, query.title) &&
            lyric_durations_agree(song.duration_ms, duration_ms)) {
          kept.push_back(std::move(song));
        }
      }
    }
    for (auto& song : kept) pool.push_back(std::move(song));
  }
  return rank_lyric_candidates(std::move(pool), query.title, query.artist);
}

std::optional<MusicLyricSong> fetch_best_lyric(const MusicServices& services,
                                               std::optional<std::uint64_t> duration_ms,
                                               std::string_view title, std::string_view artist,
                                               std::string_view album) {
  LyricQuery query = build_lyric_query(title, artist);
  if (support::trim(query.title).empty()) return std::nullopt;
  bool artist_known = !music::is_unknown_artist(query.artist);
  for (LyricService service : kFetchOrder) {
    if (auto song = pick_acceptable_lyric(
            ask(service, services, duration_ms, query.title, query.artist, album), query.title,
            query.artist, duration_ms)) {
      return song;
    }
    if (!artist_known) continue;
    if (auto song = pick_acceptable_lyric(service(services, duration_ms, query.title, ""),
                                          query.title, query.artist, duration_ms)) {
      return song;
    }
  }
  return std::nullopt;
}

std::vector<MusicLyricSong> music_lyric_candidates(const MusicServices& services,
                                                   std::string_view title,
                                                   std::string_view artist,
                                                   std::optional<std::uint64_t> duration_ms) {
  return collect_lyric_candidates(services, duration_ms, support::trim(title),
                                  support::trim(artist));
}

music::CommandResult<std::optional<MusicLyricSong>> music_fetch_lyric(
    const MusicServices& services, std::string_view file_id, std::string_view title,
    std::string_view artist, std::optional<std::uint64_t> duration_ms, bool force) {
  auto tracks = music::load_music_tracks();
  if (!tracks) return tracks.error();
  std::string_view id = support::trim(file_id);
  const music::TrackRow* track = nullptr;
  for (const auto& row : *tracks) {
    if (row.file_id == id) {
      track = &row;
      break;
    }
  }
  std::optional<MusicLyricSong> stored;
  if (track != nullptr) stored = music::usable_stored_lyric(*track);
  if (!force && stored) return stored;

  std::string query_title(support::trim(title));
  if (query_title.empty() && track != nullptr) query_title = track->title.value_or("");
  std::string query_artist(support::trim(artist));
  if (query_artist.empty() && track != nullptr) query_artist = track->artist.value_or("");
  std::optional<std::uint64_t> query_duration = duration_ms;
  if (!query_duration && track != nullptr) query_duration = track->duration_ms;

  const std::string album = track != nullptr ? track->album.value_or("") : std::string();
  auto found = music::merge_lyric_results(
      fetch_best_lyric(services, query_duration, query_title, query_artist, album), stored);
  if (!found) return found.error();
  if (!*found) return std::optional<MusicLyricSong>();
  if (id.empty()) return found;
  auto applied = music::apply_music_lyric(id, **found);
  if (!applied) return applied.error();
  return std::optional<MusicLyricSong>(std::move(*applied));
}

}  // namespace zoz::music_providers
