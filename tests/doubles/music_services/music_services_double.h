// A loopback double of the public music services the lyric and artwork
// searches ask, each under a path prefix of its own on one 127.0.0.1 port:
//
//   /lrclib             LRCLIB's API and home page
//   /qqmusic            QQ Music's web API; /qqmusic-web its web player;
//                       /qqmusic-image its image server
//   /kuwo               Kuwo's search site; /kuwo-mobile its mobile site
//   /migu               Migu's content API; /migu-app its app API;
//                       /migu-web its web player
//   /kugou-search       Kugou's song search; /kugou-lyrics its lyric service
//   /netease            NetEase Cloud Music's web site; /netease-interface
//                       its interface host
//   /itunes             the iTunes Search API
//   /deezer             the Deezer API
//   /images/            a plain image host
//
// Every route answers a 404 HTML page until a test gives it replies: a
// standing answer (`set_answer`), answers for the next requests
// (`push_answer`), or a handler of its own (`route`). Bodies go out whole,
// chunked, slowly, after a delay or without end. Every request is recorded
// with its arrival time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "doubles/common/double_script.h"

namespace zoz::doubles::music_services {

using DoubleJson = nlohmann::json;

// A request as the double recorded it: method, route ("/lrclib/api/get":
// service prefix and path), raw query, headers in arrival order, body and
// arrival, with its parameters decoded in order.
struct RecordedRequest : zoz::doubles::RequestRecord {
  // Query parameters in order, decoded; for a form body, its fields.
  std::vector<std::pair<std::string, std::string>> params;
  std::vector<std::pair<std::string, std::string>> form;

  std::string param(const std::string& name) const;  // "" when absent
  std::string field(const std::string& name) const;  // form field, "" when absent
  std::vector<std::string> param_names() const;
  std::vector<std::string> field_names() const;
};

struct Answer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // before the answer
  bool chunked = false;                // no Content-Length
  std::size_t chunk_bytes = 16 * 1024;
  std::chrono::milliseconds chunk_delay{0};
  bool endless = false;  // repeats the body until the client goes (chunked)

  static Answer json(const DoubleJson& value, int status = 200);
  // The text as it is, with the content type.
  static Answer text(std::string body, std::string content_type = "text/plain; charset=utf-8",
                     int status = 200);
  // An HTML error page with the status.
  static Answer html_error(int status);
};

// Replies in the shapes the public services really send (their member
// names, nesting and types, and the members the player does not read),
// for the tests to script.
namespace replies {

// A song of Kugou's song search.
struct KugouSong {
  std::string hash;
  std::string name;    // may carry highlight markup ("<em>Song</em>")
  std::string singer;  // likewise
  std::optional<int> seconds;
  std::string album = "Album";
};
// song_search_v2: {"status":1,"error_code":0,"data":{..."lists":[...]}}.
DoubleJson kugou_song_search(const std::vector<KugouSong>& songs);
// The lyric search: {"status":200,..."candidates":[{"id":"<id>" (a
// string), "accesskey", "duration" (ms), ...}], "ugccandidates":[] ...}.
DoubleJson kugou_lyric_candidates(const std::string& id, const std::string& accesskey,
                                  std::uint64_t duration_ms);

// A song of QQ Music's song search as the newer form names its members:
// "mid", "name", "title" (the name with its version mark), "interval",
// "singer" [{id, mid, name}], "album" {id, mid, name}.
struct QqSong {
  std::string mid;
  std::string name;
  std::string title;  // "" gives the name
  std::string singer;
  int seconds = 0;
  std::string album_mid = "000AlbumMid";
  std::string album = "Album";
};
// {"code":0,"data":{"keyword","song":{"curnum","curpage","totalnum","list":[...]}}}
DoubleJson qq_song_search(const std::string& keyword, const std::vector<QqSong>& songs);
// The lyric reply wrapped as the service wraps it: MusicJsonCallback({...}),
// with the lyric text as given (the caller writes its references or base64).
std::string qq_lyric_reply(const std::string& lyric);

// A Kuwo song information reply: {"data":{"lrclist":[{"lineLyric","time"
// as a text of seconds}], "simpl", "songinfo"}, "msg":"成功", "status":200 ...}.
DoubleJson kuwo_song_info(const std::vector<std::pair<std::string, std::string>>& lines,
                          const std::string& id, const std::string& name,
                          const std::string& artist, int seconds);

// An LRCLIB record with every member the service sends.
DoubleJson lrclib_record(std::int64_t id, const std::string& track, const std::string& artist,
                         const std::string& album, const DoubleJson& seconds,
                         const DoubleJson& synced,
                         const DoubleJson& plain = nullptr);
// The 404 of /api/get and the 400 of a request it cannot take.
DoubleJson lrclib_not_found();
DoubleJson lrclib_bad_request(const std::string& message);

// A Deezer artist of /search/artist. An artist without a picture keeps an
// empty image hash in every picture address ("…/images/artist//1000x1000-…").
DoubleJson deezer_artist(const std::string& image_base, std::int64_t id, const std::string& name,
                         const std::string& image_hash);
// A Deezer album of /search/album, with its artist (the same placeholder
// rule for an empty cover hash).
DoubleJson deezer_album(const std::string& image_base, std::int64_t id, const std::string& title,
                        const std::string& cover_hash, const DoubleJson& artist);
// {"data":[...],"total":n} (and "next" when there are more).
DoubleJson deezer_list(const DoubleJson& data, std::size_t total);

// An iTunes result with the artwork addresses of its three sizes, each
// naming its size (`size_pattern` holds "{}" for "30x30", "60x60",
// "100x100": "…/source.{}-75.jpg", or "…/{}bb.jpg").
DoubleJson itunes_album(const std::string& collection, const std::string& artist,
                        const std::string& size_pattern);

}  // namespace replies

class MusicServicesDouble {
 public:
  MusicServicesDouble();
  ~MusicServicesDouble();
  MusicServicesDouble(const MusicServicesDouble&) = delete;
  MusicServicesDouble& operator=(const MusicServicesDouble&) = delete;

  void start();
  void stop();

  std::string base_url() const;  // http://127.0.0.1:PORT
  // The base of one service prefix, for example base("/lrclib").
  std::string base(const std::string& prefix) const;
  // Every ZOZIVEDED_*_BASE variable of the music services, pointing here.
  std::vector<std::pair<std::string, std::string>> environment() const;

  // Every later request of the route gets this answer.
  void set_answer(const std::string& route, Answer answer);
  // The next `times` requests of the route get this answer (before a
  // standing one).
  void push_answer(const std::string& route, Answer answer, int times = 1);
  // The route's answers come from the handler (after scripted ones).
  void route(const std::string& method, const std::string& route,
             std::function<Answer(const RecordedRequest&)> handler);
  // Serves bytes on the image host; returns the address.
  std::string host_image(const std::string& name, std::string bytes,
                         std::string content_type = "image/png");
  // Forgets requests, answers, handlers and images.
  void reset();

  std::vector<RecordedRequest> requests();
  std::vector<RecordedRequest> requests_to(const std::string& route);
  std::size_t count(const std::string& route);
  // The routes of every request, in arrival order.
  std::vector<std::string> routes();

  // Routes of the services.
  static constexpr const char* kLrclibGet = "/lrclib/api/get";
  static constexpr const char* kLrclibSearch = "/lrclib/api/search";
  static constexpr const char* kQqSearch = "/qqmusic/soso/fcgi-bin/client_search_cp";
  static constexpr const char* kQqLyric = "/qqmusic/lyric/fcgi-bin/fcg_query_lyric_new.fcg";
  static constexpr const char* kKuwoSearch = "/kuwo/search/searchMusicBykeyWord";
  static constexpr const char* kKuwoSong = "/kuwo-mobile/newh5/singles/songinfoandlrc";
  static constexpr const char* kMiguSearch = "/migu/v1.0/content/search_all.do";
  static constexpr const char* kMiguStrategy = "/migu-app/MIGUM3.0/strategy/pc/listen/v1.0";
  static constexpr const char* kKugouSearch = "/kugou-search/song_search_v2";
  static constexpr const char* kKugouLyricSearch = "/kugou-lyrics/search";
  static constexpr const char* kKugouDownload = "/kugou-lyrics/download";
  static constexpr const char* kNeteaseSearch = "/netease/api/cloudsearch/pc";
  static constexpr const char* kNeteaseLyric = "/netease-interface/api/song/lyric";
  static constexpr const char* kItunesSearch = "/itunes/search";
  static constexpr const char* kDeezerAlbums = "/deezer/search/album";
  static constexpr const char* kDeezerArtists = "/deezer/search/artist";

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zoz::doubles::music_services
