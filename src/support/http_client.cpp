/*
 * Sends HTTP requests through libcurl and returns either an answer or an error with its kind. Both
 * public send methods end in perform, which checks the request, sends one hop after another
 * through send_hop and follows redirects itself. During a hop libcurl calls back with header
 * lines, body blocks and progress; the callbacks share one Transfer and leave flags that perform
 * reads before it turns to libcurl's own code. The deadline and the Pace span all hops of a
 * request, while a Transfer belongs to one.
 */
#include "support/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "support/text.h"

namespace zoz::support {
namespace {

// One connection pool, DNS cache and TLS session cache for the process.
class ConnectionPool {
 public:
  static ConnectionPool& shared() {
    // Never deleted, so the pool stays valid for requests that still run while static objects are
    // destroyed at exit.
    static ConnectionPool* pool = new ConnectionPool();
    return *pool;
  }

  CURLSH* handle() const { return share_; }

 private:
  ConnectionPool() {
    // The static in shared() makes this constructor run once, on one thread, which is what the
    // global initialisation needs.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    // libcurl calls these two around its use of the shared data; without them several threads
    // could not use the share at once.
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &ConnectionPool::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &ConnectionPool::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<ConnectionPool*>(self)->mutexes_[slot(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<ConnectionPool*>(self)->mutexes_[slot(data)].unlock();
  }
  // A kind outside the array maps to mutex 0 rather than past the end. Locking and unlocking both
  // go through here, so they pick the same mutex.
  static std::size_t slot(curl_lock_data data) {
    auto index = static_cast<std::size_t>(data);
    return index < kSlots ? index : 0;
  }

  static constexpr std::size_t kSlots = CURL_LOCK_DATA_LAST;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, kSlots> mutexes_;
};

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool is_token_char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // The punctuation that HTTP allows in a token, the form of both header names and methods.
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A header that cannot be sent as one line is refused rather than sent in
// pieces (a value with a line break would inject further headers).
bool is_safe_header(const HttpHeader& header) {
  if (header.name.empty()) return false;
  for (unsigned char c : header.name) {
    if (!is_token_char(c)) return false;
  }
  for (unsigned char c : header.value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

// Header values lose spaces and tabs at both ends, nothing else: a value
// may hold other white space that its reader must see.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Other 3xx statuses, such as 304 for an unchanged resource, are ordinary answers and reach the
// caller.
bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Scheme, host and port, the port made explicit.
struct Origin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;

  friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<Origin> origin_of(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return std::nullopt;
  Origin origin{parsed->scheme, parsed->host, 0};
  if (parsed->port) {
    origin.port = *parsed->port;
  } else {
    origin.port = parsed->scheme == "https" ? 443 : 80;
  }
  return origin;
}

using SteadyClock = std::chrono::steady_clock;

// The pace of a whole request (every hop): the bytes that arrived since it
// was sent, against its floor.
struct Pace {
  // Taken when perform creates the Pace, before the first hop, and not reset by redirects.
  SteadyClock::time_point sent = SteadyClock::now();
  std::uint64_t bytes = 0;
  std::optional<RateFloor> floor;
  bool too_slow = false;

  // True once the request has fallen below its floor (and from then on).
  bool below_floor() {
    if (too_slow || !floor) return too_slow;
    const auto past = SteadyClock::now() - sent - floor->grace;
    if (past <= SteadyClock::duration::zero()) return false;
    const double seconds = std::chrono::duration<double>(past).count();
    // Only the time after the grace counts, but all bytes do. With a grace of 10 s and a floor of
    // 1,000 bytes per second, a request that is 14 s old must have brought 4,000 bytes.
    too_slow = static_cast<double>(bytes) < seconds * floor->bytes_per_second;
    return too_slow;
  }
};

// State of one transfer (one hop), shared with libcurl's callbacks.
struct Transfer {
  // These pointers are borrowed; perform keeps their targets alive for the whole hop. The sink and
  // the head sink are null for a plain send.
  Pace* pace = nullptr;
  const HttpRequest* request = nullptr;
  const BodySink* sink = nullptr;
  const HeadSink* head = nullptr;
  HttpResponse response;
  // The status of the latest status line, copied into the response only when a final header block
  // ends.
  long status_line = 0;
  bool saw_location = false;
  // Once this is set, a body that breaks off no longer loses the answer: perform returns it with a
  // body_error, unless the hop was a redirect or was cancelled.
  bool headers_complete = false;
  // The answer is a redirect the client follows: its body is dropped.
  bool redirecting = false;
  // Chunked or content-encoded: the delivered length may differ.
  bool length_unknown = false;
  std::optional<std::uint64_t> content_length;
  std::uint64_t received = 0;
  bool too_large = false;
  bool sink_stopped = false;
  bool head_stopped = false;
};

// The cap of the body this hop reads: the request's, and for a redirect
// the smaller of that and kMaxRedirectBodyBytes.
std::uint64_t body_cap(const Transfer& transfer) {
  const std::uint64_t cap = transfer.request->max_body_bytes;
  return transfer.redirecting ? std::min(cap, kMaxRedirectBodyBytes) : cap;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  transfer->pace->bytes += length;
  // Returning anything but the full length makes libcurl abort the transfer; the flag set
  // beforehand tells perform why.
  if (transfer->pace->below_floor()) return 0;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response begins (after a 1xx).
    transfer->response.headers.clear();
    transfer->saw_location = false;
    transfer->length_unknown = false;
    transfer->content_length.reset();
    std::size_t blank = line.find(' ');
    transfer->status_line = 0;
    if (blank != std::string_view::npos) {
      std::string_view rest = line.substr(blank + 1);
      long code = 0;
      // Reads at most three digits, so the code fits the 16-bit status: "HTTP/1.1 200 OK" gives
      // 200. Without digits it stays 0 and the block is passed over like an interim answer.
      for (std::size_t i = 0; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) {
        code = code * 10 + (rest[i] - '0');
      }
      transfer->status_line = code;
    }
    return length;
  }
  if (line.empty()) {
    long status = transfer->status_line;
    if (status < 200) return length;  // an interim answer; the real one follows
    transfer->headers_complete = true;
    transfer->response.status = static_cast<std::uint16_t>(status);
    // Without a Location header there is nowhere to go, so such a status is treated as the final
    // answer.
    if (transfer->request->follow_redirects && is_redirect_status(status) &&
        transfer->saw_location) {
      // Set before body_cap is asked, which then applies the smaller cap for redirects. The head
      // sink is not called for these answers.
      transfer->redirecting = true;
      if (transfer->content_length && *transfer->content_length > body_cap(*transfer)) {
        transfer->too_large = true;
        return 0;
      }
      return length;
    }
    // An answer to HEAD may declare the length of a body that never comes, so neither the declared
    // length nor the cap applies to it.
    if (!transfer->length_unknown && transfer->request->method != "HEAD") {
      transfer->response.declared_length = transfer->content_length;
      // A body declared above the cap is refused before any of it is read.
      if (transfer->content_length && *transfer->content_length > transfer->request->max_body_bytes) {
        transfer->too_large = true;
        return 0;
      }
    }
    // Runs with the status and headers in place and before any of the body, so a receiver can
    // refuse the answer before its sink gets a byte.
    if (transfer->head && *transfer->head && !(*transfer->head)(transfer->response)) {
      transfer->head_stopped = true;
      return 0;
    }
    return length;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  HttpHeader header{std::string(trim_blanks(line.substr(0, colon))),
                    std::string(trim_blanks(line.substr(colon + 1)))};
  if (ascii_iequals(header.name, "location")) transfer->saw_location = true;
  if (ascii_iequals(header.name, "content-length")) {
    transfer->content_length = parse_digits_u64(header.value);
  }
  if (ascii_iequals(header.name, "transfer-encoding") && !header.value.empty()) {
    // The transfer encoding marks the end of the body itself, so a Content-Length seen before it
    // is discarded.
    transfer->content_length.reset();
    transfer->length_unknown = true;
  }
  if (ascii_iequals(header.name, "content-encoding") && !header.value.empty() &&
      !ascii_iequals(header.value, "identity")) {
    // Content-Length counts encoded bytes: a body declared as 1,000 bytes may unpack to 5,000. For
    // a final answer the cap is then left to on_body.
    transfer->length_unknown = true;
  }
  // Repeated headers stay separate entries, in the order of arrival.
  transfer->response.headers.push_back(std::move(header));
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  transfer->pace->bytes += length;
  if (transfer->pace->below_floor()) return 0;
  // A redirect's body is dropped, but counted and capped like any other
  // (however large the request's cap): one that never ends must not hold
  // the request for ever.
  transfer->received += length;
  // Tested before the bytes are passed on, so the receiver never gets more than the cap: with a
  // cap of 100 and 90 received, a block of 20 is refused whole.
  if (transfer->received > body_cap(*transfer)) {
    transfer->too_large = true;
    return 0;
  }
  if (transfer->redirecting) return length;
  if (transfer->sink) {
    // The view points into libcurl's buffer and is valid only during the call, so a sink must copy
    // what it wants to keep.
    if (!(*transfer->sink)(std::string_view(data, length))) {
      transfer->sink_stopped = true;
      return 0;
    }
  } else {
    transfer->response.body.append(data, length);
  }
  return length;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* request = static_cast<const HttpRequest*>(user);
  // The count goes back to libcurl unchanged, where 0 marks the end of the body.
  return request->body_source(buffer, size * count);
}

// libcurl calls it about once a second while idle and more often while
// data moves.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  // The pace is checked here too, because the other callbacks do not run while nothing arrives and
  // a stalled request would go unmeasured.
  if (transfer->pace->below_floor()) return 1;
  const HttpRequest& request = *transfer->request;
  // A nonzero result makes libcurl report an abort by callback, which classify turns into a
  // cancellation.
  return request.cancel && request.cancel->load() ? 1 : 0;
}

// Consulted last, when no flag in the Pace or the Transfer explains the failure.
HttpErrorKind classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpErrorKind::connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HttpErrorKind::tls;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpErrorKind::invalid_request;
    case CURLE_ABORTED_BY_CALLBACK:
      return HttpErrorKind::cancelled;
    default:
      return HttpErrorKind::transfer;
  }
}

HttpError invalid(std::string detail) {
  return HttpError{HttpErrorKind::invalid_request, std::move(detail)};
}

// Tells which headers must not follow a redirect to another origin: Authorization, Cookie and
// those the request lists itself, compared without regard to case.
bool is_origin_bound(const HttpRequest& request, std::string_view name) {
  if (ascii_iequals(name, "authorization") || ascii_iequals(name, "cookie")) return true;
  return std::any_of(request.origin_bound_headers.begin(), request.origin_bound_headers.end(),
                     [&](const std::string& bound) { return ascii_iequals(bound, name); });
}

// Where one hop goes and what it sends.
struct Hop {
  std::string url;
  std::string method;
  // Cleared when a redirect turns the request into a GET, and not set again on later hops.
  bool with_body = true;
  bool first_origin = true;
};

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Sends one hop. Returns libcurl's code; the transfer holds the answer.
CURLcode send_hop(const HttpClientOptions& options, const HttpRequest& request, const Hop& hop,
                  const Deadline& deadline, Transfer& transfer, CURL* e,
                  std::array<char, CURL_ERROR_SIZE>& error_text, std::string& redirect_url,
                  bool& out_of_memory) {
  // libcurl keeps a pointer to this list instead of a copy, so the list must live until
  // curl_easy_perform has returned.
  std::unique_ptr<curl_slist, ListDeleter> headers;
  bool has_user_agent = false;
  auto append_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return false;
    // The grown list contains the old nodes, so ownership is given up first; a plain reset would
    // free nodes still in use. When appending fails, the old list stays owned and is freed on
    // return.
    headers.release();
    headers.reset(grown);
    return true;
  };
  out_of_memory = false;
  for (const auto& header : request.headers) {
    if (!hop.first_origin && is_origin_bound(request, header.name)) continue;
    if (ascii_iequals(header.name, "user-agent")) has_user_agent = true;
    // A redirect has dropped the body, so its type has nothing left to describe.
    if (!hop.with_body && ascii_iequals(header.name, "content-type")) continue;
    // "Name;" is libcurl's way of sending a header with an empty value.
    std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!append_header(line)) {
      // Tells a failure before the transfer ran from the same code returned by curl_easy_perform.
      out_of_memory = true;
      return CURLE_OUT_OF_MEMORY;
    }
  }
  // No "Expect: 100-continue" round trip before large bodies.
  if (!append_header("Expect:")) {
    out_of_memory = true;
    return CURLE_OUT_OF_MEMORY;
  }

  // Clears the options of the previous hop, including pointers to its header list and Transfer,
  // which no longer exist. Live connections survive a reset, so the next hop may reuse one.
  curl_easy_reset(e);
  // Emptied so that a message from an earlier hop cannot end up in this hop's error.
  error_text[0] = '\0';
  curl_easy_setopt(e, CURLOPT_SHARE, ConnectionPool::shared().handle());
  curl_easy_setopt(e, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // perform follows redirects itself, because it has to check the next address and drop
  // origin-bound headers before anything is sent there.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its time-outs, which a program with several threads
  // needs.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text.data());
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  if (deadline) {
    // Each hop gets only what is left of the shared limit, so redirects cannot stretch it: 12 s
    // into a limit of 30 s, the next hop has 18 s.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *deadline - std::chrono::steady_clock::now());
    // At least 1 ms, because libcurl takes 0 as no limit, and a deadline just reached would
    // otherwise lift it.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, left.count())));
  }
  // The request's own value goes before the client's. Unlike the deadline, this limit starts
  // afresh on each hop.
  if (auto connect = request.connect_timeout ? request.connect_timeout : options.connect_timeout) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<long long>(1, connect->count())));
  }
  // Ends a hop whose speed stays under the limit for the whole window, whereas the rate floor
  // judges the average over the whole request.
  if (auto slow = request.low_speed ? request.low_speed : options.low_speed) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(slow->bytes_per_second));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max<long long>(1, slow->window.count())));
  }
  // A User-Agent among the request's headers takes the place of the client's.
  if (!has_user_agent && !options.user_agent.empty()) {
    curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
  }
  if (!options.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  // libcurl leaves progress calls off by default; without this line on_progress would not run, and
  // a cancel flag raised during the transfer would go unnoticed.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);

  std::string range;
  if (request.range) {
    // A first byte of 500 without a last gives "500-", the rest from there; 0 and 499 give
    // "0-499", the first 500 bytes.
    range = std::to_string(request.range->first) + "-";
    if (request.range->last) range += std::to_string(*request.range->last);
    curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());
  }

  const std::string& method = hop.method;
  // A POST counts as having a body even when it is empty, so it goes out with a size of 0, while
  // an empty PUT or DELETE takes the branch without a body.
  bool has_body = hop.with_body &&
                  (request.body_source || !request.body.empty() || method == "POST");
  if (method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    // Also tells libcurl not to wait for a body; merely renaming the method to HEAD would leave it
    // waiting for one.
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (has_body) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // This changes only the method's name on the request line; the POST mode set above is what
    // makes libcurl send a body.
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  // When a request has both, body_source wins and body is ignored.
  if (has_body && request.body_source) {
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &on_read);
    curl_easy_setopt(e, CURLOPT_READDATA, &request);
  } else if (has_body) {
    // libcurl does not copy this data, so the request must stay unchanged until the transfer ends.
    // The explicit size lets the body contain zero bytes.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  CURLcode code = curl_easy_perform(e);
  redirect_url.clear();
  char* next = nullptr;
  if (transfer.redirecting && curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &next) == CURLE_OK &&
      next != nullptr) {
    redirect_url = next;
  }
  return code;
}

// Returns a response once a final header block is complete, with body_error set if the body then
// failed, and an error for cancellations, failed redirects and requests that got no answer.
// Without a sink the body is collected in the response.
HttpResult perform(const HttpClientOptions& options, const HttpRequest& request,
                   const BodySink* sink, const HeadSink* head) {
  // A builder that could not form the address leaves its message here, so it needs no failure
  // result of its own.
  if (request.build_error) return invalid(*request.build_error);
  if (!is_http_url(request.url)) return invalid("only http and https addresses are fetched");
  if (request.cancel && request.cancel->load()) {
    return HttpError{HttpErrorKind::cancelled, "cancelled before sending"};
  }
  if (request.method.empty() ||
      !std::all_of(request.method.begin(), request.method.end(),
                   [](char c) { return is_token_char(static_cast<unsigned char>(c)); })) {
    return invalid("invalid method");
  }
  for (const auto& header : request.headers) {
    if (!is_safe_header(header)) return invalid("a header cannot be sent as one line");
  }
  // Later hops are compared with this origin, not with the hop before them.
  auto first_origin = origin_of(request.url);
  if (!first_origin) return invalid("the address does not parse");

  ConnectionPool::shared();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return HttpError{HttpErrorKind::transfer, "cannot create a transfer"};
  CURL* e = easy.get();
  std::array<char, CURL_ERROR_SIZE> error_text{};

  // A request without a time-out takes the client's; one set to kNoTimeLimit runs without a
  // deadline whatever the client says.
  auto limit = request.timeout.value_or(options.timeout);
  Deadline deadline;
  if (limit != kNoTimeLimit) deadline = std::chrono::steady_clock::now() + limit;

  Pace pace;
  pace.floor = request.rate_floor ? request.rate_floor : options.rate_floor;
  Hop hop{request.url, request.method, true, true};
  for (int redirects = 0;; ++redirects) {
    // New for each hop, so the headers and flags of a redirect cannot leak into the answer that
    // follows.
    Transfer transfer;
    transfer.pace = &pace;
    transfer.request = &request;
    transfer.sink = sink;
    transfer.head = head;
    std::string next_url;
    bool out_of_memory = false;
    CURLcode code =
        send_hop(options, request, hop, deadline, transfer, e, error_text, next_url, out_of_memory);
    if (out_of_memory) return HttpError{HttpErrorKind::transfer, "out of memory"};

    char* effective = nullptr;
    // Lets the caller see the address that gave the answer, which differs from the requested one
    // after a redirect.
    if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
      transfer.response.effective_url = effective;
    }

    // A redirect for which libcurl offers no next address is not followed and comes back as the
    // answer.
    if (transfer.redirecting && code == CURLE_OK && !next_url.empty()) {
      // Counts the redirects already followed: with a limit of 10, the tenth is followed when the
      // count is 9 and the eleventh fails at 10.
      if (redirects >= kMaxRedirects) {
        return HttpError{HttpErrorKind::transfer, "more than ten redirects in a row"};
      }
      if (!is_http_url(next_url)) return invalid("a redirect leads to an address that is not fetched");
      auto next_origin = origin_of(next_url);
      if (!next_origin) return invalid("a redirect leads to an address that does not parse");
      long status = transfer.response.status;
      bool keep_method = status == 307 || status == 308;
      // A 303 turns any method but HEAD into GET; 301 and 302 do so for POST alone.
      if (!keep_method && (status == 303 ? hop.method != "HEAD" : hop.method == "POST")) {
        hop.method = "GET";
        hop.with_body = false;
      }
      if (keep_method && hop.with_body && request.body_source) {
        return HttpError{HttpErrorKind::transfer, "a streamed body cannot be sent again"};
      }
      hop.url = std::move(next_url);
      // Once the chain has left the first origin, the credentials stay behind.
      hop.first_origin = hop.first_origin && *next_origin == *first_origin;
      // No progress callback runs between hops, so the cancel flag is read here.
      if (request.cancel && request.cancel->load()) {
        return HttpError{HttpErrorKind::cancelled, "cancelled while following a redirect"};
      }
      continue;
    }

    if (code == CURLE_OK) {
      // on_header saw no complete final header block, so the status comes from libcurl.
      if (!transfer.headers_complete) {
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        transfer.response.status = static_cast<std::uint16_t>(status);
      }
      return std::move(transfer.response);
    }

    HttpError error;
    // The flags go first because an abort by a callback reaches libcurl's code only as a write
    // error or a general abort; classify would call a request that was too slow or too large a
    // broken or cancelled transfer.
    if (pace.too_slow) {
      error = {HttpErrorKind::timeout, "the answer arrived slower than its floor"};
    } else if (transfer.too_large) {
      error = {HttpErrorKind::too_large, "the body passed its size cap"};
    } else if (transfer.sink_stopped) {
      error = {HttpErrorKind::cancelled, "the receiver stopped the transfer"};
    } else if (transfer.head_stopped) {
      error = {HttpErrorKind::cancelled, "the receiver refused the answer"};
    } else {
      error.kind = classify(code);
      error.detail = curl_easy_strerror(code);
      if (error_text[0] != '\0') error.detail += std::string(": ") + error_text.data();
    }
    // A redirect that failed is no answer; a final one keeps its status.
    if (transfer.headers_complete && !transfer.redirecting &&
        error.kind != HttpErrorKind::cancelled) {
      // Without a sink, the part of the body that arrived stays in the response, so a caller must
      // look at body_error before using it.
      transfer.response.body_error = std::move(error);
      return std::move(transfer.response);
    }
    return error;
  }
}

}  // namespace

HttpRequest HttpRequest::get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

HttpRequest HttpRequest::get(std::string url, const QueryPairs& query) {
  HttpRequest request;
  // On failure the address is kept as given, and build_error makes perform refuse the request
  // before anything is sent.
  if (auto joined = append_query_pairs(url, query)) {
    request.url = std::move(*joined);
  } else {
    request.url = std::move(url);
    request.build_error = "the address does not parse";
  }
  return request;
}

HttpRequest HttpRequest::post_multipart(std::string url, const MultipartFields& fields) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  // The body and its Content-Type come from one encoding, since the boundary named in the header
  // must be the one used in the body.
  MultipartBody form = encode_multipart_form(fields);
  request.body = std::move(form.body);
  request.headers.push_back({"Content-Type", std::move(form.content_type)});
  return request;
}

HttpRequest HttpRequest::post_form(std::string url, const QueryPairs& fields) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = form_urlencode(fields);
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  return request;
}

// Adds without replacing: giving a name twice puts both headers in the request.
HttpRequest& HttpRequest::with_header(std::string name, std::string value) & {
  headers.push_back({std::move(name), std::move(value)});
  return *this;
}

// For chains on a temporary: the result refers to that same temporary, so it must be moved into a
// request before the statement ends.
HttpRequest&& HttpRequest::with_header(std::string name, std::string value) && {
  headers.push_back({std::move(name), std::move(value)});
  return std::move(*this);
}

HttpRequest&& HttpRequest::with_timeout(std::chrono::milliseconds limit) && {
  timeout = limit;
  return std::move(*this);
}

HttpRequest&& HttpRequest::with_origin_bound_header(std::string name, std::string value) && {
  // Copied here, because the next line moves the name away.
  origin_bound_headers.push_back(name);
  headers.push_back({std::move(name), std::move(value)});
  return std::move(*this);
}

// Gives the first match when a header repeats, or null without one. The pointer leads into this
// response and is valid only while its headers stay unchanged.
const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& header : headers) {
    if (ascii_iequals(header.name, name)) return &header.value;
  }
  return nullptr;
}

// The options sit behind a shared pointer to const, so copies of a client share one unchanging
// set.
HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::make_shared<const HttpClientOptions>(std::move(options))) {
  // Sets up the pool, and libcurl with it, when a client is made rather than during its first
  // request.
  ConnectionPool::shared();
}

HttpResult HttpClient::send(const HttpRequest& request) const {
  return perform(*options_, request, nullptr, nullptr);
}

HttpResult HttpClient::send_streaming(const HttpRequest& request, const BodySink& sink,
                                      const HeadSink& head) const {
  // Body blocks go to the sink alone, so the body in the returned response stays empty.
  return perform(*options_, request, &sink, &head);
}

std::string content_type_charset(std::string_view content_type) {
  // Folding the whole value also puts the result in lower case: text/html; charset="UTF-8"; x=1
  // gives utf-8.
  std::string folded = ascii_lowercase(content_type);
  std::size_t at = folded.find("charset=");
  if (at == std::string::npos) return {};
  std::string value = folded.substr(at + 8);
  std::size_t end = value.find(';');
  if (end != std::string::npos) value.resize(end);
  value = std::string(trim(value));
  // The length test keeps a lone quote from being taken for both the opening and the closing one.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace zoz::support
