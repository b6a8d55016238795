// A loopback double of the cloud drive service, written from what the
// client sends and expects: the passport API (device code, token exchange,
// refresh), the QR-status API, the open-platform API and the web API, each
// under its own path prefix of one server on 127.0.0.1.
//
// It keeps real state (QR codes, PKCE challenges, issued tokens), records
// every request with its arrival time and headers, and is scriptable per
// test: QR codes confirmed, expired or cancelled; tokens expired or refused;
// scripted answers (429 with Retry-After, 5xx, anything) and slow answers.
// Later endpoints (files, media, history) are added as routes of the same
// double (see `route`).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "doubles/common/double_script.h"

namespace httplib {
class Server;
}  // namespace httplib

namespace zoz::doubles {

using DoubleJson = nlohmann::json;

// A request as the double recorded it: method, route
// ("/passport/open/refreshToken": service prefix and path), raw query,
// headers, body and arrival; its `params` hold the query parameters and
// form fields, decoded, and the multipart parts too.
struct RecordedRequest : DecodedRequest {
  // The parts of a multipart/form-data body, in order (the body itself is
  // then empty).
  std::vector<std::pair<std::string, std::string>> parts;
};

struct DoubleAnswer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // With a charset, so that the server does not compress answers (a full
  // listing page is large; compressing it costs more than sending it).
  std::string content_type = "application/json; charset=utf-8";
  // Sent piece by piece; `streams()` then tells whether the client read it
  // to the end or closed the connection early.
  bool stream = false;
  // Sent piece by piece without end, until the client goes away.
  bool endless = false;

  static DoubleAnswer json(const DoubleJson& value, int status = 200);
};

// What became of a streamed answer.
struct StreamedAnswer {
  std::string route;
  std::uint64_t size = 0;
  std::uint64_t written = 0;
  bool finished = false;  // the transfer is over (sent whole or broken off)
  bool complete = false;  // every byte was written
};

// A scripted answer that replaces the next `times` answers of one route.
struct ScriptedFault {
  DoubleAnswer answer;
  std::chrono::milliseconds delay{0};
  int times = 1;
};

using RouteHandler = std::function<DoubleAnswer(const RecordedRequest&)>;

class CloudDouble {
 public:
  CloudDouble();
  ~CloudDouble();
  CloudDouble(const CloudDouble&) = delete;
  CloudDouble& operator=(const CloudDouble&) = delete;

  // Binds 127.0.0.1 on a free port and serves on a thread of its own.
  void start();
  void stop();
  // Serves every route over TLS too, on another 127.0.0.1 port.
  void start_tls(const std::string& certificate_file, const std::string& key_file);

  std::string base_url() const;  // http://127.0.0.1:PORT
  std::string passport_base() const { return base_url() + "/passport"; }
  std::string qr_status_base() const { return base_url() + "/qrcode"; }
  std::string open_base() const { return base_url() + "/open-api"; }
  std::string web_api_base() const { return base_url() + "/web-api"; }
  std::string web_origin() const { return base_url() + "/web/"; }
  // The same routes over TLS on a port of their own, with the certificate
  // and key files given (see `start_tls`); 0 until then.
  int tls_port() const;
  int port() const;
  // ZOZIVEDED_* variables that point a program at this double.
  std::vector<std::pair<std::string, std::string>> environment() const;

  // The application id the passport API accepts.
  static constexpr const char* kAppId = "100000001";

  // --- scripting ---
  // The `data` object of user-info answers.
  void set_profile(DoubleJson data);
  // The `expires_in` member of token answers (any JSON; null leaves it out).
  void set_token_lifetime(DoubleJson expires_in);
  // The status the QR-status API reports for the newest QR code: 0 waiting,
  // 1 scanned, 2 confirmed, -1 expired, -2 cancelled.
  void set_qr_status(int status);
  // Every access token issued so far is refused from now on.
  void expire_access_tokens();
  // Every refresh token is refused from now on.
  void refuse_refresh_tokens();
  // Answers `route` with the fault instead of its own answer.
  void push_fault(const std::string& route, ScriptedFault fault);
  // Every answer of `route` waits this long first.
  void set_delay(const std::string& route, std::chrono::milliseconds delay);
  // Holds `route`: the next `passing` requests go through, later ones wait
  // until another `hold` lets more pass, `lift_hold` or `stop`.
  void hold(const std::string& route, int passing);
  void lift_hold(const std::string& route);
  // Adds or replaces the handler of `method` + `route` (later endpoints).
  void route(const std::string& method, const std::string& route, RouteHandler handler);
  // Issues a valid token pair, as a finished login would have.
  struct Tokens {
    std::string access_token;
    std::string refresh_token;
  };
  Tokens issue_tokens();
  // Whether the request carries "Authorization: Bearer <token>" with a
  // token the double issued and has not expired (for the routes of later
  // endpoints).
  bool accepts_access_token(const RecordedRequest& request);
  // Registers a value the client must never print (for example a cookie
  // that a test stores).
  void remember_secret(const std::string& secret);
  // Forgets requests, QR codes, tokens, faults, delays and holds.
  void reset();

  // --- inspection ---
  std::vector<RecordedRequest> requests();
  std::vector<RecordedRequest> requests_to(const std::string& route);
  std::size_t count(const std::string& route);
  std::vector<StreamedAnswer> streams();
  // Every token and verifier the double issued or received, and every
  // remembered secret. When the environment variable ZOZ_CLOUD_DOUBLE_SECRETS
  // names a file, each one is also appended to it as it appears.
  std::vector<std::string> secrets();

 private:
  struct State;
  DoubleAnswer handle(RecordedRequest& request);
  // Every route on one of the double's servers.
  void install(httplib::Server& server);

  std::unique_ptr<State> state_;
};

}  // namespace zoz::doubles
