// The desktop shell: GTK 3 windows hosting WebKitGTK 4.1 web views. Each
// window's page is served by the custom scheme "zoziveded" from the
// embedded front end; local files the asset scope allows come through the
// scheme "asset". Page calls arrive through the script message handler
// "zoz" with reply, or as POST requests of the scheme "zoziveded" to
// kCallPath + the command (how a page receives a byte answer as bytes);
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
// Where a page posts a call through the application's scheme.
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
};

// GTK is initialised when the shell runs; without a display the shell still
// runs its setup (so the probe switch works headless) and then fails.
std::unique_ptr<DesktopShell> make_desktop_shell(ShellConfig config);

}  // namespace zoz::platform
