/*
 * Runs the application without native windows: a loopback HTTP server offers the embedded pages,
 * local files, commands and events, and each window is just a record in a map. A command enters
 * through route on the server's thread, passes the host, origin and token check, and is posted to
 * the main loop, where the plugin handler or the page_call hook takes it. Events travel the other
 * way, through push_event into the open streams. run sets up windows, the setup hook, asset
 * folders and server in that order, then stays in the main loop until the last window is destroyed
 * or an exit is requested.
 */
#include "platform/bridge_shell.h"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/access_rules.h"
#include "platform/asset_reply.h"
#include "platform/asset_scope.h"
#include "platform/http_page_calls.h"
#include "platform/known_folders.h"
#include "platform/loopback_http.h"
#include "platform/main_loop.h"
#include "platform/plugin_calls.h"
#include "support/text.h"

namespace zoz::platform {
namespace {

using support::Json;

// Escapes a query value: everything but the unreserved characters.
std::string encode_query_value(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : value) {
    // A plain char may be negative, which isalnum does not accept and which would break the table
    // index below. As an unsigned byte, 0xE4 splits into 14 and 4 and becomes "%E4".
    auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

HttpResponse json_answer(int status, std::string json_text) {
  HttpResponse response;
  response.status = status;
  response.set("Content-Type", "application/json");
  response.body = std::move(json_text);
  return response;
}

// One page's event stream.
struct EventClient {
  std::string label;
  std::shared_ptr<HttpBodyStream> stream;
};

// Streams a local file of the asset scope, or the part a Range header asks
// for, from a thread of its own: a slow disk or a slow reader holds that
// thread only, and memory stays within the stream's buffer.
void stream_asset(std::string requested, std::string range_header, bool head_only,
                  std::vector<std::filesystem::path> bases,
                  std::shared_ptr<HttpExchange> exchange) {
  // The reply keeps the descriptor for the whole function, so it is closed on every way out, after
  // the last read.
  AssetReply reply = answer_asset_request(requested, range_header, bases);
  HttpResponse response;
  response.status = reply.status;
  if (reply.status == 403) {
    response.set("Content-Type", "text/plain; charset=utf-8");
    response.body = "forbidden";
    exchange->respond(std::move(response));
    return;
  }
  response.headers = std::move(reply.headers);
  if (reply.status == 416) {
    exchange->respond(std::move(response));
    return;
  }
  response.streamed = true;
  // A HEAD request announces the same length as a GET; it differs only in that nothing is left to
  // send below.
  response.stream_length = reply.length;
  std::shared_ptr<HttpBodyStream> stream = exchange->respond_streamed(std::move(response));
  constexpr std::size_t kPiece = 256 * 1024;
  std::uint64_t at = reply.first;
  std::uint64_t left = head_only ? 0 : reply.length;
  while (left > 0 && !stream->gone()) {
    // With first 100 and length 300000, the first piece has 262144 bytes and the second, read at
    // 262244, the remaining 37856. A short read moves both counters by what was really read, so
    // the next round continues from there.
    std::string piece(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, left)), '\0');
    ssize_t got = pread(reply.fd(), piece.data(), piece.size(), static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // shorter than it was: the answer ends early
    piece.resize(static_cast<std::size_t>(got));
    at += static_cast<std::uint64_t>(got);
    left -= static_cast<std::uint64_t>(got);
    if (!stream->write_when_room(std::move(piece))) break;
  }
  stream->finish();
}

// The state a desktop window would have, kept as plain values. The show, hide, minimize and
// similar calls change these values and nothing else.
struct WindowRecord {
  WindowOptions options;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool focused = false;
  // When set, close leaves the window in place and sends its page an event; the window goes once
  // destroy is called.
  bool takes_close_requests = false;
};

class BridgeShell final : public Shell {
 public:
  BridgeShell(ShellConfig config, BridgeOptions options)
      : config_(std::move(config)), options_(std::move(options)), token_(random_token()) {}
  // run stops the server after its loop; this also covers a run that returned before reaching that
  // point.
  ~BridgeShell() override { stop_server(); }

  int run(ShellHooks hooks) override;

  ShellResult emit(std::string_view event, std::string payload_json) override {
    push_event(nullptr, event, payload_json);
    return support::Ok{};
  }
  ShellResult emit_to(std::string_view label, std::string_view event,
                      std::string payload_json) override {
    // Success means that the window exists, not that a page received the event: with no open
    // stream under this label, nothing is written.
    if (!has_window(label)) return "no window labelled " + std::string(label);
    push_event(&label, event, payload_json);
    return support::Ok{};
  }
  void request_exit(int code) override {
    post_to_main([this, code] {
      exit_code_ = code;
      // A quit has no effect on a loop that is not yet running, because g_main_loop_run marks it
      // as running afresh. The flag lets run return without entering the loop if the request was
      // carried out by the end of setup.
      exit_requested_ = true;
      if (loop_ != nullptr) g_main_loop_quit(loop_);
    });
  }
  ShellResult create_window(const WindowOptions& options) override {
    {
      // The lock ends with this block, before the window is announced, so an announce callback may
      // call has_window or other methods that take the same mutex.
      std::lock_guard lock(windows_mutex_);
      if (windows_.count(options.label)) return "a window labelled " + options.label + " exists";
      WindowRecord record;
      record.options = options;
      record.visible = options.visible;
      windows_[options.label] = record;
    }
    // Until the server runs there is no port to put into an address. Windows created earlier are
    // not announced one by one, but "/bridge/windows" lists them.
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
      // The flag is copied out and the lock released first, because destroy takes the same mutex
      // and std::mutex cannot be locked twice by one thread.
      std::lock_guard lock(windows_mutex_);
      auto it = windows_.find(label);
      if (it == windows_.end()) return "no window labelled " + std::string(label);
      page_decides = it->second.takes_close_requests;
    }
    // The label is copied into the closure, since the caller's view may be gone by the time the
    // main loop runs it. This is posted before destroy posts its own event.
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
      // Decided under the lock, together with the removal, so that of two windows destroyed at
      // once exactly one finds the map empty. Quitting this way leaves the exit code as it is, 0
      // unless request_exit changed it.
      last = windows_.empty();
    }
    post_to_main([this, label = std::string(label), last] {
      if (hooks_.window_event) hooks_.window_event(label, WindowEvent::destroyed);
      if (last && loop_ != nullptr) g_main_loop_quit(loop_);
    });
    return support::Ok{};
  }
  ShellResult start_dragging(std::string_view label) override {
    // There is nothing to drag here; the empty change still reports an unknown label as an error.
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
    // One queue serves all three kinds, first in, first out, so an answer goes to whichever dialog
    // is asked for next. With the queue empty, a message gets true, while open and save get null.
    if (!dialog_answers_.empty()) {
      Json answer = std::move(dialog_answers_.front());
      dialog_answers_.pop_front();
      return answer;
    }
    return kind == "message" ? Json(true) : Json(nullptr);
  }
  support::Result<Json, std::string> open_url(std::string_view url) override {
    std::lock_guard lock(scripted_mutex_);
    // Kept so that "/bridge/opened" can report which addresses were asked for.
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
  // Finds the record and applies the change under one lock. The function passed in must not call
  // back into methods that take windows_mutex_, such as has_window, or it would block itself.
  template <class F>
  ShellResult change(std::string_view label, F apply) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return "no window labelled " + std::string(label);
    apply(it->second);
    return support::Ok{};
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_.load()); }
  std::string page_url(const std::string& page, bool with_token) const {
    std::string url = origin() + "/" + page;
    // A page that already has a query gets the token appended: "index.html?window=player"
    // continues with "&token=", plain "index.html" with "?token=".
    if (with_token) url += (page.find('?') == std::string::npos ? "?token=" : "&token=") + token_;
    return url;
  }
  void announce(const std::string& line) {
    if (options_.announce) {
      options_.announce(line);
    } else {
      std::fprintf(stdout, "%s\n", line.c_str());
      // Output to a pipe is buffered in blocks, so without the flush a program waiting for this
      // line might not see it for a long time.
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

  // A null label addresses every client. The payload is pasted into the message unchanged, so it
  // must already be valid JSON.
  void push_event(const std::string_view* label, std::string_view event,
                  std::string_view payload_json) {
    // SSE data lines: one "data:" per line of the message.
    std::string message =
        "{\"event\":" + text_json(event) + ",\"payload\":" + std::string(payload_json) + "}";
    std::string frame;
    std::size_t start = 0;
    // A message "{\n}" becomes "data: {" and "data: }", which the receiver joins with a newline
    // again. Without a newline, end is the message's size and start moves one past it, which ends
    // the loop.
    while (start <= message.size()) {
      std::size_t end = message.find('\n', start);
      if (end == std::string::npos) end = message.size();
      frame += "data: " + message.substr(start, end - start) + "\n";
      start = end + 1;
    }
    // The empty line completes the event; without it the browser would keep waiting for more
    // lines.
    frame += "\n";
    write_to_clients(label, frame);
  }
  // A stream that takes nothing more (its page has gone, or it stopped
  // reading) leaves the list.
  void write_to_clients(const std::string_view* label, const std::string& frame) {
    std::lock_guard lock(clients_mutex_);
    std::erase_if(clients_, [&](const std::shared_ptr<EventClient>& client) {
      // Returning true removes the client. One with another label gets no data, but is still
      // dropped here if its page has gone.
      if (label != nullptr && client->label != *label) return client->stream->gone();
      return !client->stream->write(frame);
    });
  }
  static gboolean keep_streams_alive(gpointer self) {
    // A line starting with a colon is a comment that an event stream's reader ignores. Besides
    // keeping quiet connections in use, the write finds streams that have ended, so they leave the
    // list even when no event is sent.
    static_cast<BridgeShell*>(self)->write_to_clients(nullptr, ": keep-alive\n\n");
    return G_SOURCE_CONTINUE;
  }

  // Nothing when the request may pass; else the refusal.
  std::optional<std::string> refusal(const HttpRequest& request) const;
  // Runs on the server's thread: answers at once or hands the request on.
  void route(HttpRequest request, std::shared_ptr<HttpExchange> exchange);
  void serve_ipc(HttpRequest request, std::shared_ptr<HttpExchange> exchange);
  void serve_events(const HttpRequest& request, const std::shared_ptr<HttpExchange>& exchange);
  void stop_server();

  ShellConfig config_;
  BridgeOptions options_;
  ShellHooks hooks_;
  // Drawn once in the constructor and constant afterwards, so the server's thread can read it
  // without a lock.
  const std::string token_;
  std::unique_ptr<LoopbackHttpServer> server_;
  unsigned keep_alive_source_ = 0;
  // Zero until the server is bound. The port and the serving flag are atomic because the main
  // thread sets them while other threads may read them.
  std::atomic<int> port_{0};
  std::atomic<bool> serving_{false};
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
  bool exit_requested_ = false;
  // Filled before the server starts and not changed later, so route reads it without a lock.
  std::vector<std::filesystem::path> asset_bases_;

  // Each mutex guards the fields between it and the next one; scripted_mutex_ covers the dialog
  // answers and both lists after it.
  std::mutex windows_mutex_;
  // The transparent comparison lets a string_view be looked up without building a string first.
  std::map<std::string, WindowRecord, std::less<>> windows_;
  std::mutex clients_mutex_;
  std::vector<std::shared_ptr<EventClient>> clients_;
  std::mutex scripted_mutex_;
  std::deque<Json> dialog_answers_;
  std::vector<std::string> opened_;
  std::vector<std::string> revealed_;
};

std::optional<std::string> BridgeShell::refusal(const HttpRequest& request) const {
  const std::string port = std::to_string(port_.load());
  std::string host = request.header("Host");
  // Comparing the name as well as the port refuses a request that reached the loopback address
  // under some other host name.
  if (host != "127.0.0.1:" + port && host != "localhost:" + port)
    return std::string("foreign host refused");
  // A missing Origin passes, since browsers leave it out of ordinary page loads; the token is
  // still required below.
  if (request.has_header("Origin")) {
    std::string from = request.header("Origin");
    if (from != "http://127.0.0.1:" + port && from != "http://localhost:" + port)
      return std::string("foreign origin refused");
  }
  // The token is looked for in this header, then the Bearer authorization, the query and the
  // cookie. The first that is not empty decides: a wrong one is refused even if a later place
  // holds the right one.
  std::string presented = request.header("X-Zoz-Token");
  if (presented.empty()) {
    std::string authorization = request.header("Authorization");
    if (authorization.starts_with("Bearer ")) presented = authorization.substr(7);
  }
  if (presented.empty()) presented = request.param("token").value_or("");
  if (presented.empty()) {
    std::string cookies = request.header("Cookie");
    // Browsers share cookies between all ports of a host, so the port in the name keeps two
    // bridges running side by side from overwriting each other's token.
    std::string name = "zoz_token_" + port + "=";
    std::size_t at = 0;
    while (at < cookies.size()) {
      std::size_t end = cookies.find(';', at);
      if (end == std::string::npos) end = cookies.size();
      // In "a=1; b=2" the second piece starts with a space, which must go before the name can be
      // compared at the start.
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

void BridgeShell::serve_ipc(HttpRequest request, std::shared_ptr<HttpExchange> exchange) {
  // The 5 characters of "/ipc/" are cut off, and route has made sure that more follows. The rest
  // is decoded, so "plugin%3Awindow%7Cshow" becomes "plugin:window|show".
  std::optional<std::string> command = percent_decode(std::string_view(request.path).substr(5));
  std::string label =
      request.has_header("X-Zoz-Label") ? request.header("X-Zoz-Label") : std::string("main");
  if (!command || command->empty())
    return exchange->respond(json_answer(400, text_json("no command named")));
  if (!has_window(label))
    return exchange->respond(json_answer(403, text_json("unknown window " + label)));
  // The shared pointer lets the closure be copied without copying the call, whose content is moved
  // to the handler when the main loop gets to it.
  auto call = std::make_shared<PageCall>(page_call_from_request(std::move(*command), request));
  call->label = label;
  call->responder = std::make_unique<HttpPageResponder>(exchange);
  // Nothing waits here: the answer goes out whenever the handler gives it,
  // or into nothing when the client has gone by then. A call that arrived
  // whole still runs: what it changes may matter to the client's page.
  post_to_main([this, call] {
    if (call->command.starts_with(kPluginPrefix)) {
      handle_plugin_call(*this, std::move(*call));
    } else if (hooks_.page_call) {
      hooks_.page_call(std::move(*call));
    }
  });
}

void BridgeShell::serve_events(const HttpRequest& request,
                               const std::shared_ptr<HttpExchange>& exchange) {
  std::string label = request.param("label").value_or("main");
  if (!has_window(label))
    return exchange->respond(json_answer(403, text_json("unknown window " + label)));
  HttpResponse response;
  response.set("Content-Type", "text/event-stream");
  response.set("Cache-Control", "no-store");
  // Asks a reverse proxy in between not to collect the stream in a buffer, which would delay
  // events.
  response.set("X-Accel-Buffering", "no");
  response.streamed = true;
  auto client = std::make_shared<EventClient>();
  client->label = label;
  client->stream = exchange->respond_streamed(std::move(response));
  std::lock_guard lock(clients_mutex_);
  // Written before the client joins the list, so it comes ahead of every event. The retry value
  // makes the browser wait 1000 milliseconds before it reconnects after a break.
  client->stream->write(": connected\nretry: 1000\n\n");
  clients_.push_back(client);
}

void BridgeShell::route(HttpRequest request, std::shared_ptr<HttpExchange> exchange) {
  // Checked before the path is looked at, so every route below, pages and local files included,
  // needs the token.
  if (auto refused = refusal(request))
    return exchange->respond(json_answer(403, text_json(*refused)));
  const std::string& path = request.path;
  const std::string& method = request.method;
  // A page address carrying the token: keep the token in a cookie and drop
  // it from the address.
  if (method == "GET" && request.param("token") && (path == "/" || path == "/index.html")) {
    // Rebuilds the query without the token: "/index.html?token=T&window=player" leads to
    // "/index.html?window=player". Values were decoded on arrival and are therefore escaped again.
    // The new address has no token parameter, so the redirect does not repeat.
    std::string query;
    for (const auto& [key, value] : request.query) {
      if (key == "token") continue;
      query += (query.empty() ? "?" : "&") + key + "=" + encode_query_value(value);
    }
    HttpResponse response;
    response.status = 303;
    response.set("Set-Cookie", "zoz_token_" + std::to_string(port_.load()) + "=" + token_ +
                                   "; Path=/; HttpOnly; SameSite=Strict");
    response.set("Location", path + query);
    return exchange->respond(std::move(response));
  }
  if (method == "POST" && path.starts_with("/ipc/") && path.size() > 5)
    return serve_ipc(std::move(request), std::move(exchange));
  if (method == "GET" && path == "/events") return serve_events(request, exchange);
  if (method == "GET" && path == "/bridge/windows") {
    support::OrderedJson list = support::OrderedJson::array();
    std::lock_guard lock(windows_mutex_);
    for (const auto& [label, record] : windows_) {
      support::OrderedJson entry;
      entry["label"] = label;
      entry["title"] = record.options.title;
      // The listed address leaves the token out, unlike the announced one.
      entry["url"] = page_url(record.options.page, false);
      entry["visible"] = record.visible;
      entry["minimized"] = record.minimized;
      entry["focused"] = record.focused;
      // The minimum inner size the desktop window would keep (null: none).
      const auto or_null = [](const std::optional<double>& value) {
        return value ? support::OrderedJson(*value) : support::OrderedJson();
      };
      entry["minWidth"] = or_null(record.options.min_width);
      entry["minHeight"] = or_null(record.options.min_height);
      list.push_back(entry);
    }
    return exchange->respond(json_answer(200, support::write_json(list)));
  }
  if (method == "POST" && path == "/bridge/dialog") {
    auto answer = support::parse_json(request.body);
    if (!answer) return exchange->respond(json_answer(400, text_json("the body is not JSON")));
    std::lock_guard lock(scripted_mutex_);
    dialog_answers_.push_back(std::move(*answer));
    return exchange->respond(json_answer(200, "null"));
  }
  if (method == "GET" && path == "/bridge/opened") {
    std::lock_guard lock(scripted_mutex_);
    support::OrderedJson record;
    record["urls"] = opened_;
    record["revealed"] = revealed_;
    return exchange->respond(json_answer(200, support::write_json(record)));
  }
  bool head = method == "HEAD";
  if ((method == "GET" || head) && path.starts_with("/asset/")) {
    // Cutting 6 characters and not 7 keeps the slash the decoder expects: "/asset/%2Fhome%2Fa.png"
    // is passed on as "/%2Fhome%2Fa.png".
    std::optional<std::string> local = local_path_from_asset_request(path.substr(6));
    if (!local) {
      HttpResponse response;
      response.status = 403;
      response.set("Content-Type", "text/plain; charset=utf-8");
      response.body = "forbidden";
      return exchange->respond(std::move(response));
    }
    // The thread gets its own copies and the exchange, and uses no member of the shell, so it can
    // outlast this object.
    std::thread(stream_asset, std::move(*local), request.header("Range"), head, asset_bases_,
                std::move(exchange))
        .detach();
    return;
  }
  if (method == "GET" || head) {
    // Any GET or HEAD that matched nothing above is looked up among the embedded files, so the
    // final answer of this function is left to other methods and to POST paths without a route.
    ServedAsset served =
        serve_embedded_asset(config_.assets, path, config_.content_security_policy);
    // Pages served here say so, so that their transport talks to the bridge.
    if (served.status == 200 && served.content_type.starts_with("text/html")) {
      std::size_t at = served.body.find("<head>");
      // Six is the length of "<head>", so the marker comes before everything else in the head,
      // including the page's scripts.
      if (at != std::string::npos) served.body.insert(at + 6, std::string(kBridgePageMarker));
    }
    HttpResponse response;
    response.status = served.status;
    for (auto& [name, value] : served.headers) response.set(std::move(name), std::move(value));
    response.set("Cache-Control", "no-store");
    response.set("Content-Type", served.content_type);
    response.body = std::move(served.body);
    return exchange->respond(std::move(response));
  }
  exchange->respond(json_answer(404, text_json("no such route")));
}

void BridgeShell::stop_server() {
  {
    std::lock_guard lock(clients_mutex_);
    for (const auto& client : clients_) client->stream->finish();
    clients_.clear();
  }
  // Clearing the id matters because this function can run twice, from run and from the destructor,
  // and removing a source that no longer exists makes GLib log a warning.
  if (keep_alive_source_ != 0) {
    g_source_remove(keep_alive_source_);
    keep_alive_source_ = 0;
  }
  // Calls still running (a long command) answer into nothing.
  if (server_) server_->stop();
}

int BridgeShell::run(ShellHooks hooks) {
  hooks_ = std::move(hooks);
  mark_main_thread();
  loop_ = g_main_loop_new(nullptr, FALSE);
  for (const WindowOptions& options : config_.windows) {
    // The configured windows start hidden whatever their options say; a later show makes them
    // visible.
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
  // Has to come before the server starts, because requests may arrive from then on and their
  // thread reads this list.
  asset_bases_ = asset_scope_folders();
  server_ = std::make_unique<LoopbackHttpServer>(
      [this](HttpRequest request, std::shared_ptr<HttpExchange> exchange) {
        route(std::move(request), std::move(exchange));
      });
  std::optional<int> bound = server_->start(options_.port);
  if (!bound) {
    std::fprintf(stderr, "启动失败: 无法在 127.0.0.1 上监听\n");
    return 1;
  }
  port_ = *bound;
  keep_alive_source_ = g_timeout_add_seconds(15, &BridgeShell::keep_streams_alive, this);
  // Set after the port, so that whoever sees it true also builds addresses with the real port.
  serving_ = true;
  announce(std::string(kBridgeUrlPrefix) + page_url("index.html", true));
  g_main_loop_run(loop_);
  // Cleared before the server stops, so a window created from here on is not announced with an
  // address that no longer answers.
  serving_ = false;
  stop_server();
  return exit_code_;
}

}  // namespace

std::unique_ptr<Shell> make_bridge_shell(ShellConfig config, BridgeOptions options) {
  // This stores the settings and draws the token; the server and the main loop start in run.
  return std::make_unique<BridgeShell>(std::move(config), std::move(options));
}

}  // namespace zoz::platform
