/*
 * Runs the cloud service double on loopback HTTP and, on request, HTTPS, with both servers working
 * on one shared State. A request becomes a RecordedRequest and goes to handle(), which matches it
 * against the script, applies holds and delays, then answers with a scripted fault, the route's
 * handler or a 404 envelope. The constructor registers the login, QR-status, token and user-info
 * routes, whose handlers work on the codes and tokens under State's mutex. start() and start_tls()
 * install the catch-all routes before serving begins. stop() wakes held requests before it shuts
 * the servers down, and the destructor calls it.
 */
#include "doubles/cloud/cloud_double.h"

#include "doubles/common/double_server.h"
#include "doubles/common/double_text.h"

#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <set>
#include <stdexcept>
#include <thread>

namespace zoz::doubles {
namespace {

// Base64 with the URL-safe alphabet and no "=" padding. A 32-byte digest has ten full groups (40
// characters) and two bytes left over (3 more), so it gives 43 characters. The loop tests `i + 2 <
// size` because `size - 2` would wrap around for inputs shorter than two bytes.
std::string base64url(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < size; i += 3) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
            kAlphabet[v & 63]};
  }
  // One leftover byte needs two characters and two bytes need three; the missing low bits are
  // zero. The single byte 0xFF gives v = 0xFF0000, so the indexes are 63 and 48 and the text is
  // "_w".
  if (size - i == 1) {
    unsigned v = data[i] << 16;
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63]};
  } else if (size - i == 2) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63]};
  }
  return out;
}

// Encodes the raw SHA-256 bytes, not their hex text, as PKCE expects. The token exchange compares
// the result with the challenge stored for the QR code.
std::string pkce_challenge(const std::string& verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  return base64url(digest, length);
}

DoubleAnswer envelope_ok(DoubleJson data) {
  return DoubleAnswer::json(
      {{"state", true}, {"code", 0}, {"message", ""}, {"data", std::move(data)}});
}

// `status` is the HTTP status and `code` the service's own. The passport routes refuse with HTTP
// 200, so a client has to look at `state` and `code` there, while user-info refuses with a real
// 401.
DoubleAnswer envelope_error(int status, int code, const std::string& message) {
  return DoubleAnswer::json({{"state", false}, {"code", code}, {"message", message}, {"data", {}}},
                            status);
}

}  // namespace

// dump() throws on strings that are not valid UTF-8, so text taken from a request must be valid
// before it is put into an answer.
DoubleAnswer DoubleAnswer::json(const DoubleJson& value, int status) {
  DoubleAnswer answer;
  answer.status = status;
  answer.body = value.dump();
  return answer;
}

// One login attempt. The client has to send uid, time and sign back unchanged to read the status;
// the challenge stays here until the token exchange checks it.
struct QrCode {
  std::string uid;
  std::string time;
  std::string sign;
  std::string challenge;
  int status = 0;
};

// Shared by the threads of both servers and by the test that scripts the double.
struct CloudDouble::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::unique_ptr<httplib::SSLServer> tls_server;
  std::thread tls_thread;
  int tls_port = 0;
  // Shared pointers, because a running transfer goes on updating its record even after reset() has
  // emptied this list.
  std::vector<std::shared_ptr<StreamedAnswer>> streams;
  // The common time base for the arrival times of requests on both servers.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  DoubleScript<RecordedRequest, DoubleAnswer, ScriptedFault> script;
  SecretJournal journal{"ZOZ_CLOUD_DOUBLE_SECRETS"};

  // Guards the members below it and `streams`. It is not recursive and the handlers lock it
  // themselves, so handle() must have released it before it calls one.
  std::mutex mutex;
  // The newest code is at the back, which is the one set_qr_status() changes.
  std::deque<QrCode> qr_codes;
  std::set<std::string> access_tokens;
  std::set<std::string> refresh_tokens;
  DoubleJson profile;
  // JSON rather than a number, so that a test can send a string or another odd value, or null to
  // leave the member out.
  DoubleJson lifetime = 7200;
  // Keyed by route alone, so two methods on the same path share a delay, and likewise a hold.
  std::map<std::string, std::chrono::milliseconds> delays;
  // Held routes: how many more requests of each pass before the rest wait
  // (until the hold is lifted or the double stops).
  std::map<std::string, int> holds;
  std::condition_variable hold_lifted;
  // Set by stop() and not cleared again, so from then on a hold no longer blocks a request.
  bool stopping = false;

  // The caller must hold the mutex. Earlier pairs stay valid, because a new pair is added to the
  // sets and replaces nothing.
  CloudDouble::Tokens issue() {
    CloudDouble::Tokens tokens{"qelsecret-at-" + random_hex(16), "qelsecret-rt-" + random_hex(16)};
    access_tokens.insert(tokens.access_token);
    refresh_tokens.insert(tokens.refresh_token);
    journal.remember(tokens.access_token);
    journal.remember(tokens.refresh_token);
    return tokens;
  }

  DoubleJson token_data(const CloudDouble::Tokens& tokens) {
    DoubleJson data = {{"access_token", tokens.access_token},
                       {"refresh_token", tokens.refresh_token}};
    if (!lifetime.is_null()) data["expires_in"] = lifetime;
    return data;
  }
};

// The handlers capture `this` and reach the state through it, so they depend on the double staying
// at one address; the deleted copy operations keep it there.
CloudDouble::CloudDouble() : state_(std::make_unique<State>()) {
  // face_s has no scheme while the other two do, so a client has to cope with both forms. reset()
  // leaves the profile as it is.
  state_->profile = {{"user_id", 20240101},
                     {"user_name", "云端测试用户"},
                     {"face",
                      {{"face_s", "//img.qel.invalid/face_s.png"},
                       {"face_m", "https://img.qel.invalid/face_m.png"},
                       {"face_l", "https://img.qel.invalid/face_l.png"}}}};

  // The passport API: device code for a QR login.
  route("POST", "/passport/open/authDeviceCode", [this](const RecordedRequest& request) {
    std::lock_guard lock(state_->mutex);
    // The checks run in order, so a request with a wrong client id and no challenge is told about
    // the client id.
    if (request.param("client_id") != kAppId) {
      return envelope_error(200, 40101001, "client_id 无效");
    }
    if (request.param("code_challenge_method") != "sha256" ||
        request.param("code_challenge").empty()) {
      return envelope_error(200, 40101002, "code_challenge 缺失");
    }
    QrCode code;
    code.uid = random_hex(12);
    // Kept as text, because the status route compares it with the request parameter character by
    // character.
    code.time = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
    // A signature with "+" and "/" shows that the client percent-encodes it.
    code.sign = "s+" + random_hex(6) + "/" + random_hex(6) + "=";
    code.challenge = request.param("code_challenge");
    // Older codes stay in the list, so several logins can be pending and are told apart by uid.
    state_->qr_codes.push_back(code);
    return envelope_ok({{"uid", code.uid},
                        {"time", code.time},
                        {"sign", code.sign},
                        {"qrcode", "https://qrcode.qel.invalid/scan?uid=" + code.uid}});
  });

  // The QR-status API.
  route("GET", "/qrcode/get/status/", [this](const RecordedRequest& request) {
    std::lock_guard lock(state_->mutex);
    for (const auto& code : state_->qr_codes) {
      if (code.uid != request.param("uid")) continue;
      // Both values must match the issued ones exactly. A sign whose "+" was sent unencoded is
      // decoded as a space in a form-style query and fails here.
      if (code.time != request.param("time") || code.sign != request.param("sign")) {
        // This API gives `state` as a number, 0 or 1, where the passport routes use a boolean.
        return DoubleAnswer::json({{"state", 0}, {"code", 0}, {"message", "签名无效"}});
      }
      return DoubleAnswer::json(
          {{"state", 1},
           {"code", 0},
           {"message", ""},
           {"data", {{"msg", ""}, {"status", code.status}, {"version", ""}}}});
    }
    return DoubleAnswer::json({{"state", 0}, {"code", 0}, {"message", "二维码不存在"}});
  });

  // The passport API: the confirmed device code for tokens (PKCE checked).
  route("POST", "/passport/open/deviceCodeToToken", [this](const RecordedRequest& request) {
    std::lock_guard lock(state_->mutex);
    // Remembered before the checks, so the verifier of a failed exchange is in the list of secrets
    // too.
    state_->journal.remember(request.param("code_verifier"));
    for (auto& code : state_->qr_codes) {
      if (code.uid != request.param("uid")) continue;
      // Tested before the verifier, so an unconfirmed code gets 40140120 even when the verifier is
      // wrong as well. A wrong verifier leaves the status at 2, and a later try with the right one
      // succeeds.
      if (code.status != 2) return envelope_error(200, 40140120, "二维码尚未确认");
      if (pkce_challenge(request.param("code_verifier")) != code.challenge) {
        return envelope_error(200, 40140126, "code_verifier 校验失败");
      }
      // The code stays in the list. A second exchange fails the status test above, and the status
      // route now reports -1.
      code.status = -1;  // a device code is exchanged once
      return envelope_ok(state_->token_data(state_->issue()));
    }
    return envelope_error(200, 40140121, "uid 无效");
  });

  // The passport API: a refresh token for a new pair (the old one is spent).
  route("POST", "/passport/open/refreshToken", [this](const RecordedRequest& request) {
    std::lock_guard lock(state_->mutex);
    std::string refresh = request.param("refresh_token");
    state_->journal.remember(refresh);
    // erase() tests and spends the token in one step, so using it a second time is refused. Access
    // tokens issued earlier are still accepted.
    if (!state_->refresh_tokens.erase(refresh)) {
      return envelope_error(200, 40140116, "refresh_token 无效");
    }
    return envelope_ok(state_->token_data(state_->issue()));
  });

  // The open-platform API: the account behind a Bearer token.
  route("GET", "/open-api/open/user/info", [this](const RecordedRequest& request) {
    std::lock_guard lock(state_->mutex);
    std::string authorization = request.header("Authorization");
    const std::string prefix = "Bearer ";
    // A missing header or another scheme gives an empty token, which is not in the set because
    // issued tokens have a prefix and are not empty.
    std::string token =
        authorization.rfind(prefix, 0) == 0 ? authorization.substr(prefix.size()) : "";
    if (!state_->access_tokens.count(token)) {
      return envelope_error(401, 40140125, "access_token 无效或已过期");
    }
    return envelope_ok(state_->profile);
  });
}

// The server threads use state_, so they must have ended before it is destroyed. stop() may run
// twice on one object, once by hand and once here.
CloudDouble::~CloudDouble() {
  stop();
}

namespace {

// Collects the query, the form fields and the multipart parts in one `params`, so a handler need
// not know which way a value arrived.
RecordedRequest record_of(const httplib::Request& in, std::chrono::steady_clock::time_point started,
                          std::string body,
                          std::vector<std::pair<std::string, std::string>> parts) {
  RecordedRequest request;
  record_basics(in, started, request);
  request.body = std::move(body);
  parse_pairs(request.query, request.params);
  // Only the start is compared, because a charset may follow the media type.
  if (in.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
    parse_pairs(request.body, request.params);
  }
  for (const auto& [name, value] : parts) request.params.emplace(name, value);
  // Moved last, since the loop above still reads the parts.
  request.parts = std::move(parts);
  return request;
}

}  // namespace

// Catches every path of the five methods and leaves the choice of route to handle(), so unknown
// paths reach the script as well. The callbacks hold `this`, so the double must outlive both
// servers.
void CloudDouble::install(httplib::Server& server) {
  auto serve = [this](const httplib::Request& in, httplib::Response& out, std::string body,
                      std::vector<std::pair<std::string, std::string>> parts) {
    RecordedRequest request = record_of(in, state_->started, std::move(body), std::move(parts));
    DoubleAnswer answer = handle(request);
    // A plain answer to a byte-range request is left for the server to cut
    // and mark 206.
    if (answer.status != 200 || in.ranges.empty() || answer.stream) out.status = answer.status;
    for (const auto& [name, value] : answer.headers) out.set_header(name, value);
    if (answer.endless) {
      // Set here because a range request skipped it above, and an answer without a length cannot
      // be cut to a range.
      out.status = answer.status;
      // One 64 KiB block, shared by the calls and sent again and again. When the client is gone
      // the write fails, and the false result ends the transfer.
      auto piece = std::make_shared<std::string>(64 * 1024, '\x47');
      out.set_chunked_content_provider(answer.content_type,
                                       [piece](std::size_t, httplib::DataSink& sink) {
                                         return sink.write(piece->data(), piece->size());
                                       });
      return;
    }
    if (!answer.stream) {
      out.set_content(answer.body, answer.content_type.c_str());
      return;
    }
    // Shared by the list that streams() reads and the two callbacks below.
    auto record = std::make_shared<StreamedAnswer>();
    record->route = request.route;
    // Read before the body is moved away below.
    record->size = answer.body.size();
    {
      std::lock_guard lock(state_->mutex);
      state_->streams.push_back(record);
    }
    // The server calls the provider after this function has returned, so the callbacks have to own
    // the body together.
    auto streamed = std::make_shared<std::string>(std::move(answer.body));
    out.set_content_provider(
        streamed->size(), answer.content_type,
        [this, streamed, record](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // Small pieces let `written` follow the client. A body of 150,000 bytes goes out as
          // 65,536, 65,536 and 18,928 bytes.
          std::size_t piece = std::min<std::size_t>(length, 64 * 1024);
          // A failed write leaves `written` at the end of the last piece that went through, which
          // shows how far the client read.
          if (!sink.write(streamed->data() + offset, piece)) return false;
          std::lock_guard lock(state_->mutex);
          record->written = offset + piece;
          return true;
        },
        [this, streamed, record](bool success) {
          std::lock_guard lock(state_->mutex);
          record->finished = true;
          // Needs both a transfer that ended well and a last piece that reached the end of the
          // body.
          record->complete = success && record->written == streamed->size();
        });
  };
  auto plain = [serve](const httplib::Request& in, httplib::Response& out) {
    serve(in, out, in.body, {});
  };
  // Bodies are read here so that multipart parts keep their order.
  auto with_body = [serve](const httplib::Request& in, httplib::Response& out,
                           const httplib::ContentReader& reader) {
    std::string body;
    std::vector<std::pair<std::string, std::string>> parts;
    if (in.is_multipart_form_data()) {
      // The first callback runs once for each part and the second for its data, possibly in
      // several chunks, so data is added to the newest part. The body stays empty.
      reader(
          [&parts](const httplib::MultipartFormData& part) {
            parts.emplace_back(part.name, std::string());
            return true;
          },
          [&parts](const char* data, std::size_t size) {
            if (!parts.empty()) parts.back().second.append(data, size);
            return true;
          });
    } else {
      reader([&body](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
      });
    }
    serve(in, out, std::move(body), std::move(parts));
  };
  server.Get(".*", plain);
  server.Post(".*", with_body);
  server.Put(".*", with_body);
  server.Delete(".*", plain);
  server.Patch(".*", with_body);
  // One request per connection: idle keep-alive connections would hold up
  // stop() for seconds.
  server.set_keep_alive_max_count(1);
}

// The routes go in before the server listens, so the first request already finds them. port() and
// the base URLs are useful only after this call.
void CloudDouble::start() {
  install(state_->server);
  state_->port = serve_on_loopback(state_->server, state_->thread, "the cloud double");
}

void CloudDouble::start_tls(const std::string& certificate_file, const std::string& key_file) {
  state_->tls_server =
      std::make_unique<httplib::SSLServer>(certificate_file.c_str(), key_file.c_str());
  // A certificate or key that cannot be loaded makes the server invalid, and the call throws
  // before a port is bound.
  if (!state_->tls_server->is_valid())
    throw std::runtime_error("the cloud double's TLS is invalid");
  install(*state_->tls_server);
  state_->tls_port =
      serve_on_loopback(*state_->tls_server, state_->tls_thread, "the cloud double's TLS server");
}

// The order matters: a held request occupies a server thread, so it has to be woken before the
// servers are asked to finish. The flag is set under the mutex so that a request about to wait
// cannot miss it.
void CloudDouble::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->hold_lifted.notify_all();
  stop_serving(state_->server, state_->thread);
  if (state_->tls_server) stop_serving(*state_->tls_server, state_->tls_thread);
}

int CloudDouble::port() const {
  return state_->port;
}

int CloudDouble::tls_port() const {
  return state_->tls_port;
}

std::string CloudDouble::base_url() const {
  return loopback_base(state_->port);
}

// The addresses contain the port, so call this after start().
std::vector<std::pair<std::string, std::string>> CloudDouble::environment() const {
  return {{"ZOZIVEDED_QEL_PASSPORT_BASE", passport_base()},
          {"ZOZIVEDED_QEL_QR_STATUS_BASE", qr_status_base()},
          {"ZOZIVEDED_QEL_OPEN_BASE", open_base()},
          {"ZOZIVEDED_QEL_WEB_API_BASE", web_api_base()},
          {"ZOZIVEDED_QEL_WEB_BASE", web_origin()},
          {"ZOZIVEDED_OPEN_APP_ID", kAppId}};
}

// The script is asked first, so what answers a request is settled before it waits. A fault pushed
// while a request is held does not change that request's answer.
DoubleAnswer CloudDouble::handle(RecordedRequest& request) {
  auto met = state_->script.dispatch(request);
  std::chrono::milliseconds delay{0};
  {
    std::unique_lock lock(state_->mutex);
    auto held = state_->holds.find(request.route);
    // A route without an entry passes freely, a positive count is used up by one, and zero waits.
    // After hold(route, 1) the first request takes the count to 0 and the second waits; another
    // hold(route, 1) lets one waiter through.
    if (held != state_->holds.end() && held->second > 0) {
      --held->second;
    } else if (held != state_->holds.end()) {
      // The wait releases the mutex, so other routes go on. contains() is tested before [], which
      // would otherwise create an entry for a route whose hold was lifted.
      state_->hold_lifted.wait(lock, [&] {
        return state_->stopping || !state_->holds.contains(request.route) ||
               state_->holds[request.route] > 0;
      });
      auto again = state_->holds.find(request.route);
      // Takes the pass that ended the wait, before the lock is released. With one pass and three
      // waiters, the other two see 0 again and keep waiting.
      if (again != state_->holds.end() && again->second > 0) --again->second;
    }
    auto slow = state_->delays.find(request.route);
    if (slow != state_->delays.end()) delay = slow->second;
  }
  // The delays add up: 200 ms for the route and 300 ms for the fault make 500 ms. The sleep comes
  // after the lock is released, so other requests are not slowed.
  if (met.scripted) delay += met.scripted->delay;
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  if (met.scripted) return met.scripted->answer;
  if (!met.handler) return envelope_error(404, 404, "no such route in the cloud double");
  return met.handler(request);
}

void CloudDouble::set_profile(DoubleJson data) {
  std::lock_guard lock(state_->mutex);
  state_->profile = std::move(data);
}

void CloudDouble::set_token_lifetime(DoubleJson expires_in) {
  std::lock_guard lock(state_->mutex);
  state_->lifetime = std::move(expires_in);
}

// Has no effect before the first QR code is requested.
void CloudDouble::set_qr_status(int status) {
  std::lock_guard lock(state_->mutex);
  if (!state_->qr_codes.empty()) state_->qr_codes.back().status = status;
}

// Refresh tokens stay valid, so a client can recover with a refresh; tokens issued later are
// accepted.
void CloudDouble::expire_access_tokens() {
  std::lock_guard lock(state_->mutex);
  state_->access_tokens.clear();
}

void CloudDouble::refuse_refresh_tokens() {
  std::lock_guard lock(state_->mutex);
  state_->refresh_tokens.clear();
}

void CloudDouble::push_fault(const std::string& route, ScriptedFault fault) {
  state_->script.push(route, std::move(fault));
}

void CloudDouble::set_delay(const std::string& route, std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->delays[route] = delay;
}

// Sets the number of passes and does not add to what is left. With 0, the next request waits at
// once.
void CloudDouble::hold(const std::string& route, int passing) {
  {
    std::lock_guard lock(state_->mutex);
    state_->holds[route] = passing;
  }
  state_->hold_lifted.notify_all();
}

void CloudDouble::lift_hold(const std::string& route) {
  {
    std::lock_guard lock(state_->mutex);
    state_->holds.erase(route);
  }
  state_->hold_lifted.notify_all();
}

void CloudDouble::route(const std::string& method, const std::string& route, RouteHandler handler) {
  state_->script.route(method, route, std::move(handler));
}

CloudDouble::Tokens CloudDouble::issue_tokens() {
  std::lock_guard lock(state_->mutex);
  return state_->issue();
}

// Locks the double's mutex itself, so it must not be called with that mutex held.
bool CloudDouble::accepts_access_token(const RecordedRequest& request) {
  const std::string prefix = "Bearer ";
  std::string authorization = request.header("Authorization");
  if (authorization.rfind(prefix, 0) != 0) return false;
  std::lock_guard lock(state_->mutex);
  return state_->access_tokens.count(authorization.substr(prefix.size())) > 0;
}

void CloudDouble::remember_secret(const std::string& secret) {
  state_->journal.remember(secret);
}

// Requests held at this moment go on, because their hold is gone when they wake. A transfer still
// running keeps its own record but is no longer listed.
void CloudDouble::reset() {
  state_->script.forget();
  std::lock_guard lock(state_->mutex);
  state_->streams.clear();
  state_->qr_codes.clear();
  state_->access_tokens.clear();
  state_->refresh_tokens.clear();
  state_->delays.clear();
  state_->holds.clear();
  state_->hold_lifted.notify_all();
  state_->lifetime = 7200;
}

std::vector<RecordedRequest> CloudDouble::requests() {
  return state_->script.requests();
}

std::vector<RecordedRequest> CloudDouble::requests_to(const std::string& route) {
  return state_->script.requests_to(route);
}

std::size_t CloudDouble::count(const std::string& route) {
  return state_->script.count(route);
}

// Returns copies made under the lock, as running transfers may still change the records.
std::vector<StreamedAnswer> CloudDouble::streams() {
  std::lock_guard lock(state_->mutex);
  std::vector<StreamedAnswer> out;
  for (const auto& stream : state_->streams) out.push_back(*stream);
  return out;
}

std::vector<std::string> CloudDouble::secrets() {
  return state_->journal.list();
}

}  // namespace zoz::doubles
