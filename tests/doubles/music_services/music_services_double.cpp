#include "doubles/music_services/music_services_double.h"

#include "doubles/common/double_server.h"
#include "doubles/common/double_text.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace zoz::doubles::music_services {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// "a=1&b=2" into decoded pairs, in order.
Pairs ordered_pairs(const std::string& text) {
  Pairs out;
  std::size_t start = 0;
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

struct MusicServicesDouble::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  DoubleScript<RecordedRequest, Answer, PushedAnswer> script;
  AnswerWaits waits;  // delays

  std::mutex mutex;  // standing answers and images
  std::map<std::string, Answer> standing;
  std::map<std::string, std::pair<std::string, std::string>> images;  // route: bytes, type
  int next_image = 1;

  Answer handle(const RecordedRequest& request) {
    auto met = script.dispatch(request);
    if (met.scripted) return met.scripted->answer;
    if (met.handler) return met.handler(request);
    {
      std::lock_guard lock(mutex);
      if (auto standing_answer = standing.find(request.route); standing_answer != standing.end()) {
        return standing_answer->second;
      }
      if (auto image = images.find(request.route); image != images.end()) {
        return Answer::text(image->second.first, image->second.second);
      }
    }
    return Answer::html_error(404);
  }

  void respond(const Answer& answer, httplib::Response& out) {
    if (!waits.pause(answer.delay)) {
      out.status = 503;
      return;
    }
    out.status = answer.status;
    for (const auto& [name, value] : answer.headers) out.set_header(name, value);
    if (!answer.chunked && !answer.endless && answer.chunk_delay.count() == 0) {
      out.set_content(answer.body, answer.content_type);
      return;
    }
    auto body = std::make_shared<const std::string>(answer.body);
    std::size_t chunk = std::max<std::size_t>(1, answer.chunk_bytes);
    bool endless = answer.endless && !body->empty();
    auto delay = answer.chunk_delay;
    out.set_chunked_content_provider(
        answer.content_type,
        [this, body, chunk, endless, delay](std::size_t offset, httplib::DataSink& sink) {
          constexpr std::size_t kEndlessBound = std::size_t{1} << 30;
          if (endless ? offset >= kEndlessBound : offset >= body->size()) {
            sink.done();
            return true;
          }
          if (!waits.pause(delay)) return false;
          std::string piece;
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
    record_basics(in, state_->started, request);
    request.params = ordered_pairs(request.query);
    std::string type = request.header("Content-Type");
    if (type.rfind("application/x-www-form-urlencoded", 0) == 0) {
      request.form = ordered_pairs(request.body);
    }
    state_->respond(state_->handle(request), out);
  };
  auto& server = state_->server;
  server.Get(".*", serve);
  server.Post(".*", serve);
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  server.set_keep_alive_max_count(1);
  state_->port = serve_on_loopback(server, state_->thread, "the music services double");
}

void MusicServicesDouble::stop() {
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
  std::string route = "/images/" + std::to_string(state_->next_image++) + "/" + name;
  state_->images[route] = {std::move(bytes), std::move(content_type)};
  return base_url() + route;
}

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

}  // namespace zoz::doubles::music_services
