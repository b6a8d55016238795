#include "platform/bridge_shell.h"

#include <glib.h>
#include <httplib.h>
#include <sys/random.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/access_rules.h"
#include "platform/asset_scope.h"
#include "platform/known_folders.h"
#include "platform/main_loop.h"
#include "platform/plugin_commands.h"
#include "support/text.h"

namespace zoz::platform {
namespace {

using support::Json;

std::string text_json(std::string_view text) {
  return support::write_json(Json(std::string(text)));
}

std::string random_token() {
  unsigned char bytes[32];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  return support::hex_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

std::string raw_path(const httplib::Request& request) {
  std::string target = request.target.empty() ? request.path : request.target;
  std::size_t query = target.find_first_of("?#");
  return query == std::string::npos ? target : target.substr(0, query);
}

// What one page call came to: the answer the HTTP thread writes.
struct CallOutcome {
  enum class Kind { resolve, resolve_bytes, reject } kind = Kind::reject;
  std::string body;
};

class BridgeResponder final : public PageResponder {
 public:
  explicit BridgeResponder(std::shared_ptr<std::promise<CallOutcome>> promise)
      : promise_(std::move(promise)) {}
  ~BridgeResponder() override {
    if (promise_) settle({CallOutcome::Kind::reject, text_json("the call was dropped")});
  }
  void resolve(std::string json_text) override {
    settle({CallOutcome::Kind::resolve, std::move(json_text)});
  }
  void resolve_bytes(std::vector<std::uint8_t> bytes) override {
    settle({CallOutcome::Kind::resolve_bytes, std::string(bytes.begin(), bytes.end())});
  }
  void reject(std::string json_text) override {
    settle({CallOutcome::Kind::reject, std::move(json_text)});
  }

 private:
  void settle(CallOutcome outcome) {
    if (auto promise = std::move(promise_)) promise->set_value(std::move(outcome));
  }
  std::shared_ptr<std::promise<CallOutcome>> promise_;
};

// One page's event stream.
struct EventClient {
  std::string label;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> queue;
  bool closed = false;
};

struct WindowRecord {
  WindowOptions options;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool focused = false;
  bool takes_close_requests = false;
};

class BridgeShell final : public Shell {
 public:
  BridgeShell(ShellConfig config, BridgeOptions options)
      : config_(std::move(config)), options_(std::move(options)), token_(random_token()) {}
  ~BridgeShell() override { stop_server(); }

  int run(ShellHooks hooks) override;

  ShellResult emit(std::string_view event, std::string payload_json) override {
    push_event(nullptr, event, payload_json);
    return support::Ok{};
  }
  ShellResult emit_to(std::string_view label, std::string_view event,
                      std::string payload_json) override {
    if (!has_window(label)) return "no window labelled " + std::string(label);
    push_event(&label, event, payload_json);
    return support::Ok{};
  }
  void request_exit(int code) override {
    post_to_main([this, code] {
      exit_code_ = code;
      exit_requested_ = true;
      if (loop_ != nullptr) g_main_loop_quit(loop_);
    });
  }
  ShellResult create_window(const WindowOptions& options) override {
    {
      std::lock_guard lock(windows_mutex_);
      if (windows_.count(options.label)) return "a window labelled " + options.label + " exists";
      WindowRecord record;
      record.options = options;
      record.visible = options.visible;
      windows_[options.label] = record;
    }
    if (serving_) announce_window(options);
    return support::Ok{};
  }
  bool has_window(std::string_view label) override {
    std::lock_guard lock(windows_mutex_);
    return windows_.find(label) != windows_.end();
  }
  ShellResult set_min_size(std::string_view label, double width, double height) override {
    return change(label, [&](WindowRecord& record) {
      record.options.min_width = width;
      record.options.min_height = height;
    });
  }
  ShellResult unminimize(std::string_view label) override {
    return change(label, [](WindowRecord& record) { record.minimized = false; });
  }
  ShellResult show(std::string_view label) override {
    return change(label, [](WindowRecord& record) { record.visible = true; });
  }
  ShellResult hide(std::string_view label) override {
    return change(label, [](WindowRecord& record) { record.visible = false; });
  }
  ShellResult set_focus(std::string_view label) override {
    return change(label, [](WindowRecord& record) { record.focused = true; });
  }
  std::optional<std::filesystem::path> resource_dir() override {
    auto exe = executable_path();
    if (!exe) return std::nullopt;
    return exe->parent_path();
  }
  ShellResult minimize(std::string_view label) override {
    return change(label, [](WindowRecord& record) { record.minimized = true; });
  }
  ShellResult toggle_maximize(std::string_view label) override {
    return change(label, [](WindowRecord& record) { record.maximized = !record.maximized; });
  }
  support::Result<bool, std::string> is_maximized(std::string_view label) override {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return support::fail("no window labelled " + std::string(label));
    return it->second.maximized;
  }
  ShellResult set_fullscreen(std::string_view label, bool fullscreen) override {
    return change(label, [fullscreen](WindowRecord& record) { record.fullscreen = fullscreen; });
  }
  support::Result<bool, std::string> is_fullscreen(std::string_view label) override {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return support::fail("no window labelled " + std::string(label));
    return it->second.fullscreen;
  }
  ShellResult set_title(std::string_view label, std::string title) override {
    return change(label, [&](WindowRecord& record) { record.options.title = title; });
  }
  ShellResult close(std::string_view label) override {
    bool page_decides = false;
    {
      std::lock_guard lock(windows_mutex_);
      auto it = windows_.find(label);
      if (it == windows_.end()) return "no window labelled " + std::string(label);
      page_decides = it->second.takes_close_requests;
    }
    post_to_main([this, label = std::string(label)] {
      if (hooks_.window_event) hooks_.window_event(label, WindowEvent::close_requested);
    });
    if (!page_decides) return destroy(label);
    push_event(&label, kCloseRequestedEvent, "null");
    return support::Ok{};
  }
  void set_takes_close_requests(std::string_view label, bool takes) override {
    (void)change(label, [takes](WindowRecord& record) { record.takes_close_requests = takes; });
  }
  ShellResult destroy(std::string_view label) override {
    bool last = false;
    {
      std::lock_guard lock(windows_mutex_);
      auto it = windows_.find(label);
      if (it == windows_.end()) return "no window labelled " + std::string(label);
      windows_.erase(it);
      last = windows_.empty();
    }
    post_to_main([this, label = std::string(label), last] {
      if (hooks_.window_event) hooks_.window_event(label, WindowEvent::destroyed);
      if (last && loop_ != nullptr) g_main_loop_quit(loop_);
    });
    return support::Ok{};
  }
  ShellResult start_dragging(std::string_view label) override {
    return change(label, [](WindowRecord&) {});
  }
  ShellResult start_resize_dragging(std::string_view label, std::string_view) override {
    return change(label, [](WindowRecord&) {});
  }
  support::Result<Json, std::string> dialog(std::string_view, std::string_view kind,
                                            const Json&) override {
    if (kind != "open" && kind != "save" && kind != "message")
      return support::fail("dialog." + std::string(kind) + " is not available");
    std::lock_guard lock(scripted_mutex_);
    if (!dialog_answers_.empty()) {
      Json answer = std::move(dialog_answers_.front());
      dialog_answers_.pop_front();
      return answer;
    }
    return kind == "message" ? Json(true) : Json(nullptr);
  }
  support::Result<Json, std::string> open_url(std::string_view url) override {
    std::lock_guard lock(scripted_mutex_);
    opened_.push_back(std::string(url));
    // The bridge opens nothing itself; false tells the page to open it.
    return Json(false);
  }
  ShellResult reveal_item_in_dir(const std::vector<std::string>& paths) override {
    std::lock_guard lock(scripted_mutex_);
    for (const auto& path : paths) revealed_.push_back(path);
    return support::Ok{};
  }
  const ShellConfig& config() const override { return config_; }

 private:
  template <class F>
  ShellResult change(std::string_view label, F apply) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return "no window labelled " + std::string(label);
    apply(it->second);
    return support::Ok{};
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string page_url(const std::string& page, bool with_token) const {
    std::string url = origin() + "/" + page;
    if (with_token) url += (page.find('?') == std::string::npos ? "?token=" : "&token=") + token_;
    return url;
  }
  void announce(const std::string& line) {
    if (options_.announce) {
      options_.announce(line);
    } else {
      std::fprintf(stdout, "%s\n", line.c_str());
      std::fflush(stdout);
    }
  }
  void announce_window(const WindowOptions& options) {
    support::OrderedJson record;
    record["label"] = options.label;
    record["title"] = options.title;
    record["url"] = page_url(options.page, true);
    announce(std::string(kBridgeWindowPrefix) + support::write_json(record));
  }

  void push_event(const std::string_view* label, std::string_view event,
                  std::string_view payload_json) {
    // SSE data lines: one "data:" per line of the message.
    std::string message =
        "{\"event\":" + text_json(event) + ",\"payload\":" + std::string(payload_json) + "}";
    std::string frame;
    std::size_t start = 0;
    while (start <= message.size()) {
      std::size_t end = message.find('\n', start);
      if (end == std::string::npos) end = message.size();
      frame += "data: " + message.substr(start, end - start) + "\n";
      start = end + 1;
    }
    frame += "\n";
    std::lock_guard lock(clients_mutex_);
    for (const auto& client : clients_) {
      if (label != nullptr && client->label != *label) continue;
      std::lock_guard client_lock(client->mutex);
      client->queue.push_back(frame);
      client->changed.notify_all();
    }
  }

  // Nothing when the request may pass; else the refusal.
  std::optional<std::string> refusal(const httplib::Request& request) const;
  void install_routes();
  void serve_ipc(const httplib::Request& request, httplib::Response& response);
  void serve_events(const httplib::Request& request, httplib::Response& response);
  void stop_server();

  ShellConfig config_;
  BridgeOptions options_;
  ShellHooks hooks_;
  const std::string token_;
  httplib::Server server_;
  std::thread server_thread_;
  int port_ = 0;
  std::atomic<bool> serving_{false};
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
  bool exit_requested_ = false;
  std::vector<std::filesystem::path> asset_bases_;

  std::mutex windows_mutex_;
  std::map<std::string, WindowRecord, std::less<>> windows_;
  std::mutex clients_mutex_;
  std::vector<std::shared_ptr<EventClient>> clients_;
  std::mutex scripted_mutex_;
  std::deque<Json> dialog_answers_;
  std::vector<std::string> opened_;
  std::vector<std::string> revealed_;
};

std::optional<std::string> BridgeShell::refusal(const httplib::Request& request) const {
  const std::string port = std::to_string(port_);
  std::string host = request.get_header_value("Host");
  if (host != "127.0.0.1:" + port && host != "localhost:" + port)
    return std::string("foreign host refused");
  if (request.has_header("Origin")) {
    std::string from = request.get_header_value("Origin");
    if (from != "http://127.0.0.1:" + port && from != "http://localhost:" + port)
      return std::string("foreign origin refused");
  }
  std::string presented = request.get_header_value("X-Zoz-Token");
  if (presented.empty()) {
    std::string authorization = request.get_header_value("Authorization");
    if (authorization.starts_with("Bearer ")) presented = authorization.substr(7);
  }
  if (presented.empty() && request.has_param("token")) presented = request.get_param_value("token");
  if (presented.empty()) {
    std::string cookies = request.get_header_value("Cookie");
    std::string name = "zoz_token_" + port + "=";
    std::size_t at = 0;
    while (at < cookies.size()) {
      std::size_t end = cookies.find(';', at);
      if (end == std::string::npos) end = cookies.size();
      std::string_view cookie = support::trim(std::string_view(cookies).substr(at, end - at));
      if (cookie.starts_with(name)) {
        presented = std::string(cookie.substr(name.size()));
        break;
      }
      at = end + 1;
    }
  }
  if (presented.empty() || !same_secret(presented, token_))
    return std::string("missing or wrong token");
  return std::nullopt;
}

void BridgeShell::serve_ipc(const httplib::Request& request, httplib::Response& response) {
  std::string path = raw_path(request);
  std::optional<std::string> command = percent_decode(path.substr(5));
  std::string label = request.has_header("X-Zoz-Label") ? request.get_header_value("X-Zoz-Label")
                                                        : std::string("main");
  if (!command || command->empty()) {
    response.status = 400;
    response.set_content(text_json("no command named"), "application/json");
    return;
  }
  if (!has_window(label)) {
    response.status = 403;
    response.set_content(text_json("unknown window " + label), "application/json");
    return;
  }
  auto promise = std::make_shared<std::promise<CallOutcome>>();
  std::future<CallOutcome> future = promise->get_future();
  auto call = std::make_shared<PageCall>();
  call->command = std::move(*command);
  if (request.get_header_value("Content-Type").starts_with("application/octet-stream")) {
    call->body = std::vector<std::uint8_t>(request.body.begin(), request.body.end());
  } else {
    call->body = request.body.empty() ? std::string("{}") : request.body;
  }
  call->label = label;
  call->responder = std::make_unique<BridgeResponder>(promise);
  post_to_main([this, call] {
    if (call->command.starts_with(kPluginPrefix)) {
      handle_plugin_call(*this, std::move(*call));
    } else if (hooks_.page_call) {
      hooks_.page_call(std::move(*call));
    }
  });
  CallOutcome outcome = future.get();
  response.set_header("Cache-Control", "no-store");
  switch (outcome.kind) {
    case CallOutcome::Kind::resolve:
      response.set_header("X-Zoz-Outcome", "resolve");
      response.set_content(outcome.body, "application/json");
      break;
    case CallOutcome::Kind::resolve_bytes:
      response.set_header("X-Zoz-Outcome", "resolve-bytes");
      response.set_content(outcome.body, "application/octet-stream");
      break;
    case CallOutcome::Kind::reject:
      response.status = 422;
      response.set_header("X-Zoz-Outcome", "reject");
      response.set_content(outcome.body, "application/json");
      break;
  }
}

void BridgeShell::serve_events(const httplib::Request& request, httplib::Response& response) {
  std::string label = request.has_param("label") ? request.get_param_value("label") : "main";
  if (!has_window(label)) {
    response.status = 403;
    response.set_content(text_json("unknown window " + label), "application/json");
    return;
  }
  auto client = std::make_shared<EventClient>();
  client->label = label;
  client->queue.push_back(": connected\nretry: 1000\n\n");
  {
    std::lock_guard lock(clients_mutex_);
    clients_.push_back(client);
  }
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Accel-Buffering", "no");
  response.set_chunked_content_provider(
      "text/event-stream",
      [client](std::size_t, httplib::DataSink& sink) {
        std::unique_lock lock(client->mutex);
        client->changed.wait_for(lock, std::chrono::seconds(15),
                                 [&] { return !client->queue.empty() || client->closed; });
        if (client->closed) {
          sink.done();
          return true;
        }
        if (client->queue.empty()) client->queue.push_back(": keep-alive\n\n");
        while (!client->queue.empty()) {
          std::string frame = std::move(client->queue.front());
          client->queue.pop_front();
          if (!sink.write(frame.data(), frame.size())) return false;
        }
        return true;
      },
      [this, client](bool) {
        std::lock_guard lock(clients_mutex_);
        std::erase(clients_, client);
      });
}

void BridgeShell::install_routes() {
  server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server_.set_pre_routing_handler([this](const httplib::Request& request,
                                         httplib::Response& response) {
    if (auto refused = refusal(request)) {
      response.status = 403;
      response.set_content(text_json(*refused), "application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
    // A page address carrying the token: keep the token in a cookie and
    // drop it from the address.
    std::string path = raw_path(request);
    if (request.method == "GET" && request.has_param("token") &&
        (path == "/" || path == "/index.html")) {
      std::string query;
      for (const auto& [key, value] : request.params) {
        if (key == "token") continue;
        query +=
            (query.empty() ? "?" : "&") + key + "=" + httplib::detail::encode_query_param(value);
      }
      response.set_header("Set-Cookie", "zoz_token_" + std::to_string(port_) + "=" + token_ +
                                            "; Path=/; HttpOnly; SameSite=Strict");
      response.set_redirect(path + query, 303);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_.Post(R"(/ipc/.+)", [this](const httplib::Request& request, httplib::Response& response) {
    serve_ipc(request, response);
  });
  server_.Get("/events", [this](const httplib::Request& request, httplib::Response& response) {
    serve_events(request, response);
  });
  server_.Get("/bridge/windows", [this](const httplib::Request&, httplib::Response& response) {
    support::OrderedJson list = support::OrderedJson::array();
    std::lock_guard lock(windows_mutex_);
    for (const auto& [label, record] : windows_) {
      support::OrderedJson entry;
      entry["label"] = label;
      entry["title"] = record.options.title;
      entry["url"] = page_url(record.options.page, false);
      entry["visible"] = record.visible;
      entry["minimized"] = record.minimized;
      entry["focused"] = record.focused;
      list.push_back(entry);
    }
    response.set_content(support::write_json(list), "application/json");
  });
  server_.Post("/bridge/dialog",
               [this](const httplib::Request& request, httplib::Response& response) {
                 auto answer = support::parse_json(request.body);
                 if (!answer) {
                   response.status = 400;
                   response.set_content(text_json("the body is not JSON"), "application/json");
                   return;
                 }
                 std::lock_guard lock(scripted_mutex_);
                 dialog_answers_.push_back(std::move(*answer));
                 response.set_content("null", "application/json");
               });
  server_.Get("/bridge/opened", [this](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(scripted_mutex_);
    support::OrderedJson record;
    record["urls"] = opened_;
    record["revealed"] = revealed_;
    response.set_content(support::write_json(record), "application/json");
  });
  server_.Get(R"(/asset/.*)", [this](const httplib::Request& request, httplib::Response& response) {
    std::optional<std::string> local = local_path_from_asset_request(raw_path(request).substr(6));
    auto file = local ? asset_file_in_scope(*local, asset_bases_) : std::nullopt;
    if (!file) {
      response.status = 403;
      response.set_content("forbidden", "text/plain; charset=utf-8");
      return;
    }
    std::ifstream in(*file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    response.set_content(bytes, content_type_for_path(file->string()));
  });
  server_.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
    ServedAsset served =
        serve_embedded_asset(config_.assets, raw_path(request), config_.content_security_policy);
    // Pages served here say so, so that their transport talks to the bridge.
    if (served.status == 200 && served.content_type.starts_with("text/html")) {
      std::size_t head = served.body.find("<head>");
      if (head != std::string::npos) served.body.insert(head + 6, std::string(kBridgePageMarker));
    }
    response.status = served.status;
    for (const auto& [name, value] : served.headers) response.set_header(name, value);
    response.set_header("Cache-Control", "no-store");
    response.set_content(served.body, served.content_type);
  });
}

void BridgeShell::stop_server() {
  {
    std::lock_guard lock(clients_mutex_);
    for (const auto& client : clients_) {
      std::lock_guard client_lock(client->mutex);
      client->closed = true;
      client->changed.notify_all();
    }
  }
  // The process ends right after the loop: calls still running on server
  // threads (a long command) are not waited for.
  if (server_thread_.joinable()) {
    server_.stop();
    server_thread_.detach();
  }
}

int BridgeShell::run(ShellHooks hooks) {
  hooks_ = std::move(hooks);
  mark_main_thread();
  loop_ = g_main_loop_new(nullptr, FALSE);
  for (const WindowOptions& options : config_.windows) {
    WindowOptions hidden = options;
    hidden.visible = false;
    if (ShellResult created = create_window(hidden); !created) {
      std::fprintf(stderr, "窗口创建失败: %s\n", created.error().c_str());
      return 1;
    }
  }
  if (hooks_.setup) {
    if (auto done = hooks_.setup(); !done) {
      std::fprintf(stderr, "启动失败: %s\n", done.error().c_str());
      return 1;
    }
  }
  if (exit_requested_) return exit_code_;
  asset_bases_ = asset_scope_folders();
  install_routes();
  port_ = options_.port == 0
              ? server_.bind_to_any_port("127.0.0.1")
              : (server_.bind_to_port("127.0.0.1", options_.port) ? options_.port : -1);
  if (port_ <= 0) {
    std::fprintf(stderr, "启动失败: 无法在 127.0.0.1 上监听\n");
    return 1;
  }
  server_thread_ = std::thread([this] { server_.listen_after_bind(); });
  serving_ = true;
  announce(std::string(kBridgeUrlPrefix) + page_url("index.html", true));
  g_main_loop_run(loop_);
  serving_ = false;
  stop_server();
  return exit_code_;
}

}  // namespace

std::unique_ptr<Shell> make_bridge_shell(ShellConfig config, BridgeOptions options) {
  return std::make_unique<BridgeShell>(std::move(config), std::move(options));
}

}  // namespace zoz::platform
