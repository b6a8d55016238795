// Migu's lyrics: a song search; the lyric file's address from the result
// or from the listening-strategy request; then the file itself. Only http
// and https addresses from the replies are fetched.
#include "music/lyric_text.h"
#include "music_providers/lyric_services.h"
#include "music_providers/reply_readers.h"
#include "support/url.h"

namespace zoz::music_providers {
namespace {

// The whole JSON object travels as the text of one query parameter of the search request, not as a
// body.
constexpr const char* kSearchSwitch =
    R"({"song":1,"album":0,"singer":0,"tagSong":1,"mvSong":0,"bestShow":1})";

// The lyric file's address: the song's own, else the strategy's.
std::optional<std::string> lyric_address(const support::HttpClient& client,
                                         const MusicServices& services, const Json& song) {
  // An address in the search result saves a request; the strategy look-up below costs one more
  // turn of the throttle for this song.
  if (auto url = trimmed_text(song, "lyricUrl")) return url;
  auto content_id = json_text_field(song, "contentId");
  auto copyright_id = json_text_field(song, "copyrightId");
  // The strategy request names the song by both ids, so a song lacking either has no address and
  // the search moves on to the next one.
  if (!content_id || !copyright_id) return std::nullopt;
  auto strategy = fetch_reply_json(
      client, services,
      support::HttpRequest::get(services.migu_app + "/MIGUM3.0/strategy/pc/listen/v1.0",
                                {{"scene", ""},
                                 {"netType", "01"},
                                 {"resourceType", "2"},
                                 {"copyrightId", *copyright_id},
                                 {"contentId", *content_id},
                                 {"toneFlag", "PQ"}}));
  if (!strategy) return std::nullopt;
  // This address is handed back as it came, neither trimmed nor checked for its scheme; the caller
  // tests it before fetching.
  const Json* url = json_at(*strategy, {"data", "lrcUrl"});
  if (url == nullptr || !url->is_string()) return std::nullopt;
  return url->get<std::string>();
}

}  // namespace

// Makes one search, then up to two requests for each fitting song (strategy and lyric file) until
// one yields a lyric. With eight songs that is at most 1 + 8 * 2 = 17 requests, all spaced by the
// throttle, which is why the cheap checks come first.
std::vector<MusicLyricSong> migu_lyric_search(const MusicServices& services,
                                              Duration duration_ms, std::string_view title,
                                              std::string_view artist) {
  auto client = build_music_remote_client(services);
  if (!client) return {};
  const std::string home = services.migu_web + "/";
  auto reply = fetch_reply_json(*client, services,
                          support::HttpRequest::get(services.migu + "/v1.0/content/search_all.do",
                                                    {{"text", search_text(title, artist)},
                                                     {"pageNo", "1"},
                                                     {"pageSize", "8"},
                                                     {"isCopyright", "1"},
                                                     {"sort", "1"},
                                                     {"searchSwitch", kSearchSwitch}})
                              .with_header("referer", home)
                              .with_header("user-agent", kBrowserUserAgent));
  if (!reply) return {};
  const Json* list = json_at(*reply, {"songResultData", "result"});
  if (list == nullptr || !list->is_array()) return {};
  // The request asks for eight songs, but the bound also holds when a reply carries more.
  for (std::size_t i = 0; i < list->size() && i < kSearchedSongs; ++i) {
    const Json& song = (*list)[i];
    if (!song.is_object()) continue;
    // A record with neither name takes the query's title, and one without singers the query's
    // artist, so a missing field leaves that part of the fit check comparing the query with
    // itself.
    std::string song_title = trimmed_text(song, "name")
                                 .value_or(trimmed_text(song, "songName").value_or(std::string(title)));
    std::string song_artist =
        join_artist_names(song, {"singers", "singerList"}).value_or(std::string(artist));
    // Must stay ahead of lyric_address, which may send a request; songs that don't fit then cost
    // nothing.
    if (!song_fits_query(song_title, song_artist, title, artist)) continue;
    auto address = lyric_address(*client, services, song);
    // A file: or other address of a reply is never fetched.
    if (!address || !support::is_http_url(*address)) continue;
    // A failed download, like a file without usable text below, only drops this song; the loop
    // goes on to the next.
    auto text = fetch_reply_text(*client, services,
                                 support::HttpRequest::get(*address)
                                     .with_header("referer", home)
                                     .with_header("user-agent", kBrowserUserAgent));
    if (!text) continue;
    if (auto lyric = music::normalize_lyric_text(*text)) {
      // No length is read from Migu's record, so the lyric carries the query's duration, which may
      // be empty.
      return {{std::move(song_title), std::move(song_artist), std::move(*lyric), kMiguSource,
               duration_ms}};
    }
  }
  return {};
}

}  // namespace zoz::music_providers
