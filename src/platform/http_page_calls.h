// Page calls carried by the loopback HTTP server (loopback_http.h), shared
// by the browser bridge (every call) and the desktop shell (calls whose
// answer is bytes): the per-launch secrets that admit a caller, the call
// built from a request, and the responder that settles it as the
// response (outcome in X-Zoz-Outcome, the answer as the body).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/loopback_http.h"
#include "platform/shell.h"

namespace zoz::platform {

// 32 random bytes as hex.
std::string random_token();
// Compares two secrets in a time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

// The call a POST asks for: the command, and its body as JSON text ("{}"
// when empty) or as bytes when sent as application/octet-stream. The label
// and the responder are the caller's to set.
PageCall page_call_from_request(std::string command, HttpRequest& request);

// Settles a page call by answering its HTTP request (with `extra` headers
// beside the outcome); a request whose client has gone takes the answer
// into nothing. A call dropped unanswered is rejected.
class HttpPageResponder final : public PageResponder {
 public:
  explicit HttpPageResponder(std::shared_ptr<HttpExchange> exchange,
                             std::vector<std::pair<std::string, std::string>> extra = {})
      : exchange_(std::move(exchange)), extra_(std::move(extra)) {}
  ~HttpPageResponder() override;
  void resolve(std::string json_text) override;
  void resolve_bytes(std::vector<std::uint8_t> bytes) override;
  void reject(std::string json_text) override;

 private:
  void settle(const char* outcome, int status, const char* type, std::string body,
              std::vector<std::uint8_t> bytes = {});
  std::shared_ptr<HttpExchange> exchange_;
  std::vector<std::pair<std::string, std::string>> extra_;
};

}  // namespace zoz::platform
