/*
 * Asks four public services for covers and artist pictures and turns their JSON replies into
 * candidates. Each search walks the array at a known path of the reply, skips items that yield no
 * picture address and fills missing names with the searched ones. The pooled results go to
 * `rank_cover_candidates`, which sets the flags left false here. A service that fails or sends an
 * unexpected reply adds nothing, so the others still count; only the two functions that pool and
 * rank return an error, when the client can't be built.
 */
#include "music_providers/cover_services.h"

#include "music_providers/reply_readers.h"

namespace zoz::music_providers {
namespace {

// The trimmed text of a member, or the fallback.
std::string text_or(const Json& value, std::string_view name, std::string_view fallback) {
  return trimmed_text(value, name).value_or(std::string(fallback));
}

// `from` must not be empty, as an empty text is found at each position and the loop would not end.
// The search resumes behind the inserted text, so a replacement that contains `from` isn't
// replaced again.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// The large rendition of an iTunes artwork address, which names its size:
// "…/100x100bb.jpg" asks for 1000 x 1000; the older form ("…/name.100x100-75.jpg")
// serves 600 x 600 at most. An address naming no size stays.
std::string large_itunes_artwork(const std::string& address) {
  if (address.find("100x100bb") != std::string::npos) {
    return replace_all(address, "100x100bb", "1000x1000bb");
  }
  const std::size_t name = address.rfind('/');
  const std::size_t size = address.rfind("100x100");
  // A size that stands before the last slash belongs to a folder and not to the file name, so the
  // address stays. Otherwise "a/name.100x100-75.jpg" becomes "a/name.600x600-75.jpg".
  if (size == std::string::npos || (name != std::string::npos && size < name)) return address;
  std::string large = address;
  large.replace(size, 7, "600x600");
  return large;
}

// The one address serves as both full picture and thumbnail. Both flags start false and get their
// values in the ranking.
MusicCoverCandidate candidate(std::string title, std::string artist, const char* source,
                              std::string url) {
  MusicCoverCandidate out{std::move(title), std::move(artist), source, url, url, false, false};
  return out;
}

// The first of the two members that holds a picture: an address that is
// not Deezer's placeholder.
std::optional<std::string> picture_of(const Json& item, std::string_view first,
                                      std::string_view second) {
  // The order of the arguments is the order of preference: a placeholder in the first member
  // doesn't end the search, and the second still gets its chance.
  for (std::string_view member : {first, second}) {
    auto url = trimmed_text(item, member);
    if (url && !is_placeholder_picture(*url)) return url;
  }
  return std::nullopt;
}

// The array at the path of the reply, or null.
const Json* reply_array(const std::optional<Json>& reply,
                        std::initializer_list<std::string_view> path) {
  if (!reply) return nullptr;
  const Json* list = json_at(*reply, path);
  // A value of another type counts as absent, so callers need one null check before the loop. They
  // keep the reply in a variable of their own while they walk the list, because they get a pointer
  // and not a copy.
  return list != nullptr && list->is_array() ? list : nullptr;
}

// `type` decides what the reply lists: with "1" the callers here read `result.songs`, with "100"
// `result.artists`.
support::HttpRequest netease_search(const MusicServices& services, std::string_view query,
                                    const char* type) {
  return support::HttpRequest::post_form(services.netease + "/api/cloudsearch/pc",
                                         {{"s", std::string(query)},
                                          {"type", type},
                                          {"limit", "8"},
                                          {"offset", "0"}})
      .with_header("referer", services.netease + "/");
}

void itunes_albums(const support::HttpClient& client, const MusicServices& services,
                   std::string_view query, std::string_view album, std::string_view artist,
                   std::vector<MusicCoverCandidate>& out) {
  auto reply = fetch_reply_json(client, services,
                                support::HttpRequest::get(services.itunes + "/search",
                                                          {{"term", std::string(query)},
                                                           {"media", "music"},
                                                           {"entity", "album"},
                                                           {"limit", "8"}}));
  const Json* results = reply_array(reply, {"results"});
  if (results == nullptr) return;
  for (const Json& item : *results) {
    auto art = trimmed_text(item, "artworkUrl100");
    if (!art) continue;
    // An item without a name takes the searched one, which then counts as agreeing when the
    // ranking compares that field.
    out.push_back(candidate(text_or(item, "collectionName", album),
                            text_or(item, "artistName", artist), kItunesSource,
                            large_itunes_artwork(*art)));
  }
}

void deezer_albums(const support::HttpClient& client, const MusicServices& services,
                   std::string_view query, std::string_view album, std::string_view artist,
                   std::vector<MusicCoverCandidate>& out) {
  auto reply = fetch_reply_json(client, services,
                                support::HttpRequest::get(services.deezer + "/search/album",
                                                          {{"q", std::string(query)}, {"limit", "8"}}));
  const Json* data = reply_array(reply, {"data"});
  if (data == nullptr) return;
  for (const Json& item : *data) {
    auto url = picture_of(item, "cover_xl", "cover_big");
    if (!url) continue;
    // Deezer nests the artist in an object of its own; if that or its name is missing, the
    // searched artist stands in.
    std::string found_artist(artist);
    if (const Json* by = support::find_member(item, "artist")) {
      found_artist = text_or(*by, "name", artist);
    }
    out.push_back(candidate(text_or(item, "title", album), std::move(found_artist), kDeezerSource,
                            std::move(*url)));
  }
}

}  // namespace

bool is_placeholder_picture(std::string_view address) {
  // "…/images/<kind>//<size>.jpg": the image's hash is empty.
  const std::size_t images = address.find("/images/");
  if (images == std::string_view::npos) return false;
  // The 8 is the length of "/images/", so the kind starts there. "/images/cover//500.jpg" has a
  // second slash right after the one that ends the kind and is a placeholder;
  // "/images/cover/ab12/500.jpg" has "a" there and isn't.
  const std::size_t kind_end = address.find('/', images + 8);
  return kind_end != std::string_view::npos && kind_end > images + 8 &&
         kind_end + 1 < address.size() && address[kind_end + 1] == '/';
}

// `album_mode` only chooses which title a candidate carries, the album's or the song's; the
// request is the same either way. A failure gives an empty list, so a caller pooling several
// searches just goes on.
std::vector<MusicCoverCandidate> qqmusic_cover_search(const MusicServices& services,
                                                      std::string_view query,
                                                      std::string_view name,
                                                      std::string_view artist, bool album_mode) {
  auto client = build_music_remote_client(services);
  if (!client) return {};
  auto text = fetch_reply_text(*client, services,
                               support::HttpRequest::get(services.qqmusic + "/soso/fcgi-bin/client_search_cp",
                                                         {{"w", std::string(query)},
                                                          {"p", "1"},
                                                          {"n", "8"},
                                                          {"format", "json"},
                                                          {"platform", "yqq.json"}})
                                   .with_header("referer", services.qqmusic_web + "/"));
  std::optional<Json> reply;
  if (text) reply = parse_embedded_json(*text);
  const Json* list = reply_array(reply, {"data", "song", "list"});
  if (list == nullptr) return {};
  std::vector<MusicCoverCandidate> out;
  for (const Json& song : *list) {
    if (!song.is_object()) continue;
    const Json* album = support::find_member(song, "album");
    auto album_id = trimmed_text(song, "albummid");
    if (!album_id && album != nullptr) album_id = trimmed_text(*album, "mid");
    // The picture address is built from the album id, so a song without one can't be offered. Two
    // songs of one album give the same address, which the ranking counts as consensus.
    if (!album_id) continue;
    // The older member names first, then those of the newer form ("album"
    // {"mid", "name"}, the song's "title" and "name").
    auto album_name = trimmed_text(song, "albumname");
    if (!album_name && album != nullptr) album_name = trimmed_text(*album, "title");
    if (!album_name && album != nullptr) album_name = trimmed_text(*album, "name");
    auto song_title = trimmed_text(song, "songname");
    if (!song_title) song_title = trimmed_text(song, "title");
    if (!song_title) song_title = trimmed_text(song, "name");
    std::string found_artist(artist);
    if (const Json* singers = support::find_member(song, "singer");
        singers != nullptr && singers->is_array() && !singers->empty()) {
      found_artist = text_or((*singers)[0], "name", artist);
    }
    // In album mode a song without an album name shows the searched album, not its own title.
    std::string title = album_mode ? album_name.value_or(std::string(name))
                                   : song_title.value_or(std::string(name));
    // The id from the reply is one path segment of the address, whatever
    // it holds.
    std::string url =
        with_path_segment(services.qqmusic_image + "/music/photo_new/T002R800x800M000", *album_id) +
        ".jpg";
    out.push_back(candidate(std::move(title), std::move(found_artist), kQqCoverSource,
                            std::move(url)));
  }
  return out;
}

std::vector<MusicCoverCandidate> netease_cover_search(const MusicServices& services,
                                                      std::string_view query,
                                                      std::string_view name,
                                                      std::string_view artist, bool album_mode) {
  auto client = build_music_remote_client(services);
  if (!client) return {};
  auto reply = fetch_reply_json(*client, services, netease_search(services, query, "1"));
  const Json* songs = reply_array(reply, {"result", "songs"});
  if (songs == nullptr) return {};
  std::vector<MusicCoverCandidate> out;
  for (const Json& song : *songs) {
    if (!song.is_object()) continue;
    const Json* album = support::find_member(song, "al");
    // Both member names are accepted, "al" before "album", and likewise "ar" before "artists"
    // further down.
    if (album == nullptr) album = support::find_member(song, "album");
    if (album == nullptr || !album->is_object() || album->empty()) continue;
    auto url = trimmed_text(*album, "picUrl");
    if (!url) continue;
    auto album_name = trimmed_text(*album, "name");
    auto song_title = trimmed_text(song, "name");
    const Json* artists = support::find_member(song, "ar");
    if (artists == nullptr) artists = support::find_member(song, "artists");
    std::string found_artist(artist);
    if (artists != nullptr && artists->is_array() && !artists->empty()) {
      found_artist = text_or((*artists)[0], "name", artist);
    }
    std::string title = album_mode ? album_name.value_or(std::string(name))
                                   : song_title.value_or(std::string(name));
    out.push_back(candidate(std::move(title), std::move(found_artist), kNeteaseCoverSource,
                            std::move(*url)));
  }
  return out;
}

// The client built here serves iTunes and Deezer; the two other searches build their own. The
// ranking sorts stably, so among candidates of one service with equal flags the order of that
// service's reply remains.
support::CommandResult<std::vector<MusicCoverCandidate>> search_cover_candidates(
    const MusicServices& services, std::string_view album, std::string_view artist) {
  auto client = build_music_remote_client(services);
  if (!client) return client.error();
  const std::string query = search_text(album, artist);
  std::vector<MusicCoverCandidate> pool = qqmusic_cover_search(services, query, album, artist, true);
  for (auto& found : netease_cover_search(services, query, album, artist, true)) {
    pool.push_back(std::move(found));
  }
  itunes_albums(*client, services, query, album, artist, pool);
  deezer_albums(*client, services, query, album, artist, pool);
  return rank_cover_candidates(std::move(pool), album, artist);
}

support::CommandResult<std::vector<MusicCoverCandidate>> search_artist_image_candidates(
    const MusicServices& services, std::string_view name) {
  auto client = build_music_remote_client(services);
  if (!client) return client.error();
  std::vector<MusicCoverCandidate> pool;
  auto netease = fetch_reply_json(*client, services, netease_search(services, name, "100"));
  if (const Json* artists = reply_array(netease, {"result", "artists"})) {
    for (const Json& item : *artists) {
      auto url = trimmed_text(item, "picUrl");
      if (!url) url = trimmed_text(item, "img1v1Url");
      if (!url) continue;
      std::string title = text_or(item, "name", name);
      // Copied before `title` is moved away. With the found name in both fields, both halves of
      // the match test depend on it.
      std::string same = title;
      pool.push_back(candidate(std::move(title), std::move(same), kNeteaseCoverSource,
                               std::move(*url)));
    }
  }
  // Runs whatever the first service returned; if that failed, the pool is simply still empty.
  auto deezer = fetch_reply_json(*client, services,
                                 support::HttpRequest::get(services.deezer + "/search/artist",
                                                           {{"q", std::string(name)}, {"limit", "8"}}));
  if (const Json* data = reply_array(deezer, {"data"})) {
    for (const Json& item : *data) {
      auto url = picture_of(item, "picture_xl", "picture_big");
      if (!url) continue;
      // Here the second field is the searched name, so only the found title decides the match.
      pool.push_back(candidate(text_or(item, "name", name), std::string(name), kDeezerSource,
                               std::move(*url)));
    }
  }
  // The name stands for both title and artist, as `matched` needs both to be non-empty.
  return rank_cover_candidates(std::move(pool), name, name);
}

}  // namespace zoz::music_providers
