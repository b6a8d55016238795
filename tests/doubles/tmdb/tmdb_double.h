// A loopback double of TMDB, written from what the library sends and
// expects: the web API (version 3) under "/3" and the image server under
// "/t/p", on one 127.0.0.1 port.
//
//   GET /3/search/multi         query, include_adult, language
//   GET /3/movie/{id}           append_to_response (credits, release_dates)
//   GET /3/tv/{id}              append_to_response (credits, content_ratings)
//   GET /3/tv/{id}/season/{n}
//   GET /3/configuration        the key test
//   GET /t/p/{size}{path}       the hosted images
//
// It keeps a real catalogue (titles with their details, seasons with their
// episodes, images), checks the credential as TMDB does (a v3 key as the
// query parameter `api_key`, a v4 token as a Bearer header; anything else
// is 401 with a `status_message`), records every request, and is
// scriptable per route: any answer with headers of its own, a delay, a
// stall (the connection is accepted and nothing is sent until
// `release_stalls` or `stop`), or a body that trickles for ever.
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

namespace zoz::doubles::tmdb {

using DoubleJson = nlohmann::json;

// A request as the double recorded it: method, route ("/3/movie/550", the
// path), raw query, headers, body, decoded query parameters and arrival.
using RecordedRequest = zoz::doubles::DecodedRequest;

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  bool stall = false;
  // Headers of the answer's own ("Location" for a redirect).
  std::vector<std::pair<std::string, std::string>> headers = {};
  // In place of `body`: one blank every 100 ms, never ending (until the
  // double stops), fast enough that no stall limit ends it.
  bool trickle = false;
  // The blanks of each piece of a trickle: 1024 make 10 KiB a second, more
  // than any rate floor of the client asks (with a content type the server
  // does not compress, such as application/octet-stream: compressed, the
  // blanks would come as a few bytes).
  std::size_t trickle_bytes = 1;

  static Answer json(const DoubleJson& value, int status = 200);
};

struct ScriptedAnswer {
  Answer answer;
  int times = 1;
};

// A title of the catalogue. `details` is the object the details route
// answers (the double sets `id`); its "credits", "release_dates" and
// "content_ratings" members are sent only when `append_to_response` asks
// for them. The search finds it when every word of the query occurs in its
// title or original title (ASCII case ignored).
struct TmdbTitle {
  std::string kind;  // "movie" or "tv"
  std::int64_t id = 0;
  DoubleJson details = DoubleJson::object();
};

// The scripting and inspection calls (push_answer, route, release_stalls,
// remember_secret, requests, requests_to, count, secrets) are those every
// double has; the secrets are the accepted credentials, every credential
// received and every remembered secret, appended to ZOZ_TMDB_DOUBLE_SECRETS
// when it names a file.
class TmdbDouble : public ScriptedDouble<RecordedRequest, Answer, ScriptedAnswer> {
 public:
  TmdbDouble();
  ~TmdbDouble();
  TmdbDouble(const TmdbDouble&) = delete;
  TmdbDouble& operator=(const TmdbDouble&) = delete;

  void start();
  void stop();

  std::string base_url() const;    // http://127.0.0.1:PORT
  std::string api_base() const;    // .../3
  std::string image_base() const;  // .../t/p
  // ZOZIVEDED_TMDB_BASE and ZOZIVEDED_TMDB_IMAGE_BASE pointing here.
  std::vector<std::pair<std::string, std::string>> environment() const;

  // The credentials TMDB accepts (both secrets): a v3 key and a v4 token.
  std::string v3_key() const;
  std::string v4_token() const;

  // --- the catalogue ---
  void add_title(TmdbTitle title);
  void add_season(std::int64_t series_id, int season, DoubleJson episodes);
  // Serves bytes at "/t/p/<any size><path>"; `path` begins with "/".
  void host_image(const std::string& path, std::string bytes);

  // Forgets requests, the catalogue and scripted answers; stalls stall
  // again.
  void reset();

  static constexpr const char* kSearch = "/3/search/multi";
  static constexpr const char* kConfiguration = "/3/configuration";

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zoz::doubles::tmdb
