// How both shells turn the JSON text of a page's arguments into a payload.
#pragma once

#include <string_view>

#include "command/invocation.h"

namespace zoz::command {

// Text that is not JSON (bad syntax, invalid UTF-8, nesting too deep)
// becomes a payload without members, so every required argument then
// fails with the argument error instead of the call going unanswered.
Payload payload_from_json_text(std::string_view text);

}  // namespace zoz::command
