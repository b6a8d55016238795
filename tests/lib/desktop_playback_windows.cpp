// Playback windows in the real desktop shell under a virtual display: the
// main page opens three windows, each window's page reads its own media, a
// fourth is refused, a replaced media reaches its window only, and a
// destroyed window's label is free again. A driver thread plays the user;
// the shell's loop runs on the main thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "common/temp_dir.h"
#include "lib/app_context.h"
#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "lib/payload.h"
#include "lib/runtime_state.h"
#include "lib/window_events.h"
#include "platform/desktop_shell.h"
#include "platform/main_loop.h"
#include "support/json.h"

namespace zoz {
namespace {
using support::Json;
using Outcome = platform::DesktopShell::ScriptOutcome;

// Hands an app-side answer on to the responder that came with the page's call. It owns that
// responder, so the page can still be answered after the page_call hook has returned, for as long
// as the invocation lives.
class Forward final : public app::Responder {
 public:
  explicit Forward(std::unique_ptr<platform::PageResponder> to) : to_(std::move(to)) {}
  void resolve(std::string t) override { to_->resolve(std::move(t)); }
  void resolve_bytes(std::vector<std::uint8_t> b) override { to_->resolve_bytes(std::move(b)); }
  void reject(std::string t) override { to_->reject(std::move(t)); }

 private:
  std::unique_ptr<platform::PageResponder> to_;
};

// A command called the way the page's transport calls it: {ok, value}.
constexpr const char* kCall =
    "const call = async (name, args) => {"
    "  try {"
    "    const a = await window.__ZOZ_SHELL__.post(name + '\\n' + JSON.stringify(args));"
    "    return {ok: true, value: typeof a === 'string' ? JSON.parse(a) : a};"
    "  } catch (e) {"
    "    try { return {ok: false, value: JSON.parse(e.message)}; }"
    "    catch (_) { return {ok: false, value: e.message}; }"
    "  }"
    "};";

// Keeps every event the shell delivers to the page, whenever the page's own
// handler is installed.
constexpr const char* kSpy =
    "if (!window.__seen) {"
    "  window.__seen = [];"
    "  let inner = window.__ZOZ_DELIVER__;"
    "  Object.defineProperty(window, '__ZOZ_DELIVER__', {configurable: true,"
    "    get() { return (e, p) => { window.__seen.push({event: e, payload: p});"
    "                               if (inner) inner(e, p); }; },"
    "    set(f) { inner = f; }});"
    "}"
    "return true;";

// Gives JSON text rather than a Json value, because callers splice it straight into the argument
// text of a command. A path with quotes in it stays valid, as write_json does the escaping.
std::string video(const std::string& path, const std::string& title) {
  Json media = {{"title", title}, {"src", "file://" + path}, {"kind", "视频"},
                {"poster", ""},   {"source", "本地文件"},    {"path", path}};
  return support::write_json(media);
}

// Plays the user from a second thread. Every method goes through script(), which blocks until the
// main loop has run the posted work, so calling one on the main thread would stop the loop it
// waits for.
class Driver {
 public:
  explicit Driver(platform::DesktopShell& shell) : shell_(shell) {}

  Outcome script(const std::string& label, std::string body) {
    // Shared between this call, the posted task and the page's callback: after a timeout this
    // function is gone, yet a late answer still needs a live promise to set.
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    platform::post_to_main([this, label, body = std::move(body), promise] {
      shell_.call_javascript(
          label, body, [promise](Outcome outcome) { promise->set_value(std::move(outcome)); });
    });
    // A page that stays silent for 20 seconds gives an outcome that is not ok, which until() takes
    // as one more failed attempt instead of hanging the test.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      return Outcome{false, "no answer from the page"};
    }
    return future.get();
  }

  // Repeats the script until it answers a value that `accept` takes.
  Json until(const std::string& label, const std::string& body, bool (*accept)(const Json&)) {
    std::string last;
    // The pauses alone add up to 1000 × 20 ms = 20 s before giving up, and the time of each script
    // comes on top. Script errors, unreadable JSON and values not accepted are all retried; only
    // the last text is kept for the failure message.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      Outcome outcome = script(label, body);
      last = outcome.text;
      if (outcome.ok) {
        auto parsed = support::parse_json(outcome.text);
        if (parsed && accept(*parsed)) return *parsed;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << label << " never answered as expected; last: " << last;
    return Json();
  }

  // Calls a command from the page of `label`; {ok, value}.
  Json call(const std::string& label, const std::string& name, const std::string& args_json) {
    // A refusal is an answer too: {ok: false} contains "ok", so it is returned at once and not
    // retried. The name is dumped as JSON to become a quoted script string, while args_json goes
    // in as it is and must already be a valid literal.
    return until(
        label,
        std::string(kCall) + "return await call(" + Json(name).dump() + ", " + args_json + ");",
        [](const Json& answer) { return answer.is_object() && answer.contains("ok"); });
  }

  // Needs both the shell's bridge object and a fully loaded document; a command posted before the
  // bridge exists could only fail.
  void page_ready(const std::string& label) {
    until(label,
          "return typeof window.__ZOZ_SHELL__ === 'object' && document.readyState === "
          "'complete';",
          [](const Json& ready) { return ready == true; });
  }

 private:
  platform::DesktopShell& shell_;
};

TEST(DesktopPlaybackWindows, ThreeWindowsTheirOwnMediaAndAFreedLabel) {
  testing::TempDir home;
  // The directories are redirected into the temporary home before the context is built and before
  // the user thread starts, since changing the environment while other threads read it is not
  // sound.
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  setenv("APPDATA", (home.path() / "roaming").c_str(), 1);
  std::filesystem::create_directories(home.path() / "cache");

  auto config = app::generate_application_context(app::embedded_front_end());
  ASSERT_TRUE(config);
  auto shell = platform::make_desktop_shell(std::move(*config));
  app::RuntimeState state;
  app::CommandDispatcher dispatcher(app::command_table(),
                                    {&state, shell.get(), &support::TaskRuntime::shared()});
  platform::DesktopShell* desktop = shell.get();
  Driver driver(*desktop);
  std::thread user;

  platform::ShellHooks hooks;
  // Turns a page call into an app invocation. std::get throws if the body holds anything but a
  // string, so the pages here may send text arguments only. The responder is moved out last, after
  // the other fields of the call were read.
  hooks.page_call = [&](platform::PageCall call) {
    app::Invocation invocation;
    invocation.command = call.command;
    invocation.payload = app::payload_from_json_text(std::get<std::string>(call.body));
    invocation.webview = {call.label, true};
    invocation.responder = std::make_unique<Forward>(std::move(call.responder));
    app::handle_invocation(dispatcher, std::move(invocation));
  };
  hooks.window_event = [&](const std::string& label, platform::WindowEvent event) {
    app::handle_window_event(&state, label, event);
  };
  hooks.setup = [&]() -> support::Result<void, std::string> {
    (void)desktop->show("main");
    // The user's steps can't run inside setup itself: they wait for the main loop, so setup has to
    // return first. The lambda captures locals by reference, which holds because the thread is
    // joined before the test body ends.
    user = std::thread([&] {
      driver.page_ready("main");
      const char* paths[] = {"/media/一.mkv", "/media/二.mp4", "/media/三.webm"};
      for (int i = 0; i < 3; ++i) {
        const std::string label = "player-" + std::to_string(i + 1);
        // The title is set to the label the window is expected to get, so the loop below can tell
        // from the media alone whether a window received its own.
        Json opened = driver.call("main", "open_playback_window",
                                  R"({"media":)" + video(paths[i], label) + "}");
        EXPECT_EQ(opened, (Json{{"ok", true}, {"value", {{"label", label}}}}));
      }
      // Read back only after all three windows are open, so a later window overwriting an earlier
      // one's media would show.
      for (int i = 0; i < 3; ++i) {
        const std::string label = "player-" + std::to_string(i + 1);
        driver.page_ready(label);
        Json own = driver.call(label, "get_playback_window_media", "{}");
        EXPECT_EQ(own["value"]["path"], paths[i]) << label;
        EXPECT_EQ(own["value"]["title"], label);
      }

      Json fourth = driver.call("main", "open_playback_window",
                                R"({"media":)" + video("/media/四.mkv", "四") + "}");
      EXPECT_EQ(fourth["ok"], false);
      EXPECT_EQ(fourth["value"]["code"], "playback_window_limit_reached");

      // The spy goes into both windows before the replacement: player-2 must not miss the event,
      // and player-1 needs a record to prove it heard nothing. Running it twice does no harm, as
      // an existing __seen is left alone.
      for (const char* label : {"player-1", "player-2"}) {
        driver.until(label, kSpy, [](const Json& installed) { return installed == true; });
      }
      Json replaced =
          driver.call("main", "replace_playback_window_media",
                      R"({"label":"player-2","media":)" + video("/media/新.mkv", "新") + "}");
      EXPECT_EQ(replaced, (Json{{"ok", true}, {"value", nullptr}}));
      // The command's answer and the event need not arrive together, so this polls until the list
      // is no longer empty.
      Json heard = driver.until("player-2",
                                "return window.__seen.filter(s => s.event === "
                                "'zoziveded:playback-window-media-updated');",
                                [](const Json& seen) { return seen.is_array() && !seen.empty(); });
      EXPECT_EQ(heard[0]["payload"]["path"], "/media/新.mkv");
      // An event that must not come gives nothing to wait for; the pause lets a misdirected one
      // arrive before the list is read.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Accepts an empty array as well, unlike the wait for player-2, because empty is the
      // expected result here.
      Json unheard = driver.until("player-1",
                                  "return window.__seen.filter(s => s.event === "
                                  "'zoziveded:playback-window-media-updated');",
                                  [](const Json& seen) { return seen.is_array(); });
      EXPECT_EQ(unheard, Json::array());
      EXPECT_EQ(driver.call("player-1", "get_playback_window_media", "{}")["value"]["path"],
                "/media/一.mkv");

      EXPECT_TRUE(desktop->destroy("player-1"));
      // With player-2 and player-3 still open, the new window takes the freed player-1 and not a
      // fresh player-4. The media check below shows that nothing of the old window's media is left
      // under the label.
      Json again = driver.call("main", "open_playback_window",
                               R"({"media":)" + video("/media/五.mkv", "五") + "}");
      EXPECT_EQ(again["value"], (Json{{"label", "player-1"}}));
      driver.page_ready("player-1");
      EXPECT_EQ(driver.call("player-1", "get_playback_window_media", "{}")["value"]["path"],
                "/media/五.mkv");
      // Comes last, since each driver call above needs the loop to be running.
      desktop->request_exit(0);
    });
    return support::Ok{};
  };

  int code = shell->run(std::move(hooks));
  // The thread exists only if setup ran. Joining matters because destroying a joinable std::thread
  // ends the program.
  if (user.joinable()) user.join();
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace zoz
