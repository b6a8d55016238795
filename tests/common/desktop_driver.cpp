/*
 * Drives the real shell from a test. DesktopApp builds the shell and a dispatcher over the command
 * table, and its hooks carry page calls and window events into them. run_with_user keeps the
 * shell's loop on the calling thread and starts a second thread, where PageDriver posts each
 * script to the main loop and blocks on a future until the page answers. The remaining helpers
 * prepare what a run needs: folders, a sample video and the text of a command script.
 */
#include "common/desktop_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_context.h"
#include "app/command_table.h"
#include "app/window_events.h"
#include "command/payload.h"
#include "platform/main_loop.h"
#include "support/json.h"

namespace zoz::testing {
namespace {

// Lets the dispatcher answer through the page's own responder: it owns that responder and passes
// each kind of answer on unchanged.
class Forward final : public command::Responder {
 public:
  explicit Forward(std::unique_ptr<platform::PageResponder> to) : to_(std::move(to)) {}
  void resolve(std::string t) override { to_->resolve(std::move(t)); }
  void resolve_bytes(std::vector<std::uint8_t> b) override { to_->resolve_bytes(std::move(b)); }
  void reject(std::string t) override { to_->reject(std::move(t)); }

 private:
  std::unique_ptr<platform::PageResponder> to_;
};

}  // namespace

// The variables are set for the whole process and not put back, so call this before anything reads
// them. Just the cache folder is created; the data and roaming folders are only named.
void use_home_folders(const std::filesystem::path& home) {
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("APPDATA", (home / "roaming").c_str(), 1);
  std::filesystem::create_directories(home / "cache");
}

std::filesystem::path artifacts_folder(const std::filesystem::path& fallback) {
  const char* named = std::getenv("ZOZ_TEST_ARTIFACTS");
  std::filesystem::path folder = named != nullptr ? std::filesystem::path(named) : fallback;
  std::filesystem::create_directories(folder);
  return folder;
}

// The path stands in single quotes for the shell, so it may hold spaces but no single quote. At 25
// frames a second, 2 seconds give 50 frames. Width and height must be even, as yuv420p in x264
// requires.
bool make_test_video(const std::filesystem::path& path, int seconds, const std::string& size) {
  const std::string make =
      "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=duration=" +
      std::to_string(seconds) + ":size=" + size +
      ":rate=25 -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + path.string() + "'";
  return std::system(make.c_str()) == 0;
}

std::string command_script(const std::string& command, const support::Json& args) {
  // Both values are written as JSON, which is also valid JavaScript, so quotes and newlines in
  // them cannot break the script. Command "ping" with {"a":1} posts "ping", a newline, then
  // {"a":1}.
  return "try { const a = await window.__ZOZ_SHELL__.post(" +
         support::write_json(support::Json(command + "\n")) + " + JSON.stringify(" +
         support::write_json(args) +
         ")); return typeof a === 'string' ? JSON.parse(a) : a; }"
         " catch (e) { return {error: String(e && (e.message || e.code) || e)}; }";
}

void dispatch_page_call(command::CommandDispatcher& dispatcher, platform::PageCall call) {
  command::Invocation invocation;
  invocation.command = call.command;
  invocation.payload = command::payload_from_json_text(std::get<std::string>(call.body));
  invocation.webview = {call.label, true};
  invocation.responder = std::make_unique<Forward>(std::move(call.responder));
  command::handle_invocation(dispatcher, std::move(invocation));
}

DesktopApp::DesktopApp() {
  auto config = app::generate_application_context(app::embedded_front_end());
  // On failure shell and dispatcher stay null, so a test must check them before use.
  if (!config) {
    ADD_FAILURE() << "no application context";
    return;
  }
  shell = platform::make_desktop_shell(std::move(*config));
  // The dispatcher keeps pointers into state and shell. It is declared last in the struct and so
  // is destroyed first, while both still exist.
  dispatcher = std::make_unique<command::CommandDispatcher>(
      app::command_table(),
      command::CommandEnv{state.area_states(), shell.get(), &support::TaskRuntime::shared()});
}

platform::ShellHooks DesktopApp::hooks() {
  platform::ShellHooks hooks;
  // The hooks capture this, so the DesktopApp must stay alive and in place for as long as the
  // shell runs.
  hooks.page_call = [this](platform::PageCall call) {
    dispatch_page_call(*dispatcher, std::move(call));
  };
  hooks.window_event = [this](const std::string& label, platform::WindowEvent event) {
    app::handle_window_event(&state, label, event);
  };
  return hooks;
}

PageDriver::Outcome PageDriver::script(const std::string& label, std::string body) {
  // The promise is shared between this call and the callback, so an answer that comes after the 20
  // s limit still finds a live promise to set. The wait blocks the calling thread, which therefore
  // must not be the one running the loop.
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  platform::post_to_main([this, label, body = std::move(body), promise] {
    shell_.call_javascript(label, body,
                           [promise](Outcome outcome) { promise->set_value(std::move(outcome)); });
  });
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    return Outcome{false, "no answer from the page"};
  }
  return future.get();
}

support::Json PageDriver::until(const std::string& label, const std::string& body,
                                const std::function<bool(const support::Json&)>& accept,
                                int attempts, std::chrono::milliseconds pause) {
  std::string last;
  // A failed script, unparsable text and a refused value all lead to another try. The defaults
  // allow 600 pauses of 50 ms, 30 s in total, plus the time the scripts themselves take.
  for (int attempt = 0; attempt < attempts; ++attempt) {
    Outcome outcome = script(label, body);
    last = outcome.text;
    if (outcome.ok) {
      auto parsed = support::parse_json(outcome.text);
      if (parsed && accept(*parsed)) return *parsed;
    }
    std::this_thread::sleep_for(pause);
  }
  ADD_FAILURE() << label << " never answered as expected; last: " << last;
  return support::Json();
}

bool PageDriver::snapshot(const std::string& label, const std::filesystem::path& path) {
  // An older picture is removed first, so that it cannot be taken for the new one.
  std::filesystem::remove(path);
  auto done = std::make_shared<std::promise<bool>>();
  platform::post_to_main([this, label, path, done] {
    shell_.snapshot_png(label, path,
                        [done](platform::ShellResult result) { done->set_value(bool(result)); });
  });
  auto future = done->get_future();
  // get() runs only once the future is ready; otherwise it would block past the limit.
  return future.wait_for(std::chrono::seconds(20)) == std::future_status::ready && future.get();
}

int run_with_user(DesktopApp& app, const std::function<void(PageDriver&)>& user) {
  platform::DesktopShell* desktop = app.shell.get();
  PageDriver driver(*desktop);
  std::thread thread;
  platform::ShellHooks hooks = app.hooks();
  hooks.setup = [&]() -> support::Result<void, std::string> {
    (void)desktop->show("main");
    // The thread starts in setup, not before run, and uses locals of this function by reference.
    // They stay valid because the thread is joined before the function returns.
    thread = std::thread([&] {
      driver.until("main", "return typeof window.__ZOZ_SHELL__ === 'object';",
                   [](const support::Json& ready) { return ready == true; });
      user(driver);
      // The exit is requested on the main loop, after user has returned.
      platform::post_to_main([desktop] { desktop->request_exit(0); });
    });
    return support::Ok{};
  };
  int code = desktop->run(std::move(hooks));
  // If the loop ended without setup having run, there is no thread to join.
  if (thread.joinable()) thread.join();
  return code;
}

}  // namespace zoz::testing
