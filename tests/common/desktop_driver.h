// The real desktop shell in a test: wired to the real command table as the
// program wires it, and driven from a thread of the test (the user) while
// the shell's loop runs on the main thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/runtime_state.h"
#include "command/dispatcher.h"
#include "platform/desktop_shell.h"
#include "support/json.h"

namespace zoz::testing {

// Points the application's data, cache and roaming folders into `home`.
void use_home_folders(const std::filesystem::path& home);

// The folder a test keeps its screenshots in: ZOZ_TEST_ARTIFACTS, else
// `fallback`; made when missing.
std::filesystem::path artifacts_folder(const std::filesystem::path& fallback);

// A testsrc video of `seconds` at `size` ("WxH") made by the ffmpeg tool;
// false when the tool failed.
bool make_test_video(const std::filesystem::path& path, int seconds,
                     const std::string& size = "160x90");

// A page script that calls a command as the page's transport does and
// answers the parsed result, or {error: text} when the command failed.
std::string command_script(const std::string& command, const support::Json& args);

// Hands a page's call to the dispatcher, as the program does.
void dispatch_page_call(command::CommandDispatcher& dispatcher, platform::PageCall call);

// The shell over the command table with the embedded front end.
struct DesktopApp {
  DesktopApp();

  std::unique_ptr<platform::DesktopShell> shell;
  app::RuntimeState state;
  std::unique_ptr<command::CommandDispatcher> dispatcher;

  // Page calls to the dispatcher and window events to the state.
  platform::ShellHooks hooks();
};

// Runs scripts in the pages of the shell from another thread.
class PageDriver {
 public:
  using Outcome = platform::DesktopShell::ScriptOutcome;
  explicit PageDriver(platform::DesktopShell& shell) : shell_(shell) {}

  // The script's answer, or a failure after 20 s without one.
  Outcome script(const std::string& label, std::string body);

  // Repeats the script until it answers JSON that `accept` takes; a test
  // failure (and null) when it never does.
  support::Json until(const std::string& label, const std::string& body,
                      const std::function<bool(const support::Json&)>& accept, int attempts = 600,
                      std::chrono::milliseconds pause = std::chrono::milliseconds(50));

  // Writes a PNG of the window's visible page (a canvas the compositor
  // draws is left out); false when none was written within 20 s.
  bool snapshot(const std::string& label, const std::filesystem::path& path);

 private:
  platform::DesktopShell& shell_;
};

// Runs the shell's loop on this thread with the user on a thread of its
// own: the main window is shown, `user` runs once its page has the shell's
// bridge, and the loop ends when `user` returns. Answers the loop's exit
// code.
int run_with_user(DesktopApp& app, const std::function<void(PageDriver&)>& user);

}  // namespace zoz::testing
