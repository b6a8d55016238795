// LRCLIB: a public lyric database with a JSON API. The exact look-up comes
// first (with the length and the album when they are known, and only with
// an artist); its search only when that gives nothing. The search answers
// up to twenty records in an order of its own, and a track named only by
// its title finds its own among other singers' songs of that title
// anywhere in them: every record is read and ranked.
#include <algorithm>
#include <cmath>
#include <limits>

#include "music/lyric_text.h"
#include "music_providers/lyric_services.h"
#include "music_providers/reply_readers.h"
#include "support/text.h"

namespace zoz::music_providers {
namespace {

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
  auto seconds = support::json_value_to_double(*duration);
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
  return lrclib_album_lookup(services, duration_ms, title, artist, {});
}

std::vector<MusicLyricSong> lrclib_album_lookup(const MusicServices& services, Duration duration_ms,
                                                std::string_view title, std::string_view artist,
                                                std::string_view album) {
  auto client = build_music_remote_client(services);
  if (!client) return {};
  // The exact look-up picks its record by the names, the album and the
  // length (seconds); it refuses a blank artist (400), so none is sent.
  if (!support::trim(artist).empty()) {
    support::QueryPairs query = {{"artist_name", std::string(artist)},
                                 {"track_name", std::string(title)}};
    if (!support::trim(album).empty()) query.emplace_back("album_name", std::string(album));
    if (duration_ms && *duration_ms > 0) {
      query.emplace_back("duration", std::to_string((*duration_ms + 500) / 1000));
    }
    auto exact =
        send_provider_request(*client, services, lrclib_request(services, "/api/get", query));
    if (auto record = success_json(exact)) {
      if (auto song = lrclib_record_to_song(*record, title, artist, duration_ms)) {
        return {std::move(*song)};
      }
    }
  }
  auto found = send_provider_request(
      *client, services,
      lrclib_request(services, "/api/search", {{"q", search_text(artist, title)}}));
  auto list = success_json(found);
  if (!list || !list->is_array()) return {};
  std::vector<MusicLyricSong> songs;
  std::vector<Duration> own_lengths;
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (auto song = lrclib_record_to_song((*list)[i], title, artist, duration_ms)) {
      songs.push_back(std::move(*song));
      own_lengths.push_back(record_length((*list)[i]));
    }
  }
  // The search answers records of any length (and of other singers when
  // the artist is blank): the closest length first, those whose length is
  // unknown after them, the service's order among equals.
  if (duration_ms && *duration_ms > 0) {
    std::vector<Duration> distance;
    for (const Duration& length : own_lengths) {
      if (!length) {
        distance.emplace_back();
      } else {
        distance.emplace_back(*length > *duration_ms ? *length - *duration_ms
                                                     : *duration_ms - *length);
      }
    }
    std::vector<std::size_t> order(songs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&distance](std::size_t a, std::size_t b) {
      if (!distance[b]) return distance[a].has_value();
      return distance[a] && *distance[a] < *distance[b];
    });
    std::vector<MusicLyricSong> sorted;
    for (std::size_t i : order) sorted.push_back(std::move(songs[i]));
    return sorted;
  }
  return songs;
}

}  // namespace zoz::music_providers
