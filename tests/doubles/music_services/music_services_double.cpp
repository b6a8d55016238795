/*
 * Runs an HTTP server on loopback that answers with what a test has set up. start() installs a
 * callback that turns each request into a RecordedRequest, State::handle picks the answer and
 * State::respond sends it, whole or in pieces. The test's thread and the server's workers share
 * State, so standing answers and images sit behind its mutex, while pushed answers, handlers and
 * the request log go through the script. Addresses contain the port, so ask for them after
 * start(). The replies functions do not touch the server: they build bodies for a test to put into
 * an Answer.
 */
#include "doubles/music_services/music_services_double.h"

#include "doubles/common/double_server.h"
#include "doubles/common/double_text.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

namespace zoz::doubles::music_services {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// "a=1&b=2" into decoded pairs, in order.
Pairs ordered_pairs(const std::string& text) {
  Pairs out;
  std::size_t start = 0;
  // "a=1&&b=2&" gives two pairs: the empty pieces between and after the separators are skipped.
  // Unlike the multimap of parse_pairs, the vector keeps the order of arrival across different
  // names, and repeated names stay as separate entries.
  while (start <= text.size() && !text.empty()) {
    std::size_t amp = text.find('&', start);
    std::string piece = text.substr(start, amp == std::string::npos ? std::string::npos
                                                                     : amp - start);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      if (eq == std::string::npos) {
        out.emplace_back(form_decode(piece), "");
      } else {
        out.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
      }
    }
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

std::string find_pair(const Pairs& pairs, const std::string& name) {
  // The first pair of that name wins when it is repeated. An absent name and a name with an empty
  // value both give "", so use names_of to tell them apart.
  for (const auto& [key, value] : pairs) {
    if (key == name) return value;
  }
  return {};
}

std::vector<std::string> names_of(const Pairs& pairs) {
  std::vector<std::string> out;
  for (const auto& pair : pairs) out.push_back(pair.first);
  return out;
}

// The prefix of each service and the variable that points the player at it.
const std::vector<std::pair<std::string, std::string>>& service_prefixes() {
  static const std::vector<std::pair<std::string, std::string>> prefixes = {
      {"ZOZIVEDED_LRCLIB_BASE", "/lrclib"},
      {"ZOZIVEDED_QQMUSIC_BASE", "/qqmusic"},
      {"ZOZIVEDED_QQMUSIC_WEB_BASE", "/qqmusic-web"},
      {"ZOZIVEDED_QQMUSIC_IMAGE_BASE", "/qqmusic-image"},
      {"ZOZIVEDED_KUWO_BASE", "/kuwo"},
      {"ZOZIVEDED_KUWO_MOBILE_BASE", "/kuwo-mobile"},
      {"ZOZIVEDED_MIGU_BASE", "/migu"},
      {"ZOZIVEDED_MIGU_APP_BASE", "/migu-app"},
      {"ZOZIVEDED_MIGU_WEB_BASE", "/migu-web"},
      {"ZOZIVEDED_KUGOU_SEARCH_BASE", "/kugou-search"},
      {"ZOZIVEDED_KUGOU_LYRICS_BASE", "/kugou-lyrics"},
      {"ZOZIVEDED_NETEASE_BASE", "/netease"},
      {"ZOZIVEDED_NETEASE_INTERFACE_BASE", "/netease-interface"},
      {"ZOZIVEDED_ITUNES_BASE", "/itunes"},
      {"ZOZIVEDED_DEEZER_BASE", "/deezer"},
  };
  return prefixes;
}

// The next `times` answers of a route.
struct PushedAnswer {
  // push_answer fills this by position as {answer, times}, so the order of the two fields matters.
  Answer answer;
  int times = 1;
};

}  // namespace

std::string RecordedRequest::param(const std::string& name) const {
  return find_pair(params, name);
}
std::string RecordedRequest::field(const std::string& name) const {
  return find_pair(form, name);
}
std::vector<std::string> RecordedRequest::param_names() const {
  return names_of(params);
}
std::vector<std::string> RecordedRequest::field_names() const {
  return names_of(form);
}

// The content type stays at the default of Answer, application/json. dump() throws on a string
// that is not valid UTF-8, so send deliberately broken bytes through Answer::text instead.
Answer Answer::json(const DoubleJson& value, int status) {
  Answer answer;
  answer.status = status;
  answer.body = value.dump();
  return answer;
}

Answer Answer::text(std::string body, std::string content_type, int status) {
  Answer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.content_type = std::move(content_type);
  return answer;
}

Answer Answer::html_error(int status) {
  return text("<html><head><title>" + std::to_string(status) + "</title></head><body><h1>" +
                  std::to_string(status) + " Error</h1></body></html>",
              "text/html; charset=utf-8", status);
}

// Everything the server callbacks use lives here, behind a pointer that stays the same for the
// life of the double. The callbacks keep raw pointers to it, so serving has to end before it is
// destroyed; the destructor calls stop() for that.
struct MusicServicesDouble::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Taken when the double is constructed, not in start(), and left alone by reset(). It is passed
  // to record_basics with each request.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  DoubleScript<RecordedRequest, Answer, PushedAnswer> script;
  AnswerWaits waits;  // delays

  // Guards standing, images and next_image, which the test changes while workers read them.
  std::mutex mutex;  // standing answers and images
  std::map<std::string, Answer> standing;
  std::map<std::string, std::pair<std::string, std::string>> images;  // route: bytes, type
  int next_image = 1;

  // The order of the checks is the precedence: a pushed answer, then a handler, a standing answer,
  // a hosted image and at last the 404 page. A route with a handler therefore hides its own
  // standing answer.
  Answer handle(const RecordedRequest& request) {
    auto met = script.dispatch(request);
    if (met.scripted) return met.scripted->answer;
    // Called before the mutex is taken, so a handler may itself call set_answer or host_image;
    // with the mutex held that would deadlock.
    if (met.handler) return met.handler(request);
    {
      std::lock_guard lock(mutex);
      if (auto standing_answer = standing.find(request.route); standing_answer != standing.end()) {
        // The answer is copied out while the lock is still held, so a later set_answer or reset()
        // cannot change it under the worker that sends it.
        return standing_answer->second;
      }
      if (auto image = images.find(request.route); image != images.end()) {
        return Answer::text(image->second.first, image->second.second);
      }
    }
    return Answer::html_error(404);
  }

  void respond(const Answer& answer, httplib::Response& out) {
    // The delay runs on the worker thread before anything is written. If the pause reports false,
    // the client gets an empty 503 in place of the scripted answer.
    if (!waits.pause(answer.delay)) {
      out.status = 503;
      return;
    }
    out.status = answer.status;
    for (const auto& [name, value] : answer.headers) out.set_header(name, value);
    // Any one of the three settings selects the chunked path, so a chunk_delay alone is enough to
    // lose the Content-Length that set_content provides.
    if (!answer.chunked && !answer.endless && answer.chunk_delay.count() == 0) {
      out.set_content(answer.body, answer.content_type);
      return;
    }
    // The provider below runs after respond has returned, when the caller's temporary Answer is
    // gone. It therefore owns the body through a shared pointer, which also spares copying the
    // text whenever the callback is copied.
    auto body = std::make_shared<const std::string>(answer.body);
    // A chunk of 0 would make every piece empty, and offset would never reach the end of the body.
    std::size_t chunk = std::max<std::size_t>(1, answer.chunk_bytes);
    // Repeating an empty body would never fill a piece, so the fill loop below would not end. Such
    // an answer counts as finite and finishes at once with no data.
    bool endless = answer.endless && !body->empty();
    auto delay = answer.chunk_delay;
    out.set_chunked_content_provider(
        answer.content_type,
        [this, body, chunk, endless, delay](std::size_t offset, httplib::DataSink& sink) {
          // Endless answers stop at 1 GiB (1,073,741,824 bytes), so a client that never hangs up
          // does not hold a worker forever. The limit is checked before a piece is built, so the
          // last one may run slightly past it.
          constexpr std::size_t kEndlessBound = std::size_t{1} << 30;
          if (endless ? offset >= kEndlessBound : offset >= body->size()) {
            sink.done();
            return true;
          }
          // The pause comes before each piece, the first included. A body of 40 bytes with
          // chunk_bytes 16 goes out as 16, 16 and 8 bytes after three pauses. Returning false
          // breaks off the transfer, without the regular end that sink.done() gives.
          if (!waits.pause(delay)) return false;
          std::string piece;
          // Whole copies are appended, so a piece may be longer than chunk: a body of 10 bytes
          // with chunk 16 gives 20. Each piece starts at the beginning of the body, which keeps
          // the repetition seamless across pieces.
          if (endless) {
            while (piece.size() < chunk) piece += *body;
          } else {
            piece = body->substr(offset, chunk);
          }
          return sink.write(piece.data(), piece.size());
        });
  }
};

MusicServicesDouble::MusicServicesDouble() : state_(std::make_unique<State>()) {}

MusicServicesDouble::~MusicServicesDouble() {
  stop();
}

void MusicServicesDouble::start() {
  auto serve = [this](const httplib::Request& in, httplib::Response& out) {
    RecordedRequest request;
    // Has to come first: the query, headers and body read below are filled in here.
    record_basics(in, state_->started, request);
    request.params = ordered_pairs(request.query);
    std::string type = request.header("Content-Type");
    // A prefix test, so a trailing "; charset=UTF-8" is accepted. With another content type form
    // stays empty and the text is found in body alone.
    if (type.rfind("application/x-www-form-urlencoded", 0) == 0) {
      request.form = ordered_pairs(request.body);
    }
    state_->respond(state_->handle(request), out);
  };
  auto& server = state_->server;
  // The patterns match every path; telling routes apart is left to State::handle, so a new service
  // needs no registration here.
  server.Get(".*", serve);
  server.Post(".*", serve);
  // A delayed or endless answer occupies its worker until it ends, so 16 threads let other
  // requests through meanwhile. The server takes ownership of the pool.
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  // One request per connection, so an idle kept-alive client does not tie up a worker.
  server.set_keep_alive_max_count(1);
  state_->port = serve_on_loopback(server, state_->thread, "the music services double");
}

void MusicServicesDouble::stop() {
  // Comes before stop_serving so that answers waiting in a pause are told to give up; otherwise
  // shutting down could have to wait for their full delays. The destructor calls stop() again
  // after an explicit one.
  state_->waits.stop();
  stop_serving(state_->server, state_->thread);
}

std::string MusicServicesDouble::base_url() const {
  return loopback_base(state_->port);
}

std::string MusicServicesDouble::base(const std::string& prefix) const {
  return base_url() + prefix;
}

std::vector<std::pair<std::string, std::string>> MusicServicesDouble::environment() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, prefix] : service_prefixes()) out.emplace_back(name, base(prefix));
  return out;
}

// The key is the route without the method, so GET and POST share the answer. A second call for the
// same route replaces the first.
void MusicServicesDouble::set_answer(const std::string& route, Answer answer) {
  std::lock_guard lock(state_->mutex);
  state_->standing[route] = std::move(answer);
}

void MusicServicesDouble::push_answer(const std::string& route, Answer answer, int times) {
  state_->script.push(route, {std::move(answer), times});
}

void MusicServicesDouble::route(const std::string& method, const std::string& route,
                                std::function<Answer(const RecordedRequest&)> handler) {
  state_->script.route(method, route, std::move(handler));
}

std::string MusicServicesDouble::host_image(const std::string& name, std::string bytes,
                                            std::string content_type) {
  std::lock_guard lock(state_->mutex);
  // The running number keeps two images of the same name apart: "a.png" hosted twice on a new
  // double gives "/images/1/a.png" and "/images/2/a.png".
  std::string route = "/images/" + std::to_string(state_->next_image++) + "/" + name;
  state_->images[route] = {std::move(bytes), std::move(content_type)};
  return base_url() + route;
}

// The server keeps running on the same port. next_image is not set back, so an address handed out
// earlier cannot come to show a later image. The script and the maps are cleared one after the
// other, so call this while no request is under way.
void MusicServicesDouble::reset() {
  state_->script.forget();
  state_->script.forget_service_handlers();
  std::lock_guard lock(state_->mutex);
  state_->standing.clear();
  state_->images.clear();
}

std::vector<RecordedRequest> MusicServicesDouble::requests() {
  return state_->script.requests();
}

std::vector<RecordedRequest> MusicServicesDouble::requests_to(const std::string& route) {
  return state_->script.requests_to(route);
}

std::size_t MusicServicesDouble::count(const std::string& route) {
  return state_->script.count(route);
}

std::vector<std::string> MusicServicesDouble::routes() {
  return state_->script.routes();
}

namespace replies {
namespace {

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty, since an empty text is found at every position and
  // the loop would not end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string without_markup(const std::string& text) {
  return replace_all(replace_all(text, "<em>", ""), "</em>", "");
}

// The four sizes of a Deezer picture; an empty hash keeps its place.
void deezer_pictures(DoubleJson& out, const std::string& key, const std::string& base,
                     const std::string& kind, const std::string& hash) {
  // `base` comes without a trailing slash and without "/images". With base_url() as the base, a
  // test can serve such a picture by giving set_answer the route
  // "/images/cover/HASH/500x500-000000-80-0-0.jpg"; host_image makes routes of a different form.
  const std::string prefix = base + "/images/" + kind + "/" + hash + "/";
  out[key + "_small"] = prefix + "56x56-000000-80-0-0.jpg";
  out[key + "_medium"] = prefix + "250x250-000000-80-0-0.jpg";
  out[key + "_big"] = prefix + "500x500-000000-80-0-0.jpg";
  out[key + "_xl"] = prefix + "1000x1000-000000-80-0-0.jpg";
}

}  // namespace

DoubleJson kugou_song_search(const std::vector<KugouSong>& songs) {
  // Created as an array so that no songs gives [] and not null.
  DoubleJson lists = DoubleJson::array();
  int n = 0;
  for (const KugouSong& song : songs) {
    // Counting from 1 gives each song its own repeatable ids: the first has Audioid 35683901 and
    // AlbumID "8025901". SongName and SingerName keep the highlight markup, while OriSongName and
    // FileName are stripped of it.
    ++n;
    DoubleJson item = {{"SongName", song.name},
                       {"OwnerCount", 1000 + n},
                       {"MvType", 2},
                       {"SQFailProcess", 4},
                       {"Bitrate", 128},
                       {"HQExtName", "mp3"},
                       {"ExtName", "mp3"},
                       {"Auxiliary", ""},
                       {"OriSongName", without_markup(song.name)},
                       {"Scid", 35683900 + n},
                       {"Audioid", 35683900 + n},
                       {"Grp", DoubleJson::object()},
                       {"FileHash", song.hash},
                       {"SQFileHash", "SQ" + song.hash},
                       {"HQFileHash", "HQ" + song.hash},
                       {"trans_param", {{"roaming_astrict", 0}, {"pay_block_tpl", 1}, {"cid", 30525900 + n}}},
                       {"Type", "audio"},
                       {"FileName", without_markup(song.singer) + " - " + without_markup(song.name)},
                       {"AlbumID", std::to_string(8025900 + n)},
                       {"ID", std::to_string(103880100 + n)},
                       {"AlbumName", song.album},
                       {"MixSongID", std::to_string(103880100 + n)},
                       {"FileSize", 3882101},
                       {"SingerId", DoubleJson::array({6792})},
                       {"SingerName", song.singer},
                       {"Privilege", 8},
                       {"PayType", 3},
                       {"HasAlbum", 1},
                       {"Accompany", 1}};
    // Without a length all three duration members are left out, so a test can check how a missing
    // value is handled, as opposed to 0.
    if (song.seconds) {
      item["Duration"] = *song.seconds;
      item["HQDuration"] = *song.seconds;
      item["SQDuration"] = *song.seconds;
    }
    lists.push_back(std::move(item));
  }
  return {{"status", 1},
          {"error_code", 0},
          {"data",
           {{"page", 1},
            {"tab", "全部"},
            {"lists", lists},
            {"chinesecount", 4},
            {"searchfull", 1},
            {"correctiontype", 0},
            {"aggregation", DoubleJson::array({{{"key", "DJ"}, {"count", 0}}, {{"key", "伴奏"}, {"count", 0}}})},
            {"allowerr", 0},
            {"total", songs.size()},
            {"istagresult", 0},
            {"correctiontip", ""},
            {"pagesize", 8}}}};
}

// Builds a reply with exactly one candidate. The id is repeated as "id", "download_id" and
// "proposal", so the three agree whichever one a client follows; singer and song are fixed texts.
DoubleJson kugou_lyric_candidates(const std::string& id, const std::string& accesskey,
                                  std::uint64_t duration_ms) {
  DoubleJson candidate = {{"id", id},
                          {"product_from", "ugc"},
                          {"accesskey", accesskey},
                          {"can_score", true},
                          {"singer", "Singer"},
                          {"song", "Song"},
                          {"duration", duration_ms},
                          {"uid", "928165386"},
                          {"nickname", "someone"},
                          {"parinfo", DoubleJson::array({DoubleJson::array({928165386, "someone", "2021/12/11 15:11", ""})})},
                          {"parinfoExt", DoubleJson::array({{{"entry", "0"}}})},
                          {"language", ""},
                          {"krctype", 2},
                          {"score", 60},
                          {"contenttype", 0},
                          {"content_format", 1},
                          {"download_id", id}};
  // DoubleJson::array is spelled out for the lists because the JSON library turns a braced list of
  // string-led pairs into an object.
  return {{"status", 200},
          {"info", "OK"},
          {"errcode", 200},
          {"errmsg", "OK"},
          {"keyword", "Song"},
          {"proposal", id},
          {"has_complete_right", 0},
          {"companys", ""},
          {"ugc", 0},
          {"ugccount", 0},
          {"expire", 7200},
          {"candidates", DoubleJson::array({candidate})},
          {"ugccandidates", DoubleJson::array()},
          {"artists", DoubleJson::array()},
          {"ai_candidates", DoubleJson::array()}};
}

DoubleJson qq_song_search(const std::string& keyword, const std::vector<QqSong>& songs) {
  DoubleJson list = DoubleJson::array();
  std::int64_t n = 97000;
  for (const QqSong& song : songs) {
    // The first song gets id 97001 and its album 97002, which is also the id of the second song.
    // Song and album ids are thus unique within their own kind but not across both.
    ++n;
    list.push_back({{"id", n},
                    {"mid", song.mid},
                    {"name", song.name},
                    {"title", song.title.empty() ? song.name : song.title},
                    {"interval", song.seconds},
                    {"singer", DoubleJson::array({{{"id", 4558}, {"mid", "0025NhlN2yWrP4"}, {"name", song.singer}}})},
                    {"album", {{"id", n + 1}, {"mid", song.album_mid}, {"name", song.album}}}});
  }
  // "curnum" follows the songs given, while "totalnum" is fixed and does not describe the list.
  return {{"code", 0},
          {"data",
           {{"keyword", keyword},
            {"song", {{"curnum", songs.size()}, {"curpage", 1}, {"totalnum", 2763}, {"list", list}}}}}};
}

std::string qq_lyric_reply(const std::string& lyric) {
  DoubleJson reply = {{"retcode", 0}, {"code", 0}, {"subcode", 0}, {"lyric", lyric}, {"trans", ""}};
  // dump() escapes quotes and line breaks in the lyric, so the text inside the brackets stays
  // valid JSON. Send the result with Answer::text; Answer::json would quote the whole of it as one
  // JSON string.
  return "MusicJsonCallback(" + reply.dump() + ")";
}

DoubleJson kuwo_song_info(const std::vector<std::pair<std::string, std::string>>& lines,
                          const std::string& id, const std::string& name,
                          const std::string& artist, int seconds) {
  DoubleJson list = DoubleJson::array();
  // Each pair holds the text first and the time second, the reverse of how a lyric line is usually
  // written.
  for (const auto& [text, time] : lines) list.push_back({{"lineLyric", text}, {"time", time}});
  char minutes[16];
  // 245 seconds give "04:05" and 3725 give "62:05", as hours are not split off. The buffer fits
  // any int: the largest gives "35791394:07", 11 characters.
  std::snprintf(minutes, sizeof minutes, "%02d:%02d", seconds / 60, seconds % 60);
  return {{"data",
           {{"lrclist", list},
            {"simpl", {{"musiclist", DoubleJson::array()}, {"playlist", DoubleJson::array()}}},
            {"songinfo",
             {{"album", "Album"},
              {"albumId", "3276"},
              {"artist", artist},
              {"artistId", "336"},
              {"coopFormats", DoubleJson::array({"320kmp3", "192kmp3", "128kmp3"})},
              {"duration", std::to_string(seconds)},
              {"hasMv", "1"},
              {"id", id},
              {"isPoint", "0"},
              {"songName", name},
              {"songTimeMinutes", minutes}}}}},
          {"msg", "成功"},
          {"msgs", nullptr},
          {"profileid", "site"},
          {"reqid", "0f8b3c6f5c2d4e1a"},
          {"status", 200}};
}

DoubleJson lrclib_record(std::int64_t id, const std::string& track, const std::string& artist,
                         const std::string& album, const DoubleJson& seconds,
                         const DoubleJson& synced,
                         const DoubleJson& plain) {
  // "instrumental" is true when both lyrics are null; an empty string is not null and makes it
  // false. The length is passed as JSON, so a test can give a whole number, a fraction or null.
  return {{"id", id},
          {"name", track},
          {"trackName", track},
          {"artistName", artist},
          {"albumName", album},
          {"duration", seconds},
          {"instrumental", synced.is_null() && plain.is_null()},
          {"plainLyrics", plain},
          {"syncedLyrics", synced}};
}

// This is the body alone. The HTTP status has to be given as well, as in
// Answer::json(lrclib_not_found(), 404), or the reply goes out with 200.
DoubleJson lrclib_not_found() {
  return {{"message", "Failed to find specified track"}, {"name", "TrackNotFound"}, {"statusCode", 404}};
}

DoubleJson lrclib_bad_request(const std::string& message) {
  return {{"code", 400}, {"name", "BadRequest"}, {"message", message}};
}

DoubleJson deezer_artist(const std::string& image_base, std::int64_t id, const std::string& name,
                         const std::string& image_hash) {
  DoubleJson artist = {{"id", id},
                       {"name", name},
                       {"link", "https://www.deezer.com/artist/" + std::to_string(id)},
                       {"picture", "https://api.deezer.com/artist/" + std::to_string(id) + "/image"}};
  deezer_pictures(artist, "picture", image_base, "artist", image_hash);
  // An artist without a picture also gets no albums, so an empty hash changes this count besides
  // the addresses. The order of these assignments does not matter, because the JSON type sorts its
  // members by name.
  artist["nb_album"] = image_hash.empty() ? 0 : 32;
  artist["nb_fan"] = 4046;
  artist["radio"] = true;
  artist["tracklist"] = "https://api.deezer.com/artist/" + std::to_string(id) + "/top?limit=50";
  artist["type"] = "artist";
  return artist;
}

DoubleJson deezer_album(const std::string& image_base, std::int64_t id, const std::string& title,
                        const std::string& cover_hash, const DoubleJson& artist) {
  DoubleJson album = {{"id", id},
                      {"title", title},
                      {"link", "https://www.deezer.com/album/" + std::to_string(id)},
                      {"cover", "https://api.deezer.com/album/" + std::to_string(id) + "/image"}};
  deezer_pictures(album, "cover", image_base, "cover", cover_hash);
  // The same hash as in the four cover addresses, so the two stay consistent; it is empty when the
  // album has no cover.
  album["md5_image"] = cover_hash;
  album["genre_id"] = 113;
  album["nb_tracks"] = 14;
  album["record_type"] = "album";
  album["tracklist"] = "https://api.deezer.com/album/" + std::to_string(id) + "/tracks";
  album["explicit_lyrics"] = false;
  album["artist"] = artist;
  album["type"] = "album";
  return album;
}

DoubleJson deezer_list(const DoubleJson& data, std::size_t total) {
  DoubleJson list = {{"data", data}, {"total", total}};
  // Two entries with a total of 5 give a "next" address ending in "index=2", the position after
  // the last entry sent. With a total of 2 the member is absent. `data` should be an array, as
  // size() would count the members of an object.
  if (total > data.size()) {
    list["next"] = "https://api.deezer.com/search/album?q=x&index=" + std::to_string(data.size());
  }
  return list;
}

DoubleJson itunes_album(const std::string& collection, const std::string& artist,
                        const std::string& size_pattern) {
  // Every "{}" in the pattern is replaced: "source.{}-75.jpg" becomes "source.100x100-75.jpg" for
  // the largest size. A pattern without it gives the same address three times.
  auto sized = [&size_pattern](const char* size) { return replace_all(size_pattern, "{}", size); };
  return {{"wrapperType", "collection"},
          {"collectionType", "Album"},
          {"artistId", 6483093},
          {"collectionId", 14268749},
          {"artistName", artist},
          {"collectionName", collection},
          {"collectionCensoredName", collection},
          {"artistViewUrl", "http://itunes.apple.com/us/artist/id6483093?uo=4"},
          {"collectionViewUrl", "http://itunes.apple.com/us/album/id14268749?uo=4"},
          {"artworkUrl30", sized("30x30")},
          {"artworkUrl60", sized("60x60")},
          {"artworkUrl100", sized("100x100")},
          {"collectionPrice", 7.99},
          {"collectionExplicitness", "notExplicit"},
          {"trackCount", 11},
          {"copyright", "2004 Records"},
          {"country", "USA"},
          {"currency", "USD"},
          {"releaseDate", "2004-06-15T07:00:00Z"},
          {"primaryGenreName", "Alternative"}};
}

}  // namespace replies

}  // namespace zoz::doubles::music_services
