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
