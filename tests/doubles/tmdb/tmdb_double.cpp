/*
 * Answers HTTP requests as a small film and series database would, from a catalogue that tests
 * fill in memory. The server hands each GET or POST to `serve`, which records it, lets `handle`
 * choose an Answer and has `respond` send it. A scripted answer or handler goes first; otherwise
 * the route picks an image, a search, the details of a title or a season, and all but images need
 * a credential. Worker threads and test threads share the catalogue under one mutex, which is
 * released before an answer is delayed or stalled. `start` must come before the addresses are
 * read, since it sets the port.
 */
#include "doubles/tmdb/tmdb_double.h"

#include "doubles/common/double_server.h"
#include "doubles/common/double_text.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace zoz::doubles::tmdb {
namespace {

using zoz::doubles::parse_pairs;
using zoz::doubles::random_hex;

// Folds ASCII letters only, whatever the locale; the bytes of UTF-8 characters pass unchanged, so
// "É" and "é" stay different.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Every blank-separated word of the query occurs in one of the texts.
bool matches_words(const std::vector<std::string>& texts, const std::string& query) {
  std::vector<std::string> folded;
  for (const std::string& text : texts) folded.push_back(lower(text));
  // Stays false for a query of blanks alone, which therefore matches nothing instead of every
  // title.
  bool any = false;
  std::size_t start = 0;
  const std::string q = lower(query);
  while (start < q.size()) {
    std::size_t blank = q.find(' ', start);
    if (blank == std::string::npos) blank = q.size();
    const std::string word = q.substr(start, blank - start);
    start = blank + 1;
    if (word.empty()) continue;
    any = true;
    bool found = false;
    // A word matches anywhere inside a text, and different words may match in different texts:
    // "trix the" finds "The Matrix".
    for (const std::string& text : folded) found = found || text.find(word) != std::string::npos;
    if (!found) return false;
  }
  return any;
}

// A missing or non-string member reads as empty, so an incomplete `details` object cannot make the
// search throw.
std::string text_of(const DoubleJson& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

Answer refused() {
  return Answer::json({{"status_code", 7},
                       {"status_message", "Invalid API key: You must be granted a valid key."},
                       {"success", false}},
                      401);
}

Answer not_found() {
  return Answer::json({{"status_code", 34},
                       {"status_message", "The resource you requested could not be found."},
                       {"success", false}},
                      404);
}

// "/3/movie/550" -> {"movie", "550"}; "/3/tv/1/season/2" -> {"tv","1","season","2"}.
std::vector<std::string> pieces_of(const std::string& route) {
  // The caller has checked the "/3/" prefix. A trailing slash yields an empty last piece:
  // "/3/movie/550/" gives three pieces, which no route accepts, so it ends as 404.
  std::vector<std::string> pieces;
  std::size_t start = 3;  // after "/3/"
  while (start <= route.size()) {
    std::size_t slash = route.find('/', start);
    if (slash == std::string::npos) slash = route.size();
    pieces.push_back(route.substr(start, slash - start));
    start = slash + 1;
  }
  return pieces;
}

}  // namespace

// Keeps the default content type, application/json. `dump` throws when a string in the value is
// not valid UTF-8.
Answer Answer::json(const DoubleJson& value, int status) {
  Answer answer;
  answer.status = status;
  answer.body = value.dump();
  return answer;
}

// Everything the server threads touch lives here, and their callbacks hold pointers to it, so it
// must not be destroyed before the server has stopped.
struct TmdbDouble::State {
  httplib::Server server;
  std::thread thread;
  // Stays 0 until `start`, so an address built earlier names no usable port.
  int port = 0;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::string v3_key = "tmdbsecretv3" + random_hex(10);
  std::string v4_token = "tmdbsecretv4." + random_hex(24);

  // The double's shared parts.
  explicit State(TmdbDouble::Parts& parts)
      : script(parts.script), journal(parts.journal), waits(parts.waits) {}
  DoubleScript<RecordedRequest, Answer, ScriptedAnswer>& script;
  SecretJournal& journal;
  AnswerWaits& waits;

  // Guards the three containers below. It is not recursive, so a function that runs with it held
  // must not call back into add_title, add_season, host_image or `reset`.
  std::mutex mutex;  // the catalogue
  std::vector<TmdbTitle> titles;
  std::map<std::pair<std::int64_t, int>, DoubleJson> seasons;
  std::map<std::string, std::string> images;  // path -> bytes

  std::string base() const { return loopback_base(port); }

  // Caller holds `mutex`. True when the request carries an accepted
  // credential in the way it belongs: the key as `api_key`, the token as a
  // Bearer header.
  bool authorised(const RecordedRequest& request) {
    const std::string key = request.param("api_key");
    const std::string authorization = request.header("Authorization");
    const std::string bearer =
        authorization.rfind("Bearer ", 0) == 0 ? authorization.substr(7) : std::string();
    // Both are noted before the check, so refused credentials reach the journal too.
    journal.remember(key);
    journal.remember(bearer);
    // The presence of `api_key` decides, not its value: with a wrong or empty key the request is
    // refused even if it also carries the right token.
    if (request.has_param("api_key")) return key == v3_key;
    return bearer == v4_token;
  }

  Answer search(const RecordedRequest& request) {
    const std::string query = request.param("query");
    // Only an empty query is an error. One made of blanks gets status 200 and an empty result
    // list.
    if (query.empty()) return Answer::json({{"status_code", 22}, {"status_message", "query required"}}, 422);
    DoubleJson results = DoubleJson::array();
    for (const TmdbTitle& title : titles) {
      const bool series = title.kind == "tv";
      const DoubleJson& d = title.details;
      const std::string name = text_of(d, series ? "name" : "title");
      const std::string original = text_of(d, series ? "original_name" : "original_title");
      if (!matches_words({name, original}, query)) continue;
      DoubleJson result = {{"media_type", title.kind}, {"id", title.id}, {"adult", false}};
      for (const char* key : {"title", "name", "original_title", "original_name", "release_date",
                              "first_air_date", "overview", "poster_path", "backdrop_path",
                              "popularity", "vote_average"}) {
        // Absent fields are left out, not sent as null, so tests can see how a client copes
        // without them.
        if (d.contains(key)) result[key] = d[key];
      }
      results.push_back(result);
    }
    return Answer::json({{"page", 1},
                         {"results", results},
                         {"total_pages", 1},
                         {"total_results", results.size()}});
  }

  Answer details(const std::string& kind, const std::string& id_text, const RecordedRequest& request) {
    for (const TmdbTitle& title : titles) {
      // Ids are compared as text, so "0550" does not find 550. The kind must match as well, which
      // lets a film and a series share an id.
      if (title.kind != kind || std::to_string(title.id) != id_text) continue;
      DoubleJson answer = title.details;
      answer["id"] = title.id;
      // Commas at both ends make whole names match: "credits" becomes ",credits,", which is not
      // found in ",combined_credits,". Members not asked for are erased from the copy, never from
      // the catalogue.
      const std::string appended = "," + request.param("append_to_response") + ",";
      for (const char* key : {"credits", "release_dates", "content_ratings"}) {
        if (appended.find("," + std::string(key) + ",") == std::string::npos) answer.erase(key);
      }
      return Answer::json(answer);
    }
    return not_found();
  }

  Answer season(const std::string& id_text, const std::string& number) {
    for (const auto& [key, episodes] : seasons) {
      if (std::to_string(key.first) != id_text || std::to_string(key.second) != number) continue;
      return Answer::json({{"_id", "s"}, {"season_number", key.second}, {"episodes", episodes}});
    }
    return not_found();
  }

  Answer handle(const RecordedRequest& request) {
    // Runs before the lock is taken, so a handler set by a test may change the catalogue without a
    // deadlock. Scripted answers also skip the credential check below.
    auto met = script.dispatch(request);
    if (met.scripted) return met.scripted->answer;
    if (met.handler) return met.handler(request);
    std::lock_guard lock(mutex);
    if (request.route.rfind("/t/p/", 0) == 0) {
      // "/t/p/<size>/<path>": the size is any one component.
      const std::size_t slash = request.route.find('/', 5);
      // The search starts after the five characters of "/t/p/". For "/t/p/w342/x.jpg" the slash is
      // at 9 and the key is "/x.jpg", which is why hosted paths begin with a slash.
      if (slash != std::string::npos) {
        auto image = images.find(request.route.substr(slash));
        if (image != images.end()) {
          Answer answer;
          answer.body = image->second;
          answer.content_type = "image/jpeg";
          return answer;
        }
      }
      Answer missing;
      missing.status = 404;
      missing.content_type = "text/html";
      missing.body = "<html><body>404</body></html>";
      return missing;
    }
    if (request.route.rfind("/3/", 0) != 0) return not_found();
    // Comes before the routes are told apart, so an unknown path under "/3/" gives 401 without a
    // valid credential and 404 with one.
    if (!authorised(request)) return refused();
    if (request.route == kSearch) return search(request);
    if (request.route == kConfiguration) {
      // The image addresses point back at this server, so a client that follows them stays on
      // loopback.
      return Answer::json({{"images",
                            {{"base_url", base() + "/t/p/"},
                             {"secure_base_url", base() + "/t/p/"},
                             {"poster_sizes", {"w342", "w780", "original"}}}},
                           {"change_keys", DoubleJson::array()}});
    }
    const std::vector<std::string> pieces = pieces_of(request.route);
    if (pieces.size() == 2 && (pieces[0] == "movie" || pieces[0] == "tv")) {
      return details(pieces[0], pieces[1], request);
    }
    if (pieces.size() == 4 && pieces[0] == "tv" && pieces[2] == "season") {
      return season(pieces[1], pieces[3]);
    }
    return not_found();
  }

  void respond(const Answer& answer, httplib::Response& out) {
    // The stall comes first, and the delay starts counting once it is released. When either wait
    // returns false the request ends with a bare 503.
    if (answer.stall && !waits.wait_for_release()) {
      out.status = 503;
      return;
    }
    if (!waits.pause(answer.delay)) {
      out.status = 503;
      return;
    }
    out.status = answer.status;
    for (const auto& [name, value] : answer.headers) out.set_header(name, value);
    if (answer.trickle) {
      // At least one blank, so that a size of 0 still sends something. The provider runs after
      // this function has returned and therefore keeps its own copy of the piece.
      const std::string piece(std::max<std::size_t>(answer.trickle_bytes, 1), ' ');
      out.set_chunked_content_provider(answer.content_type,
                                       [this, piece](std::size_t, httplib::DataSink& sink) {
                                         if (!waits.pause(std::chrono::milliseconds(100))) {
                                           sink.done();
                                           return true;
                                         }
                                         return sink.write(piece.data(), piece.size());
                                       });
      return;
    }
    out.set_content(answer.body, answer.content_type);
  }
};

TmdbDouble::TmdbDouble()
    : ScriptedDouble("ZOZ_TMDB_DOUBLE_SECRETS"), state_(std::make_unique<State>(parts())) {
  // The accepted credentials enter the journal before any request arrives.
  state_->journal.remember(state_->v3_key);
  state_->journal.remember(state_->v4_token);
}

// Stops the server while `state_` still exists. A program that has already called `stop` gets here
// a second time.
TmdbDouble::~TmdbDouble() { stop(); }

void TmdbDouble::start() {
  auto serve = [this](const httplib::Request& in, httplib::Response& out) {
    RecordedRequest request;
    // Fills in the raw query that the next line decodes, so the order matters.
    record_basics(in, state_->started, request);
    parse_pairs(request.query, request.params);
    state_->respond(state_->handle(request), out);
  };
  state_->server.Get(".*", serve);
  state_->server.Post(".*", serve);
  // A stalled or trickling answer occupies its worker until it ends, so with 16 of them open
  // further requests wait.
  state_->server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  // One request per connection, so an idle client does not hold a worker.
  state_->server.set_keep_alive_max_count(1);
  state_->port = serve_on_loopback(state_->server, state_->thread, "the TMDB double");
}

void TmdbDouble::stop() {
  // Wakes the answers that are waiting, before the server is stopped; their workers would
  // otherwise keep it from finishing.
  state_->waits.stop();
  stop_serving(state_->server, state_->thread);
}

std::string TmdbDouble::base_url() const { return state_->base(); }
std::string TmdbDouble::api_base() const { return base_url() + "/3"; }
std::string TmdbDouble::image_base() const { return base_url() + "/t/p"; }

std::vector<std::pair<std::string, std::string>> TmdbDouble::environment() const {
  return {{"ZOZIVEDED_TMDB_BASE", api_base()}, {"ZOZIVEDED_TMDB_IMAGE_BASE", image_base()}};
}

std::string TmdbDouble::v3_key() const { return state_->v3_key; }
std::string TmdbDouble::v4_token() const { return state_->v4_token; }

void TmdbDouble::add_title(TmdbTitle title) {
  std::lock_guard lock(state_->mutex);
  state_->titles.push_back(std::move(title));
}

void TmdbDouble::add_season(std::int64_t series_id, int season, DoubleJson episodes) {
  std::lock_guard lock(state_->mutex);
  // A second call for the same series and season replaces the episodes, whereas titles accumulate
  // and the first match wins.
  state_->seasons[{series_id, season}] = std::move(episodes);
}

void TmdbDouble::host_image(const std::string& path, std::string bytes) {
  std::lock_guard lock(state_->mutex);
  state_->images[path] = std::move(bytes);
}

void TmdbDouble::reset() {
  // The script, the catalogue and the waits are cleared one after the other, not as one step. The
  // port and both credentials survive.
  state_->script.forget();
  {
    std::lock_guard lock(state_->mutex);
    state_->titles.clear();
    state_->seasons.clear();
    state_->images.clear();
  }
  state_->waits.hold();
}

}  // namespace zoz::doubles::tmdb
