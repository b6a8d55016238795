/*
 * Builds page calls from HTTP requests and sends their outcome back as the response, and makes and
 * compares the secret tokens. A responder holds its exchange until the first resolve or reject,
 * which moves it out, so a call is answered at most once. If the responder is destroyed while
 * still holding the exchange, it rejects the call.
 */
#include "platform/http_page_calls.h"

#include <sys/random.h>

#include "support/json.h"
#include "support/text.h"

namespace zoz::platform {

std::string random_token() {
  unsigned char bytes[32];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  return support::hex_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// Collects the differences of all bytes instead of stopping at the first one; only unequal lengths
// return early.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

PageCall page_call_from_request(std::string command, HttpRequest& request) {
  PageCall call;
  call.command = std::move(command);
  // Matches the start only, so parameters may follow the type. An empty body of this type stays an
  // empty byte list and does not become "{}".
  if (request.header("Content-Type").starts_with("application/octet-stream")) {
    call.body = std::vector<std::uint8_t>(request.body.begin(), request.body.end());
  } else {
    // Moves the text out of the request, so the caller must not read request.body afterwards.
    call.body = request.body.empty() ? std::string("{}") : std::move(request.body);
  }
  return call;
}

HttpPageResponder::~HttpPageResponder() {
  // The reason is written as a JSON string, because reject expects JSON text.
  if (exchange_) reject(support::write_json(support::Json("the call was dropped")));
}

void HttpPageResponder::resolve(std::string json_text) {
  settle("resolve", 200, "application/json", std::move(json_text));
}

void HttpPageResponder::resolve_bytes(std::vector<std::uint8_t> bytes) {
  settle("resolve-bytes", 200, "application/octet-stream", {}, std::move(bytes));
}

void HttpPageResponder::reject(std::string json_text) {
  settle("reject", 422, "application/json", std::move(json_text));
}

void HttpPageResponder::settle(const char* outcome, int status, const char* type, std::string body,
                               std::vector<std::uint8_t> bytes) {
  // Emptying the member first turns any later settle into a no-op and tells the destructor that
  // the call was answered.
  auto exchange = std::move(exchange_);
  if (!exchange) return;
  HttpResponse response;
  response.status = status;
  response.set("Content-Type", type);
  response.set("Cache-Control", "no-store");
  response.set("X-Zoz-Outcome", outcome);
  for (auto& [name, value] : extra_) response.set(name, value);
  response.body = std::move(body);
  response.bytes = std::move(bytes);
  exchange->respond(std::move(response));
}

}  // namespace zoz::platform
