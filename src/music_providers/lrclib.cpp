// LRCLIB: a public lyric database with a JSON API. The exact look-up comes
// first; its search only when that gives nothing.
#include <cmath>
#include <limits>

#include "music/lyric_text.h"
#include "music_providers/lyric_services.h"
#include "music_providers/reply_readers.h"

namespace zoz::music_providers {
namespace {

constexpr std::size_t kSearchRecords = 5;

support::HttpRequest lrclib_request(const MusicServices& services, const char* path,
                                    const support::QueryPairs& query) {
  return support::HttpRequest::get(services.lrclib + path, query)
      .with_header("accept", "application/json")
      .with_header("referer", services.lrclib + "/");
}

// The parsed body of a 2xx answer.
std::optional<Json> success_json(const support::HttpResult& answer) {
  if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
  auto text = reply_text(answer);
  if (!text) return std::nullopt;
  return parse_reply_json(*text);
}

// The record's length in milliseconds, when it gives a usable one.
Duration record_length(const Json& record) {
  const Json* duration = support::find_member(record, "duration");
  if (duration == nullptr) return std::nullopt;
  auto seconds = float_value(*duration);
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return std::nullopt;
  double ms = std::round(*seconds * 1000.0);
  if (ms >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(ms);
}

}  // namespace

std::optional<MusicLyricSong> lrclib_record_to_song(const Json& record, std::string_view title,
                                                    std::string_view artist,
                                                    Duration duration_ms) {
  if (!record.is_object()) return std::nullopt;
  std::optional<std::string> lyric;
  if (const Json* synced = support::find_member(record, "syncedLyrics");
      synced != nullptr && synced->is_string()) {
    lyric = music::normalize_lyric_text(synced->get_ref<const std::string&>());
  }
  if (!lyric) {
    const Json* plain = support::find_member(record, "plainLyrics");
    if (plain == nullptr || !plain->is_string()) return std::nullopt;
    lyric = music::normalize_lyric_text(plain->get_ref<const std::string&>());
    if (!lyric) return std::nullopt;
  }
  Duration length = record_length(record);
  if (length && !lyric_durations_agree(length, duration_ms)) return std::nullopt;
  MusicLyricSong song;
  song.title = trimmed_text(record, "trackName").value_or(std::string(title));
  song.artist = trimmed_text(record, "artistName").value_or(std::string(artist));
  song.lyric = std::move(*lyric);
  song.source = kLrclibSource;
  song.duration_ms = length ? length : duration_ms;
  return song;
}

std::vector<MusicLyricSong> lrclib_lookup(const MusicServices& services, Duration duration_ms,
                                          std::string_view title, std::string_view artist) {
  auto client = build_music_remote_client(services);
  if (!client) return {};
  auto exact = send_provider_request(
      *client, services,
      lrclib_request(services, "/api/get",
                     {{"artist_name", std::string(artist)}, {"track_name", std::string(title)}}));
  if (auto record = success_json(exact)) {
    if (auto song = lrclib_record_to_song(*record, title, artist, duration_ms)) {
      return {std::move(*song)};
    }
  }
  auto found = send_provider_request(
      *client, services,
      lrclib_request(services, "/api/search", {{"q", search_text(artist, title)}}));
  auto list = success_json(found);
  if (!list || !list->is_array()) return {};
  std::vector<MusicLyricSong> songs;
  for (std::size_t i = 0; i < list->size() && i < kSearchRecords; ++i) {
    if (auto song = lrclib_record_to_song((*list)[i], title, artist, duration_ms)) {
      songs.push_back(std::move(*song));
    }
  }
  return songs;
}

}  // namespace zoz::music_providers
