// One call of a command by a page, as a shell hands it to the dispatcher.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "support/json.h"

namespace zoz::command {

// A raw byte payload, on which every JSON argument fails, or a byte result.
struct Bytes {
  std::vector<std::uint8_t> data;
};

using Payload = std::variant<support::Json, Bytes>;

// The web view that made the call.
struct CallingWebview {
  std::string label;
  bool is_webview_window = true;
};

// Settles the page's call. The shell implements it; the dispatcher calls
// exactly one of the three, exactly once.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(std::string json_text) = 0;
  virtual void resolve_bytes(std::vector<std::uint8_t> bytes) = 0;
  virtual void reject(std::string json_text) = 0;
};

struct Invocation {
  std::string command;
  Payload payload;
  CallingWebview webview;
  std::unique_ptr<Responder> responder;

  // Each settles the call unless it is settled already; later calls do
  // nothing, so a call is answered at most once by construction.
  void resolve(std::string json_text);
  void resolve_bytes(std::vector<std::uint8_t> bytes);
  void reject(std::string json_text);
  // Rejects with a JSON string.
  void reject_with_text(std::string_view text);
  bool answered() const { return responder == nullptr; }
};

}  // namespace zoz::command
