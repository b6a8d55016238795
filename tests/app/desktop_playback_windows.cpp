// Playback windows in the real desktop shell under a virtual display: the
// main page opens three windows, each window's page reads its own media, a
// fourth is refused, a replaced media reaches its window only, and a
// destroyed window's label is free again. A driver thread plays the user;
// the shell's loop runs on the main thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "common/desktop_driver.h"
#include "common/temp_dir.h"
#include "platform/desktop_shell.h"
#include "support/json.h"

namespace zoz {
namespace {
using support::Json;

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

std::string video(const std::string& path, const std::string& title) {
  Json media = {{"title", title}, {"src", "file://" + path}, {"kind", "视频"},
                {"poster", ""},   {"source", "本地文件"},    {"path", path}};
  return support::write_json(media);
}

// The page calls of this test over the shared page driver.
class Driver {
 public:
  explicit Driver(platform::DesktopShell& shell) : pages_(shell) {}

  // The accept check is a plain function pointer, so a lambda passed here cannot capture anything.
  Json until(const std::string& label, const std::string& body, bool (*accept)(const Json&)) {
    return pages_.until(label, body, accept, 1000, std::chrono::milliseconds(20));
  }

  // Calls a command from the page of `label`; {ok, value}.
  Json call(const std::string& label, const std::string& name, const std::string& args_json) {
    // The name is dumped as a quoted script string, while args_json is pasted in as it stands and
    // must already be valid JSON. A refused command also yields an object with "ok", so the
    // refusal is returned to the test instead of being waited out.
    return until(
        label,
        std::string(kCall) + "return await call(" + Json(name).dump() + ", " + args_json + ");",
        [](const Json& answer) { return answer.is_object() && answer.contains("ok"); });
  }

  // Has to come before the first call on a page, since the call script uses __ZOZ_SHELL__ and
  // would fail while that object is absent.
  void page_ready(const std::string& label) {
    until(label,
          "return typeof window.__ZOZ_SHELL__ === 'object' && document.readyState === "
          "'complete';",
          [](const Json& ready) { return ready == true; });
  }

 private:
  testing::PageDriver pages_;
};

TEST(DesktopPlaybackWindows, ThreeWindowsTheirOwnMediaAndAFreedLabel) {
  testing::TempDir home;
  // The home folders are set before the application is built, so that its construction already
  // sees the temporary ones.
  testing::use_home_folders(home.path());

  testing::DesktopApp app;
  ASSERT_TRUE(app.shell);
  platform::DesktopShell* desktop = app.shell.get();
  Driver driver(*desktop);
  // Lives outside the hook so that the thread can outlast setup and be joined after the loop ends.
  // The objects it uses by reference are locals of this test and stay alive until that join.
  std::thread user;

  platform::ShellHooks hooks = app.hooks();
  hooks.setup = [&]() -> support::Result<void, std::string> {
    (void)desktop->show("main");
    // The script waits for answers from pages that the shell's loop serves, so it needs its own
    // thread; waiting inside setup would hold up the main thread that has to run the loop.
    user = std::thread([&] {
      driver.page_ready("main");
      const char* paths[] = {"/media/一.mkv", "/media/二.mp4", "/media/三.webm"};
      for (int i = 0; i < 3; ++i) {
        const std::string label = "player-" + std::to_string(i + 1);
        // Labels are expected in opening order, player-1 to player-3, and each label doubles as
        // the title, so media handed to the wrong window shows up below.
        Json opened = driver.call("main", "open_playback_window",
                                  R"({"media":)" + video(paths[i], label) + "}");
        EXPECT_EQ(opened, (Json{{"ok", true}, {"value", {{"label", label}}}}));
      }
      // A second loop, so that each window is asked while all three are open; media shared between
      // windows would show as the last one opened.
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

      // The spy must be in place before the replacement, or the event could pass unseen. It goes
      // into player-1 too, because an empty record there proves something only if events were
      // being recorded.
      for (const char* label : {"player-1", "player-2"}) {
        driver.until(label, kSpy, [](const Json& installed) { return installed == true; });
      }
      Json replaced =
          driver.call("main", "replace_playback_window_media",
                      R"({"label":"player-2","media":)" + video("/media/新.mkv", "新") + "}");
      EXPECT_EQ(replaced, (Json{{"ok", true}, {"value", nullptr}}));
      Json heard = driver.until("player-2",
                                "return window.__seen.filter(s => s.event === "
                                "'zoziveded:playback-window-media-updated');",
                                [](const Json& seen) { return seen.is_array() && !seen.empty(); });
      EXPECT_EQ(heard[0]["payload"]["path"], "/media/新.mkv");
      // Gives a wrongly sent event time to reach player-1 before its record is read.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Accepts an empty array, unlike the wait above, because empty is the result hoped for here.
      Json unheard = driver.until("player-1",
                                  "return window.__seen.filter(s => s.event === "
                                  "'zoziveded:playback-window-media-updated');",
                                  [](const Json& seen) { return seen.is_array(); });
      EXPECT_EQ(unheard, Json::array());
      EXPECT_EQ(driver.call("player-1", "get_playback_window_media", "{}")["value"]["path"],
                "/media/一.mkv");

      EXPECT_TRUE(desktop->destroy("player-1"));
      Json again = driver.call("main", "open_playback_window",
                               R"({"media":)" + video("/media/五.mkv", "五") + "}");
      // The new window takes the freed player-1, not player-4, and the limit of three no longer
      // stands in the way.
      EXPECT_EQ(again["value"], (Json{{"label", "player-1"}}));
      // The reused label belongs to a new page, so its readiness has to be awaited again.
      driver.page_ready("player-1");
      EXPECT_EQ(driver.call("player-1", "get_playback_window_media", "{}")["value"]["path"],
                "/media/五.mkv");
      // Ends the loop, so that run returns on the main thread with this code.
      desktop->request_exit(0);
    });
    return support::Ok{};
  };

  int code = app.shell->run(std::move(hooks));
  // If setup was not reached there is no thread, and join would throw; a started thread must be
  // joined before its object is destroyed, or the program terminates.
  if (user.joinable()) user.join();
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace zoz
