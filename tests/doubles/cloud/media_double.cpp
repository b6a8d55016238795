/*
 * Answers play, download, subtitle and web-video requests from scripted queues, and serves media
 * bytes under addresses that expire. Tests fill a queue per route and key through `push_answer` or
 * `set_answer`; the route handlers check the token or cookie first and then take the next answer
 * from `State`. The addresses inside those answers can come from `media_url`, whose `t` parameter
 * the `serve_media` handlers compare with the clock before sending a file. A mutex in `State`
 * guards the queues and the web cookie, which setters and handlers share. `add_control_api` offers
 * the same setters as JSON requests.
 */
#include "doubles/cloud/media_double.h"

#include <stdlib.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "doubles/cloud/tls_certificate.h"
#include "doubles/common/double_program.h"

namespace zoz::doubles {
namespace {

namespace fs = std::filesystem;

// The open-API error shape: the failure is told by `state` and `code` in the body, while the HTTP
// status is chosen separately. A refused token goes out with 401, a missing script with 200.
DoubleAnswer media_envelope_error(int status, int code, const std::string& message) {
  return DoubleAnswer::json({{"state", false}, {"code", code}, {"message", message}, {"data", {}}},
                            status);
}

// Web routes name their error fields `errno` and `error` instead of `code` and `message`, so the
// two helpers are not interchangeable.
DoubleAnswer web_error(int errno_code, const std::string& message) {
  return DoubleAnswer::json({{"state", false}, {"errno", errno_code}, {"error", message}});
}

// The plain-text reason tells an expired address apart from a missing header, as both answer 403.
DoubleAnswer forbidden(const std::string& why) {
  DoubleAnswer answer;
  answer.status = 403;
  answer.body = why;
  answer.content_type = "text/plain";
  return answer;
}

// Throws on a file that cannot be opened, so a wrong path fails when the route is set up and not
// at the first request.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("the media double cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The match is exact and case-sensitive: ".MP4" falls through to the octet-stream type.
std::string content_type_of(const fs::path& path) {
  std::string extension = path.extension().string();
  if (extension == ".mp4") return "video/mp4";
  if (extension == ".m3u8") return "application/vnd.apple.mpegurl";
  if (extension == ".ts") return "video/mp2t";
  if (extension == ".m4s") return "video/iso.segment";
  return "application/octet-stream";
}

// Every entry line of a playlist (neither a tag nor empty) and every URI
// attribute of a tag gains "t".
std::string stamp_playlist(const std::string& text, const std::string& expiry) {
  std::istringstream in(text);
  std::string out;
  std::string line;
  while (std::getline(in, line)) {
    // The carriage return has to go first, or the parameter would be added behind it. Lines leave
    // with a bare newline.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() != '#') {
      // With expiry 1700, "seg1.ts" becomes "seg1.ts?t=1700" and "seg1.ts?a=1" becomes
      // "seg1.ts?a=1&t=1700".
      line += (line.find('?') == std::string::npos ? "?t=" : "&t=") + expiry;
    } else if (std::size_t uri = line.find("URI=\""); uri != std::string::npos) {
      // Keys, initialization sections and I-frame streams are addresses too.
      std::size_t close = line.find('"', uri + 5);
      // The offset 5 is the length of `URI="`, so `close` is the quote that ends the value.
      // Inserting there keeps the parameter inside the quotes: `URI="k.bin"` becomes
      // `URI="k.bin?t=1700"`. A tag without a closing quote stays as it is.
      if (close != std::string::npos) {
        std::string value = line.substr(uri + 5, close - uri - 5);
        line.insert(close, (value.find('?') == std::string::npos ? "?t=" : "&t=") + expiry);
      }
    }
    out += line + "\n";
  }
  return out;
}

// Wall-clock time, because expiries travel in addresses as Unix seconds and a steady clock could
// not be compared with them.
std::uint64_t unix_seconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Takes the first non-empty of ZOZ_TEST_ROOT and TMPDIR, else /tmp; a variable set to nothing
// counts as unset.
fs::path scratch_folder() {
  const char* root = std::getenv("ZOZ_TEST_ROOT");
  if (root == nullptr || *root == '\0') root = std::getenv("TMPDIR");
  fs::path base = root != nullptr && *root != '\0' ? fs::path(root) : fs::path("/tmp");
  fs::create_directories(base);
  std::string pattern = (base / "cloud-media-double.XXXXXX").string();
  // `mkdtemp` writes the unique name over the X's in place, so `pattern` holds the real folder
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a scratch folder");
  return pattern;
}

}  // namespace

struct CloudMediaDouble::State {
  struct Script {
    std::deque<DoubleAnswer> answers;
  };
  explicit State(CloudDouble& double_) : cloud(double_) {}

  CloudDouble& cloud;
  fs::path scratch;
  TlsFiles tls;
  // Guards `scripts` and `web_cookie`. It is not recursive, so no method may call another that
  // locks it while holding it.
  std::mutex mutex;
  std::map<std::pair<MediaAnswer, std::string>, Script> scripts;
  std::string web_cookie;

  // Takes the front answer but leaves the last one in place, so it repeats. With A and B queued,
  // calls give A, B, B and so on. Null means that nothing was scripted for this route and key.
  std::optional<DoubleAnswer> next(MediaAnswer route, const std::string& key) {
    std::lock_guard lock(mutex);
    auto found = scripts.find({route, key});
    if (found == scripts.end() || found->second.answers.empty()) return std::nullopt;
    DoubleAnswer answer = found->second.answers.front();
    if (found->second.answers.size() > 1) found->second.answers.pop_front();
    return answer;
  }

  bool bearer_ok(const RecordedRequest& request) { return cloud.accepts_access_token(request); }

  bool cookie_ok(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    // While no cookie is set, every web request is refused, even one with an empty Cookie header.
    return !web_cookie.empty() && request.header("Cookie") == web_cookie;
  }

  // The handler keeps `this` and the bare `key_param` pointer, so the state must outlive requests
  // to the route and the name must be a string literal or live as long. The token is checked
  // before `next`, so a refused request uses up no scripted answer.
  RouteHandler open_route(MediaAnswer route, const char* key_param) {
    return [this, route, key_param](const RecordedRequest& request) {
      if (!bearer_ok(request))
        return media_envelope_error(401, 40140125, "access_token 无效或已过期");
      auto answer = next(route, request.param(key_param));
      return answer ? *answer : media_envelope_error(200, 50028, "文件不存在或已删除");
    };
  }
};

CloudMediaDouble::CloudMediaDouble(CloudDouble& cloud) : state_(std::make_unique<State>(cloud)) {
  // The order matters: the certificate is written into the scratch folder, and TLS starts from the
  // files it produced.
  state_->scratch = scratch_folder();
  state_->tls = make_localhost_certificate(state_->scratch);
  cloud.start_tls(state_->tls.certificate.string(), state_->tls.key.string());

  cloud.route("GET", kPlay, state_->open_route(MediaAnswer::play, "pick_code"));
  cloud.route("POST", kDownload, state_->open_route(MediaAnswer::download, "pick_code"));
  cloud.route("GET", kSubtitle, state_->open_route(MediaAnswer::subtitle, "pick_code"));
  cloud.route("GET", kWebVideo, [this](const RecordedRequest& request) {
    if (!state_->cookie_ok(request)) return web_error(990001, "登录超时，请重新登录");
    // `local=1` selects a queue of its own, so one pick code can have different answers for the
    // two kinds of request.
    auto route =
        request.param("local") == "1" ? MediaAnswer::web_video_local : MediaAnswer::web_video;
    auto answer = state_->next(route, request.param("pick_code"));
    return answer ? *answer : web_error(50028, "文件不存在或已删除");
  });
}

CloudMediaDouble::~CloudMediaDouble() {
  std::error_code ignored;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  fs::remove_all(state_->scratch, ignored);
}

void CloudMediaDouble::push_answer(MediaAnswer route, const std::string& key, DoubleJson body,
                                   int status) {
  DoubleAnswer answer = DoubleAnswer::json(body, status);
  std::lock_guard lock(state_->mutex);
  state_->scripts[{route, key}].answers.push_back(std::move(answer));
}

void CloudMediaDouble::set_answer(MediaAnswer route, const std::string& key, DoubleJson body,
                                  int status) {
  {
    // The inner scope releases the lock before `push_answer` takes it again; holding it across the
    // call would deadlock.
    std::lock_guard lock(state_->mutex);
    state_->scripts[{route, key}].answers.clear();
  }
  push_answer(route, key, std::move(body), status);
}

void CloudMediaDouble::set_web_cookie(const std::string& cookie) {
  state_->cloud.remember_secret(cookie);
  std::lock_guard lock(state_->mutex);
  state_->web_cookie = cookie;
}

void CloudMediaDouble::serve_media(const std::string& path, const fs::path& file,
                                   std::vector<std::pair<std::string, std::string>> required) {
  // The file is read once, here, and shared by copies of the handler; later changes on disk do not
  // show in answers.
  auto bytes = std::make_shared<const std::string>(read_file(file));
  std::string type = content_type_of(file);
  bool playlist = file.extension() == ".m3u8";
  // Must run before `required` is moved into the handler below. Referer and User-Agent values are
  // left out of the remembered secrets.
  for (const auto& [name, value] : required) {
    if (name != "Referer" && name != "User-Agent") state_->cloud.remember_secret(value);
  }
  state_->cloud.route(
      "GET", path,
      [bytes, type, playlist, required = std::move(required)](const RecordedRequest& request) {
        std::string expiry = request.param("t");
        std::uint64_t expires = 0;
        try {
          expires = expiry.empty() ? 0 : std::stoull(expiry);
        } catch (...) {
          expires = 0;
        }
        // A missing, non-numeric or overflowing `t` counts as 0 and is refused. The limit itself
        // is already expired: at second 1700, `t=1700` is refused and `t=1701` passes.
        if (expires <= unix_seconds()) return forbidden("address expired");
        for (const auto& [name, value] : required) {
          if (request.header(name) != value) return forbidden("missing header " + name);
        }
        DoubleAnswer answer;
        // Playlist entries inherit the expiry of the playlist's own address, so segments served by
        // this method pass the same check and expire with it.
        answer.body = playlist ? stamp_playlist(*bytes, expiry) : *bytes;
        answer.content_type = type;
        return answer;
      });
}

// Joins prefix and file name as they are, so the prefix needs its own trailing slash: "/hls/" and
// "a.ts" give "/hls/a.ts". Subfolders are skipped, and files added later get no route.
void CloudMediaDouble::serve_media_folder(
    const std::string& prefix, const fs::path& folder,
    const std::vector<std::pair<std::string, std::string>>& required) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    serve_media(prefix + entry.path().filename().string(), entry.path(), required);
  }
}

// Unlike `serve_media`, checks neither expiry nor headers.
void CloudMediaDouble::serve_bytes(const std::string& path, std::string bytes,
                                   std::string content_type, bool stream) {
  auto body = std::make_shared<const std::string>(std::move(bytes));
  state_->cloud.route("GET", path, [body, content_type, stream](const RecordedRequest&) {
    DoubleAnswer answer;
    answer.body = *body;
    answer.content_type = content_type;
    answer.stream = stream;
    return answer;
  });
}

std::string CloudMediaDouble::http_url(const std::string& host, const std::string& path) const {
  return "http://" + host + ".localhost:" + std::to_string(state_->cloud.port()) + path;
}

std::string CloudMediaDouble::https_url(const std::string& host, const std::string& path) const {
  return "https://" + host + ".localhost:" + std::to_string(state_->cloud.tls_port()) + path;
}

// `expires` is in Unix seconds; a past value gives an address that `serve_media` refuses, which is
// how expiry can be tested.
std::string CloudMediaDouble::media_url(const std::string& path, std::uint64_t expires,
                                        bool tls) const {
  // "localhost" itself: the playback core resolves names with the system's
  // resolver, which knows no subdomains of it.
  std::string port = std::to_string(tls ? state_->cloud.tls_port() : state_->cloud.port());
  std::string base = (tls ? "https://localhost:" : "http://localhost:") + port + path;
  return base + (path.find('?') == std::string::npos ? "?t=" : "&t=") + std::to_string(expires);
}

// The server's certificate is also the file to trust. It lies in the scratch folder, so the path
// is good only while this object lives.
fs::path CloudMediaDouble::ca_file() const {
  return state_->tls.certificate;
}

std::vector<std::pair<std::string, std::string>> CloudMediaDouble::environment() const {
  return {{"ZOZIVEDED_QEL_DOMAIN", "localhost"}, {"ZOZIVEDED_QEL_CA_FILE", ca_file().string()}};
}

void CloudMediaDouble::add_control_api() {
  ControlApi<DoubleAnswer> control(state_->cloud);
  control.post("media/answer", [this](const DoubleJson& body) {
    static const std::map<std::string, MediaAnswer> kRoutes = {
        {"play", MediaAnswer::play},
        {"download", MediaAnswer::download},
        {"subtitle", MediaAnswer::subtitle},
        {"web-video", MediaAnswer::web_video},
        {"web-video-local", MediaAnswer::web_video_local}};
    auto route = kRoutes.find(body.value("route", std::string()));
    // A missing route reads as an empty string and ends here too, before any queue is touched.
    if (route == kRoutes.end()) return DoubleAnswer::json({{"error", "unknown route"}}, 400);
    std::string key = body.value("key", std::string());
    DoubleJson answer = body.value("answer", DoubleJson::object());
    int status = body.value("status", 200);
    // Without `append` the queue is replaced, so the new answer is the next one given.
    if (body.value("append", false)) {
      push_answer(route->second, key, answer, status);
    } else {
      set_answer(route->second, key, answer, status);
    }
    return DoubleAnswer::json({{"ok", true}});
  });
  control.post("media/web-cookie", [this](const DoubleJson& body) {
    set_web_cookie(body.value("cookie", std::string()));
  });
  control.post("media/serve", [this](const DoubleJson& body) {
    std::vector<std::pair<std::string, std::string>> required;
    if (body.contains("requiredHeaders") && body["requiredHeaders"].is_object()) {
      for (auto it = body["requiredHeaders"].begin(); it != body["requiredHeaders"].end(); ++it) {
        // Header values that are not strings are dropped, so they are not required of requests.
        if (it->is_string()) required.emplace_back(it.key(), it->get<std::string>());
      }
    }
    std::string path = body.value("path", std::string());
    // `folder` wins over `file`, and with neither the inline `bytes` are served, for which
    // `requiredHeaders` has no effect.
    if (body.contains("folder")) {
      serve_media_folder(path, body.value("folder", std::string()), required);
    } else if (body.contains("file")) {
      serve_media(path, body.value("file", std::string()), std::move(required));
    } else {
      serve_bytes(path, body.value("bytes", std::string()),
                  body.value("contentType", std::string("application/octet-stream")));
    }
  });
  control.get("media/streams", [this] {
    DoubleJson list = DoubleJson::array();
    for (const auto& stream : state_->cloud.streams()) {
      list.push_back({{"route", stream.route},
                      {"size", stream.size},
                      {"written", stream.written},
                      {"finished", stream.finished},
                      {"complete", stream.complete}});
    }
    return list;
  });
}

}  // namespace zoz::doubles
