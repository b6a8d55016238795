/*
 * Settles a page's call by moving the responder out before using it, which leaves the member null,
 * so a second resolve or reject finds nothing to call.
 */
#include "command/invocation.h"

namespace zoz::command {

void Invocation::resolve(std::string json_text) {
  if (auto taken = std::move(responder)) taken->resolve(std::move(json_text));
}

void Invocation::resolve_bytes(std::vector<std::uint8_t> bytes) {
  if (auto taken = std::move(responder)) taken->resolve_bytes(std::move(bytes));
}

void Invocation::reject(std::string json_text) {
  if (auto taken = std::move(responder)) taken->reject(std::move(json_text));
}

void Invocation::reject_with_text(std::string_view text) {
  reject(support::write_json(support::Json(std::string(text))));
}

}  // namespace zoz::command
