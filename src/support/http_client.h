// The HTTP client of every networked subsystem: libcurl over one connection
// pool shared by the whole process.
//
//   HttpClient client({.user_agent = "...", .timeout = std::chrono::seconds(30)});
//   auto answer = client.send(HttpRequest::get(url).with_header("Authorization", bearer));
//   if (!answer) { answer.error().kind == HttpErrorKind::timeout ... }
//
// Only http and https are ever fetched, also on redirects. Sending blocks the
// calling thread (tasks may block). Nothing is logged: request headers and
// bodies (tokens, cookies) never appear in an error's detail.
//
// Time limits, per request or as the client's defaults:
//   timeout         the whole request, from sending until the body has been
//                   read (across redirects); kNoTimeLimit for none.
//   connect_timeout name resolution, TCP and TLS set-up of each connection.
//   low_speed       aborts a request when fewer than `bytes_per_second`
//                   arrive for `window` in a row, also while waiting for the
//                   answer: a stalled server ends without a total limit.
//   rate_floor      aborts a request that, `grace` after it was sent, has
//                   received fewer bytes (headers and bodies of every hop)
//                   than `bytes_per_second` for each second past the grace:
//                   a trickle that keeps the low-speed limit at bay (one
//                   byte a second, for ever) ends too, however long that
//                   limit's window, and no answer of the largest size a
//                   caller accepts outlasts grace + size / rate.
// All of them fail with `HttpErrorKind::timeout` (a `body_error` once the
// status has arrived).
//
// Redirects (301, 302, 303, 307, 308) are followed by the client itself, at
// most kMaxRedirects in a row (one more fails with `transfer`); a
// redirect's body is dropped (no receiver sees it) but capped all the same,
// at `max_body_bytes` or kMaxRedirectBodyBytes, whichever is smaller, so
// that no body the client reads is without a cap. 303, and 301
// or 302 after a POST, go on as a GET without a body; 307 and 308 repeat the
// method and body. "Authorization", "Cookie" and the request's
// `origin_bound_headers` are sent only while the address keeps the first
// request's scheme, host and port: a hop elsewhere drops them (also when a
// later hop comes back).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/multipart.h"
#include "support/result.h"
#include "support/url.h"

namespace zoz::support {

struct HttpHeader {
  std::string name;
  std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;

// Bytes `first` to `last` inclusive; an open end reads to the end.
struct ByteRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;
};

// A streamed request body: fills up to `size` bytes of `buffer` and returns
// how many it wrote, 0 at the end.
using BodySource = std::function<std::size_t(char* buffer, std::size_t size)>;
// Receives the response body piece by piece; false stops the transfer.
using BodySink = std::function<bool(std::string_view piece)>;

// Set it to true from any thread to stop a request in flight.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::uint64_t kDefaultMaxBodyBytes = 64ull << 20;
// A redirect's body is a line or a short page; one larger ends the request
// (`too_large`), whatever the request's own cap.
inline constexpr std::uint64_t kMaxRedirectBodyBytes = 1ull << 20;
inline constexpr int kMaxRedirects = 10;
// A `timeout` of zero: the request may take as long as it takes.
inline constexpr std::chrono::milliseconds kNoTimeLimit{0};

// Fewer than `bytes_per_second` for `window` in a row ends the request.
struct LowSpeedLimit {
  std::uint32_t bytes_per_second = 1;
  std::chrono::seconds window{60};
};

// Less than `bytes_per_second` on average since `grace` after sending ends
// the request.
struct RateFloor {
  std::uint32_t bytes_per_second = 4096;
  std::chrono::milliseconds grace{std::chrono::seconds(60)};
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  // A streamed body takes the place of `body`; such a request can be sent
  // only once (it cannot be copied for a retry).
  BodySource body_source;
  // Whole request, from sending until the body has been read; none: the
  // client's time-out; kNoTimeLimit: no limit.
  std::optional<std::chrono::milliseconds> timeout;
  // Set-up of each connection; none: the client's.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // None: the client's.
  std::optional<LowSpeedLimit> low_speed;
  // None: the client's.
  std::optional<RateFloor> rate_floor;
  // Header names (any case) that go only to the first scheme, host and
  // port, besides "Authorization" and "Cookie": credentials of one service.
  std::vector<std::string> origin_bound_headers;
  std::optional<ByteRange> range;
  // The running cap on the response body; a larger body fails with
  // `too_large`, one announced larger (Content-Length) before it is read.
  // A receiver (`send_streaming`) that applies a cap of its own still sets
  // one here: the client caps what no receiver sees (redirects) by it too.
  std::uint64_t max_body_bytes = kDefaultMaxBodyBytes;
  bool follow_redirects = true;
  CancelFlag cancel;
  // Set when building the request failed (for example an address that does
  // not parse); sending it fails with `invalid_request` and this text.
  std::optional<std::string> build_error;

  static HttpRequest get(std::string url);
  // GET with the pairs form-encoded onto the address's query, in order; an
  // address that does not parse makes a request that fails to send.
  static HttpRequest get(std::string url, const QueryPairs& query);
  // POST with an application/x-www-form-urlencoded body.
  static HttpRequest post_form(std::string url, const QueryPairs& fields);
  // POST with a multipart/form-data body of text fields, in order.
  static HttpRequest post_multipart(std::string url, const MultipartFields& fields);

  // Adds a header (a request may carry a name more than once).
  HttpRequest& with_header(std::string name, std::string value) &;
  HttpRequest&& with_header(std::string name, std::string value) &&;
  HttpRequest&& with_timeout(std::chrono::milliseconds limit) &&;
  // Adds a header that a redirect to another origin drops.
  HttpRequest&& with_origin_bound_header(std::string name, std::string value) &&;

  // True when the request can be sent again: built without failure and
  // without a streamed body.
  bool can_copy() const { return !body_source && !build_error; }
};

enum class HttpErrorKind {
  invalid_request,  // bad address, scheme other than http(s), unsafe header
  timeout,          // the request's time limit ran out
  connect,          // name resolution or connection failed
  tls,              // TLS handshake or certificate check failed
  too_large,        // the body passed `max_body_bytes`
  cancelled,        // the cancel flag was set or the sink stopped
  transfer,         // anything else while sending or receiving
};

// A request that got no (complete) answer. `detail` is libcurl's short
// description, for diagnostics; it never holds headers or bodies.
struct HttpError {
  HttpErrorKind kind = HttpErrorKind::transfer;
  std::string detail;

  bool is_timeout() const { return kind == HttpErrorKind::timeout; }
};

struct HttpResponse {
  std::uint16_t status = 0;
  HttpHeaders headers;  // of the final response, in arrival order
  std::string body;     // empty for `send_streaming`
  std::string effective_url;
  // The body's length as the server declared it (Content-Length), when the
  // body is sent as it is stored: unknown for a chunked or content-encoded
  // body, whose delivered length may differ.
  std::optional<std::uint64_t> declared_length;
  // Set when the status and headers arrived but the body did not (the
  // connection broke, the time-out ran out, the cap was passed).
  std::optional<HttpError> body_error;

  // The first header of that name, compared without regard to ASCII case.
  const std::string* header(std::string_view name) const;
};

// The charset parameter of a Content-Type value ("text/plain; charset=GBK"
// gives "gbk"), lower-cased, without quotes; empty when there is none.
std::string content_type_charset(std::string_view content_type);

struct HttpClientOptions {
  // Sent on every request that does not name its own User-Agent.
  std::string user_agent;
  // For requests without a time-out of their own (kNoTimeLimit: none).
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  // Extra certificate authority file (tests with a local HTTPS double).
  std::string ca_file;
  // For requests without limits of their own: an absent connect time-out
  // is libcurl's 300 s, an absent low-speed limit none.
  std::optional<std::chrono::milliseconds> connect_timeout = std::nullopt;
  std::optional<LowSpeedLimit> low_speed = std::nullopt;
  // For requests without a floor of their own: none.
  std::optional<RateFloor> rate_floor = std::nullopt;
};

using HttpResult = Result<HttpResponse, HttpError>;

// Sees the final answer's status, headers and declared length once, before
// its first body piece (redirects that are followed are not shown); false
// stops the transfer, which then fails with `cancelled`.
using HeadSink = std::function<bool(const HttpResponse& head)>;

// A cheap handle: copies share the options and the process's pool.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});

  // Sends the request and reads the whole body.
  HttpResult send(const HttpRequest& request) const;
  // Sends the request and hands the body to `sink` as it arrives; `head`,
  // when given, sees the answer first.
  HttpResult send_streaming(const HttpRequest& request, const BodySink& sink,
                            const HeadSink& head = {}) const;

  const HttpClientOptions& options() const { return *options_; }

 private:
  std::shared_ptr<const HttpClientOptions> options_;
};

}  // namespace zoz::support
