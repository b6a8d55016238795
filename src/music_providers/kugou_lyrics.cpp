// Kugou's lyrics: a song search with file hashes and lengths; per fitting
// song a lyric search by hash and length, and the download of its first
// candidate, whose content is base64. The search marks the words it
// matched in the names ("<em>…</em>"); the markup is no part of a name.
#include "music_providers/lyric_services.h"
#include "music_providers/reply_readers.h"
#include "support/text.h"

namespace zoz::music_providers {
namespace {

// The songs of the search: the answer lists them at "data.lists"; an older
// form has "data.info".
const Json* song_list(const Json& reply) {
  for (std::string_view key : {"lists", "info"}) {
    const Json* list = json_at(reply, {"data", key});
    if (list != nullptr && list->is_array()) return list;
  }
  return nullptr;
}

// A name of the search without the service's highlight markup
// ("<em>Song</em>"), trimmed; none when nothing is left.
std::optional<std::string> plain_name(const Json& song, std::string_view member) {
  auto name = trimmed_text(song, member);
  if (!name) return std::nullopt;
  std::string plain(support::trim(strip_markup(*name)));
  if (plain.empty()) return std::nullopt;
  return plain;
}

}  // namespace

std::vector<MusicLyricSong> kugou_lyric_search(const MusicServices& services,
                                               Duration duration_ms, std::string_view title,
                                               std::string_view artist) {
  auto client = build_music_remote_client(services);
  if (!client) return {};
  const std::string keyword = search_text(title, artist);
  auto reply = fetch_reply_json(*client, services,
                          support::HttpRequest::get(services.kugou_search + "/song_search_v2",
                                                    {{"keyword", keyword},
                                                     {"page", "1"},
                                                     {"pagesize", "8"}}));
  if (!reply) return {};
  const Json* list = song_list(*reply);
  if (list == nullptr) return {};
  std::vector<MusicLyricSong> songs;
  for (std::size_t i = 0; i < list->size() && i < kSearchedSongs; ++i) {
    const Json& song = (*list)[i];
    auto hash = trimmed_text(song, "FileHash");
    if (!hash) continue;
    Duration length;
    if (auto seconds = unsigned_value(song, "Duration")) length = *seconds * 1000;
    // The length first: a song of the wrong length is not compared further.
    if (!lyric_durations_agree(length, duration_ms)) continue;
    std::string song_title = plain_name(song, "SongName").value_or(std::string(title));
    std::string song_artist = plain_name(song, "SingerName").value_or(std::string(artist));
    if (!song_fits_query(song_title, song_artist, title, artist)) continue;
    auto found = fetch_reply_json(*client, services,
                            support::HttpRequest::get(services.kugou_lyrics + "/search",
                                                      {{"ver", "1"},
                                                       {"man", "yes"},
                                                       {"client", "pc"},
                                                       {"keyword", keyword},
                                                       {"duration", std::to_string(length.value_or(0))},
                                                       {"hash", *hash}}));
    if (!found) continue;
    const Json* candidate = json_at(*found, {"candidates", "0"});
    if (candidate == nullptr || !candidate->is_object()) continue;
    auto id = unsigned_value(*candidate, "id");
    auto key = trimmed_text(*candidate, "accesskey");
    if (!id || !key) continue;
    auto download = fetch_reply_json(*client, services,
                               support::HttpRequest::get(services.kugou_lyrics + "/download",
                                                         {{"ver", "1"},
                                                          {"client", "pc"},
                                                          {"fmt", "lrc"},
                                                          {"charset", "utf8"},
                                                          {"id", std::to_string(*id)},
                                                          {"accesskey", *key}}));
    if (!download) continue;
    auto content = trimmed_text(*download, "content");
    if (!content) continue;
    auto lyric = decode_base64_lyric(*content);
    if (!lyric) continue;
    songs.push_back({std::move(song_title), std::move(song_artist), std::move(*lyric),
                     kKugouSource, length ? length : duration_ms});
  }
  return songs;
}

}  // namespace zoz::music_providers
