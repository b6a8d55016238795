// The desktop shell: GTK 3 windows hosting WebKitGTK 4.1 web views. Each
// window's page is served by the custom scheme "zoziveded" from the
// embedded front end; local files the asset scope allows come through the
// scheme "asset" (streamed from the file, one byte range when the request
// asks for one). Page calls arrive through the script message handler
// "zoz" with reply, or, for the answers of bytes (which a reply carries
// only as text), as POST requests to the window's call path: loopback HTTP
// served by the shell (http://127.0.0.1:<port>/ipc/<the window's token>/
// + the command), else the scheme "zoziveded" at kCallPath + the command;
// events reach pages by evaluating script.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/shell.h"

namespace zoz::platform {

inline constexpr std::string_view kAppScheme = "zoziveded";
inline constexpr std::string_view kAssetScheme = "asset";
// Where a page posts a call through the application's scheme (when the
// shell could not serve loopback HTTP).
inline constexpr std::string_view kCallPath = "/__ipc/";

class DesktopShell : public Shell {
 public:
  // Runs an async JavaScript function body in the window's page and hands
  // its result as JSON text (or the script's error) to `done`, on the main
  // thread. For the smoke tests and benchmarks that drive the real window.
  struct ScriptOutcome {
    bool ok = false;
    std::string text;  // the result's JSON text, or the script's error
  };
  virtual void call_javascript(std::string_view label, std::string body,
                               std::function<void(ScriptOutcome)> done) = 0;
  // Writes a PNG of the window's visible page.
  virtual void snapshot_png(std::string_view label, std::filesystem::path path,
                            std::function<void(ShellResult)> done) = 0;
  // Sees how the asset scheme answered each request, on the main thread:
  // the request's path (still escaped) and Range header (empty: none), the
  // status and the Content-Range sent (empty: none). For the tests that
  // check how pages read local files.
  struct AssetRequestSeen {
    std::string path;
    std::string range;
    int status = 0;
    std::string content_range;
  };
  using AssetRequestObserver = std::function<void(const AssetRequestSeen&)>;
  virtual void observe_asset_requests(AssetRequestObserver observer) = 0;
};

// GTK is initialised when the shell runs; without a display the shell still
// runs its setup (so the probe switch works headless) and then fails.
std::unique_ptr<DesktopShell> make_desktop_shell(ShellConfig config);

// Shows an error message box with one button, belonging to no window (for
// a launch that ends before it has one), and returns once the user has
// closed it. False, showing nothing, where no display can be opened.
bool show_error_without_window(const std::string& title, const std::string& message);

}  // namespace zoz::platform
