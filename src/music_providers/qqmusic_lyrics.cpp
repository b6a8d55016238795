// QQ Music's lyrics: a song search, then a lyric request for every song of
// the first eight that fits the query. Both replies wrap their JSON in
// other text.
#include "music_providers/lyric_services.h"
#include "music_providers/reply_readers.h"

namespace zoz::music_providers {
namespace {

// The base has no trailing "/", so `path` must begin with one. The referer is built from the web
// player's address, not from the API's, and gets its "/" here.
support::HttpRequest qq_request(const MusicServices& services, const char* path,
                                const support::QueryPairs& query) {
  return support::HttpRequest::get(services.qqmusic + path, query)
      .with_header("referer", services.qqmusic_web + "/");
}

// A failed request and a reply without a JSON object look the same to the caller: nothing. The
// HTTP status isn't examined, so an error page is dropped only because no JSON can be read from
// it.
std::optional<Json> embedded_reply(const support::HttpClient& client,
                                   const MusicServices& services, support::HttpRequest request) {
  auto text = fetch_reply_text(client, services, std::move(request));
  if (!text) return std::nullopt;
  return parse_embedded_json(*text);
}

}  // namespace

// One client serves the search and the lyric requests that follow. With eight songs that all fit,
// nine requests pass the throttle, so at 250 ms spacing the last starts at least 2 s after the
// first. A failure before the loop gives an empty list; one inside it costs only that song.
std::vector<MusicLyricSong> qqmusic_lyric_search(const MusicServices& services,
                                                 Duration duration_ms, std::string_view title,
                                                 std::string_view artist) {
  auto client = build_music_remote_client(services);
  if (!client) return {};
  auto reply = embedded_reply(*client, services,
                              qq_request(services, "/soso/fcgi-bin/client_search_cp",
                                         {{"w", search_text(title, artist)},
                                          {"p", "1"},
                                          {"n", "8"},
                                          {"format", "json"},
                                          {"platform", "yqq.json"}}));
  if (!reply) return {};
  const Json* list = json_at(*reply, {"data", "song", "list"});
  if (list == nullptr || !list->is_array()) return {};
  std::vector<MusicLyricSong> songs;
  // The limit counts positions in the reply, not fitting songs, so a skipped entry still uses up a
  // place.
  for (std::size_t i = 0; i < list->size() && i < kSearchedSongs; ++i) {
    const Json& song = (*list)[i];
    if (!song.is_object()) continue;
    // The answer names its members in one of two ways: "songmid" and
    // "songname", or "mid" with "title" (the name with its version mark,
    // "Song (Live)") and "name".
    auto mid = trimmed_text(song, "songmid");
    if (!mid) mid = trimmed_text(song, "mid");
    // The lyric request is keyed by this value, so a song without it can't be followed up.
    if (!mid) continue;
    auto found_title = trimmed_text(song, "songname");
    if (!found_title) found_title = trimmed_text(song, "title");
    if (!found_title) found_title = trimmed_text(song, "name");
    // Without a title in the reply, the test below compares the query's title with itself, leaving
    // artist and length to decide.
    std::string song_title = found_title.value_or(std::string(title));
    std::string song_artist(artist);
    if (const Json* singers = support::find_member(song, "singer");
        singers != nullptr && singers->is_array() && !singers->empty()) {
      // Only the first singer is read; if it has no usable name, the query's artist stays.
      if (auto name = trimmed_text((*singers)[0], "name")) song_artist = *name;
    }
    Duration length;
    // The reply counts seconds and the query milliseconds: 215 becomes 215000.
    if (auto seconds = unsigned_value(song, "interval")) length = *seconds * 1000;
    // Both tests come before the lyric request, so a song that doesn't fit costs no turn at the
    // throttle.
    if (!song_fits_query(song_title, song_artist, title, artist)) continue;
    if (!lyric_durations_agree(length, duration_ms)) continue;
    auto lyric_reply = embedded_reply(*client, services,
                                      qq_request(services, "/lyric/fcgi-bin/fcg_query_lyric_new.fcg",
                                                 {{"songmid", *mid},
                                                  {"format", "json"},
                                                  {"nobase64", "1"},
                                                  {"platform", "yqq.json"}}));
    if (!lyric_reply) continue;
    auto text = trimmed_text(*lyric_reply, "lyric");
    if (!text) continue;
    // The plain form writes its text with HTML character references
    // ("[00&#58;01&#46;00]", "&#10;" between lines).
    auto lyric = decode_base64_lyric(decode_html_references(*text));
    if (!lyric) continue;
    // A song whose length the reply omits is reported with the query's duration.
    songs.push_back({std::move(song_title), std::move(song_artist), std::move(*lyric),
                     kQqLyricSource, length ? length : duration_ms});
  }
  return songs;
}

}  // namespace zoz::music_providers
