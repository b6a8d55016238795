// Kuwo's lyrics: a keyword search on its web site, then the song
// information of its mobile site, whose line list becomes LRC text.
#include <cmath>
#include <cstdio>

#include "music/lyric_text.h"
#include "music_providers/lyric_services.h"
#include "music_providers/reply_readers.h"

namespace zoz::music_providers {
namespace {

// The first of three members that holds an id wins. The prefix is cut in a loop, so "MUSIC_123"
// and "MUSIC_MUSIC_123" both give "123", the form the song information request takes as musicId.
std::optional<std::string> song_id(const Json& song) {
  auto id = trimmed_text(song, "MUSICRID");
  if (!id) id = trimmed_text(song, "musicrid");
  if (!id) id = json_text_field(song, "rid");
  if (!id) return std::nullopt;
  std::string_view rest = *id;
  while (rest.rfind("MUSIC_", 0) == 0) rest.remove_prefix(6);
  return std::string(rest);
}

}  // namespace

// Gives no line when the text or a finite, non-negative time is missing, so that the caller can
// skip the element. A time of 75.5 becomes 7550 hundredths, which is 1 minute and a rest of 1550,
// thus [01:15.50].
std::optional<std::string> kuwo_lrc_line(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  auto text = trimmed_text(element, "lineLyric");
  if (!text) return std::nullopt;
  const Json* time = support::find_member(element, "time");
  if (time == nullptr) return std::nullopt;
  auto t = support::json_value_to_double(*time);
  if (!t || !std::isfinite(*t) || *t < 0) return std::nullopt;
  // Rounded to hundredths first, then split: 119.996 s is [02:00.00],
  // never [01:60.00].
  const double hundredths = std::round(*t * 100.0);
  // A finite time can still become infinite when multiplied by 100. The bound catches that and
  // keeps the value within unsigned long long; converting a double beyond its range would be
  // undefined.
  if (!(hundredths < 1e18)) return std::nullopt;
  const auto total = static_cast<unsigned long long>(hundredths);
  const unsigned long long minutes = total / 6000;
  const unsigned long long rest = total % 6000;
  // Below the bound the minutes have at most 15 digits, so the whole tag fits.
  char tag[64];
  std::snprintf(tag, sizeof tag, "[%02llu:%02llu.%02llu]", minutes, rest / 100, rest % 100);
  return std::string(tag) + *text;
}

// Unusable elements are dropped and the others keep the list's order. The `first` flag puts line
// breaks only between kept lines, so a dropped opening element leaves no blank line.
// normalize_lyric_text has the last word and can still give no lyric.
std::optional<std::string> kuwo_lrclist_to_lrc(const Json& list) {
  if (!list.is_array()) return std::nullopt;
  std::string joined;
  bool first = true;
  for (const Json& element : list) {
    auto line = kuwo_lrc_line(element);
    if (!line) continue;
    if (!first) joined += '\n';
    joined += *line;
    first = false;
  }
  return music::normalize_lyric_text(joined);
}

// Gives at most one song: the first in the service's order that passes both tests and has a usable
// lyric. A failure before the loop ends the search with an empty result; a failure for one song
// only moves on to the next.
std::vector<MusicLyricSong> kuwo_lyric_search(const MusicServices& services,
                                              Duration duration_ms, std::string_view title,
                                              std::string_view artist) {
  auto client = build_music_remote_client(services);
  if (!client) return {};
  auto reply = fetch_reply_json(
      *client, services,
      support::HttpRequest::get(services.kuwo + "/search/searchMusicBykeyWord",
                                {{"vipver", "1"},
                                 {"client", "kt"},
                                 {"ft", "music"},
                                 {"cluster", "0"},
                                 {"strategy", "2012"},
                                 {"encoding", "utf8"},
                                 {"rformat", "json"},
                                 {"mobi", "1"},
                                 {"issubtitle", "1"},
                                 {"show_copyright_off", "1"},
                                 {"pn", "0"},
                                 {"rn", "8"},
                                 {"all", search_text(title, artist)}})
          .with_header("user-agent", kBrowserUserAgent));
  if (!reply) return {};
  const Json* list = support::find_member(*reply, "abslist");
  if (list == nullptr || !list->is_array()) return {};
  for (std::size_t i = 0; i < list->size() && i < kSearchedSongs; ++i) {
    const Json& song = (*list)[i];
    if (!song.is_object()) continue;
    auto id = song_id(song);
    if (!id) continue;
    std::string song_title = trimmed_text(song, "SONGNAME")
                                 .value_or(trimmed_text(song, "name").value_or(std::string(title)));
    std::string song_artist =
        trimmed_text(song, "ARTIST").value_or(trimmed_text(song, "artist").value_or(std::string(artist)));
    Duration length;
    // The presence of "DURATION" decides, so an unreadable one leaves the length unknown and
    // "duration" is not tried. Seconds become milliseconds below: 215 gives 215000.
    std::optional<std::uint64_t> seconds = support::find_member(song, "DURATION") != nullptr
                                               ? unsigned_value(song, "DURATION")
                                               : unsigned_value(song, "duration");
    if (seconds) length = *seconds * 1000;
    // Both tests come before the song's own request, so an unfit song costs none.
    if (!song_fits_query(song_title, song_artist, title, artist)) continue;
    if (!lyric_durations_agree(length, duration_ms)) continue;
    auto info = fetch_reply_json(
        *client, services,
        support::HttpRequest::get(services.kuwo_mobile + "/newh5/singles/songinfoandlrc",
                                  {{"musicId", *id}})
            .with_header("referer", with_path_segment(services.kuwo_mobile + "/yinyue/", *id))
            .with_header("accept", "application/json, text/plain, */*")
            .with_header("user-agent", kBrowserUserAgent));
    if (!info) continue;
    const Json* lines = json_at(*info, {"data", "lrclist"});
    // Only presence is checked here; kuwo_lrclist_to_lrc refuses anything but an array.
    if (lines == nullptr) continue;
    if (auto lyric = kuwo_lrclist_to_lrc(*lines)) {
      return {{std::move(song_title), std::move(song_artist), std::move(*lyric), kKuwoSource,
               length ? length : duration_ms}};
    }
  }
  return {};
}

}  // namespace zoz::music_providers
