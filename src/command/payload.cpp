/*
 * Parses a call's argument text; a failed parse yields JSON null instead.
 */
#include "command/payload.h"

namespace zoz::command {

Payload payload_from_json_text(std::string_view text) {
  auto parsed = support::parse_json(text);
  if (!parsed) return support::Json(nullptr);
  return std::move(parsed).value();
}

}  // namespace zoz::command
