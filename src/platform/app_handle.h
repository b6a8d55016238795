// What command handlers may ask of the running application, whichever shell
// (the desktop window or the browser bridge) hosts the pages. Every call may
// be made from any thread; the shell forwards window work to its main loop
// and waits for the outcome.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace zoz::platform {

// A shell call that failed, with the shell's own text.
using ShellResult = support::Result<void, std::string>;

struct WindowOptions {
  std::string label;
  // An address inside the embedded front end, such as
  // "index.html?window=player&label=player-1".
  std::string page;
  std::string title;
  double width = 800;  // inner size, logical pixels
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool decorations = true;
  bool visible = true;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event with a JSON payload to every page.
  virtual ShellResult emit(std::string_view event, std::string payload_json) = 0;
  // Sends an event to the page of the window with this label only.
  virtual ShellResult emit_to(std::string_view label, std::string_view event,
                              std::string payload_json) = 0;
  // Ends the event loop; the process exits with `code`.
  virtual void request_exit(int code) = 0;

  // Creates a window hosting a web page of the same label. Returns once the
  // window exists.
  virtual ShellResult create_window(const WindowOptions& options) = 0;
  // True when a window with this label hosts a web page of the same label.
  virtual bool has_window(std::string_view label) = 0;
  virtual ShellResult set_min_size(std::string_view label, double width, double height) = 0;
  virtual ShellResult unminimize(std::string_view label) = 0;
  virtual ShellResult show(std::string_view label) = 0;
  virtual ShellResult hide(std::string_view label) = 0;
  virtual ShellResult set_focus(std::string_view label) = 0;

  // The application's resource folder (the executable's folder), if known.
  virtual std::optional<std::filesystem::path> resource_dir() = 0;
};

}  // namespace zoz::platform
