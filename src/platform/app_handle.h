// What command handlers may ask of the running application, whichever shell
// (desktop window or browser bridge) hosts the pages.
#pragma once

#include <string>
#include <string_view>

namespace zoz::platform {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event with a JSON payload to every page.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Sends an event to the pages of the window with this label only.
  virtual void emit_to(std::string_view label, std::string_view event,
                       std::string payload_json) = 0;
  // Ends the event loop; the process exits with `code`.
  virtual void request_exit(int code) = 0;
};

}  // namespace zoz::platform
