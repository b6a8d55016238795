// The shell interface: what start-up hands a shell (the configuration and
// its hooks) and what a shell offers beyond the application handle. Two
// shells implement it: the GTK/WebKitGTK desktop shell and the loopback
// browser bridge. Both run a GLib main loop on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/app_handle.h"
#include "platform/embedded_assets.h"
#include "support/json.h"
#include "support/record.h"

namespace zoz::platform {

// The application configuration a shell is built from.
struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  // The windows created when the loop starts (hidden; the setup step shows
  // them).
  std::vector<WindowOptions> windows;
  std::string content_security_policy;
  std::span<const EmbeddedAsset> assets;
};

// Settles one page call exactly once; the shells implement it.
class PageResponder {
 public:
  virtual ~PageResponder() = default;
  virtual void resolve(std::string json_text) = 0;
  virtual void resolve_bytes(std::vector<std::uint8_t> bytes) = 0;
  virtual void reject(std::string json_text) = 0;
};

// A page's call of a command that is not the shell's own.
struct PageCall {
  std::string command;
  // The JSON text of the arguments, or a raw byte payload.
  std::variant<std::string, std::vector<std::uint8_t>> body;
  std::string label;
  std::unique_ptr<PageResponder> responder;
};

// Window events sent to the window's own page: a close request (no
// payload) and a size change (a WindowSize).
inline constexpr std::string_view kCloseRequestedEvent = "zoz://close-requested";
inline constexpr std::string_view kResizedEvent = "zoz://resized";

struct WindowSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};
const support::RecordTable<WindowSize>& record_table(support::RecordTag<WindowSize>);

enum class WindowEvent { destroyed, close_requested, focused, unfocused, resized, moved };

struct ShellHooks {
  // Runs once on the main thread after the configured windows exist. An
  // error is fatal: the shell reports it and the loop ends with code 1.
  std::function<support::Result<void, std::string>()> setup;
  // Every event of every window, on the main thread.
  std::function<void(const std::string& label, WindowEvent event)> window_event;
  // Every call whose name does not begin with "plugin:". May be called on
  // the main thread only.
  std::function<void(PageCall call)> page_call;
};

// A running shell: the application handle plus what the shell's own
// commands ("plugin:...") and start-up need.
class Shell : public AppHandle {
 public:
  // Creates the configured windows, runs setup, then the loop until an exit
  // request or the last window closes. Returns the exit code.
  virtual int run(ShellHooks hooks) = 0;

  virtual ShellResult minimize(std::string_view label) = 0;
  virtual ShellResult toggle_maximize(std::string_view label) = 0;
  virtual support::Result<bool, std::string> is_maximized(std::string_view label) = 0;
  virtual ShellResult set_fullscreen(std::string_view label, bool fullscreen) = 0;
  virtual support::Result<bool, std::string> is_fullscreen(std::string_view label) = 0;
  virtual ShellResult set_title(std::string_view label, std::string title) = 0;
  // Asks the window to close: a page that takes close requests receives
  // kCloseRequestedEvent and decides (it destroys its window to close it);
  // otherwise the window closes. Destroy does not ask.
  virtual ShellResult close(std::string_view label) = 0;
  // Whether the window's page takes its close requests (it listens to
  // kCloseRequestedEvent).
  virtual void set_takes_close_requests(std::string_view label, bool takes) = 0;
  virtual ShellResult destroy(std::string_view label) = 0;
  virtual ShellResult start_dragging(std::string_view label) = 0;
  virtual ShellResult start_resize_dragging(std::string_view label, std::string_view edge) = 0;

  // File dialogs and message boxes. `kind` is "open", "save" or "message";
  // the options and the answer are the page's JSON (see plugin_calls.h).
  virtual support::Result<support::Json, std::string> dialog(std::string_view label,
                                                             std::string_view kind,
                                                             const support::Json& options) = 0;
  // Opens an address with the system (already checked against the rules).
  virtual support::Result<support::Json, std::string> open_url(std::string_view url) = 0;
  virtual ShellResult reveal_item_in_dir(const std::vector<std::string>& paths) = 0;

  virtual const ShellConfig& config() const = 0;
};

}  // namespace zoz::platform
