// NetEase Cloud Music's lyrics: a song search sent as a form, then the
// lyric of the first fitting song by its id.
#include "music/lyric_text.h"
#include "music_providers/lyric_services.h"
#include "music_providers/reply_readers.h"

namespace zoz::music_providers {
namespace {

// Both requests are built here so that they carry the same headers. The referer comes from
// services.netease even when the url lies under services.netease_interface.
support::HttpRequest netease_form(const MusicServices& services, std::string url,
                                  const support::QueryPairs& fields) {
  return support::HttpRequest::post_form(std::move(url), fields)
      .with_header("referer", services.netease + "/")
      .with_header("user-agent", kBrowserUserAgent);
}

}  // namespace

// Sends one search and then one lyric request for each song that passes the checks, stopping at
// the first usable lyric: at most 1 + 8 = 9 requests.
std::vector<MusicLyricSong> netease_lyric_search(const MusicServices& services,
                                                 Duration duration_ms, std::string_view title,
                                                 std::string_view artist) {
  auto client = build_music_remote_client(services);
  if (!client) return {};
  auto reply = fetch_reply_json(*client, services,
                          netease_form(services, services.netease + "/api/cloudsearch/pc",
                                       {{"s", search_text(title, artist)},
                                        {"type", "1"},
                                        {"limit", "8"},
                                        {"offset", "0"}}));
  if (!reply) return {};
  const Json* list = json_at(*reply, {"result", "songs"});
  if (list == nullptr || !list->is_array()) return {};
  for (std::size_t i = 0; i < list->size() && i < kSearchedSongs; ++i) {
    const Json& song = (*list)[i];
    // The lyric request knows the song only by this id, so a record without one is skipped before
    // anything else is read.
    auto id = json_text_field(song, "id");
    if (!id) continue;
    std::string song_title = trimmed_text(song, "name").value_or(std::string(title));
    std::string song_artist =
        join_artist_names(song, {"ar", "artists"}).value_or(std::string(artist));
    // The presence of "dt" decides, not its value: when it is there but gives no number,
    // "duration" is not consulted and the length stays unknown.
    Duration length = support::find_member(song, "dt") != nullptr ? unsigned_value(song, "dt")
                                                                  : unsigned_value(song, "duration");
    if (!song_fits_query(song_title, song_artist, title, artist)) continue;
    // Title, artist and length are all checked on the search record, before a lyric request is
    // spent on the song.
    if (!lyric_durations_agree(length, duration_ms)) continue;
    auto lyric_reply = fetch_reply_json(*client, services,
                                  netease_form(services, services.netease_interface + "/api/song/lyric",
                                               {{"id", *id},
                                                {"cp", "false"},
                                                {"tv", "0"},
                                                {"lv", "0"},
                                                {"rv", "0"},
                                                {"kv", "0"},
                                                {"yv", "0"},
                                                {"ytv", "0"},
                                                {"yrv", "0"}}));
    // A failed request or a reply without a lyric string costs this song only; the next fitting
    // one is tried.
    if (!lyric_reply) continue;
    const Json* text = json_at(*lyric_reply, {"lrc", "lyric"});
    if (text == nullptr || !text->is_string()) continue;
    // The string check above is needed, since get_ref throws on a value of another type. The
    // reference points into lyric_reply, which outlives its use here.
    if (auto lyric = music::normalize_lyric_text(text->get_ref<const std::string&>())) {
      // The service's own length wins over the query's: if 215000 ms was accepted for a query of
      // 214000 ms, the lyric carries 215000. The test is for presence, so a length of 0 is kept
      // too.
      return {{std::move(song_title), std::move(song_artist), std::move(*lyric), kNeteaseSource,
               length ? length : duration_ms}};
    }
  }
  return {};
}

}  // namespace zoz::music_providers
