// The player page in the real desktop shell under a virtual display: the
// main page opens a playback window for a testsrc video made by the ffmpeg
// tool, the window's player screen plays it through the real playback core
// and its canvas shows pictures that change. A screenshot of the window and
// the canvas's own picture are kept as artifacts (the web view's snapshot
// leaves out a canvas drawn by the compositor). A driver thread plays the user; the shell's loop
// runs on the main thread.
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
#include "support/base64.h"
#include "support/json.h"
#include "support/json_store.h"

namespace zoz {
namespace {
using support::Json;
using Outcome = platform::DesktopShell::ScriptOutcome;

class Forward final : public app::Responder {
 public:
  explicit Forward(std::unique_ptr<platform::PageResponder> to) : to_(std::move(to)) {}
  void resolve(std::string t) override { to_->resolve(std::move(t)); }
  void resolve_bytes(std::vector<std::uint8_t> b) override { to_->resolve_bytes(std::move(b)); }
  void reject(std::string t) override { to_->reject(std::move(t)); }

 private:
  std::unique_ptr<platform::PageResponder> to_;
};

// The canvas of the player: its size, the frames drawn, and a checksum of
// its pixels.
constexpr const char* kCanvas =
    "const c = document.querySelector('canvas.player-core-canvas');"
    "if (!c || !c.classList.contains('is-ready')) return null;"
    "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
    "let sum = 0; for (let i = 0; i < d.length; i += 7) sum = (sum * 31 + d[i]) % 1000000007;"
    "return {width: c.width, height: c.height, frames: Number(c.dataset.frames || 0), sum};";

class Driver {
 public:
  explicit Driver(platform::DesktopShell& shell) : shell_(shell) {}

  Outcome script(const std::string& label, std::string body) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    platform::post_to_main([this, label, body = std::move(body), promise] {
      shell_.call_javascript(
          label, body, [promise](Outcome outcome) { promise->set_value(std::move(outcome)); });
    });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      return Outcome{false, "no answer from the page"};
    }
    return future.get();
  }

  template <typename Accept>
  Json until(const std::string& label, const std::string& body, Accept accept, int attempts = 600) {
    std::string last;
    for (int attempt = 0; attempt < attempts; ++attempt) {
      Outcome outcome = script(label, body);
      last = outcome.text;
      if (outcome.ok) {
        auto parsed = support::parse_json(outcome.text);
        if (parsed && accept(*parsed)) return *parsed;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << label << " never answered as expected; last: " << last;
    return Json();
  }

 private:
  platform::DesktopShell& shell_;
};

TEST(DesktopPlayer, PlaysAVideoOnTheCanvas) {
  testing::TempDir home;
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  setenv("APPDATA", (home.path() / "roaming").c_str(), 1);
  std::filesystem::create_directories(home.path() / "cache");
  const std::filesystem::path video = home.path() / "片.mp4";
  const std::string make =
      "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
      "testsrc=duration=20:size=320x240:rate=25 -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
      video.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::filesystem::path artifacts = std::getenv("ZOZ_TEST_ARTIFACTS")
                                        ? std::getenv("ZOZ_TEST_ARTIFACTS")
                                        : home.path().c_str();
  std::filesystem::create_directories(artifacts);
  const std::filesystem::path shot = artifacts / "desktop-player-window.png";
  std::filesystem::remove(shot);

  auto config = app::generate_application_context(app::embedded_front_end());
  ASSERT_TRUE(config);
  auto shell = platform::make_desktop_shell(std::move(*config));
  app::RuntimeState state;
  app::CommandDispatcher dispatcher(app::command_table(),
                                    {&state, shell.get(), &support::TaskRuntime::shared()});
  platform::DesktopShell* desktop = shell.get();
  Driver driver(*desktop);
  std::thread user;
  Json first;
  Json later;
  bool saved = false;
  bool canvas_saved = false;

  platform::ShellHooks hooks;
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
    user = std::thread([&] {
      driver.until("main", "return typeof window.__ZOZ_SHELL__ === 'object';",
                   [](const Json& ready) { return ready == true; });
      Json media = {{"title", "片.mp4"}, {"src", "file://" + video.string()}, {"kind", "视频"},
                    {"poster", ""},      {"source", "本地文件"},            {"path", video.string()}};
      Json opened = driver.until(
          "main",
          "try { const a = await window.__ZOZ_SHELL__.post('open_playback_window\\n' + "
          "JSON.stringify({media: " +
              support::write_json(media) +
              "})); return typeof a === 'string' ? JSON.parse(a) : a; }"
              " catch (e) { return {error: e.message}; }",
          [](const Json& answer) { return answer.is_object(); }, 5);
      EXPECT_EQ(opened, (Json{{"label", "player-1"}}));
      first = driver.until("player-1", kCanvas,
                           [](const Json& canvas) { return canvas.is_object(); });
      // A loaded machine renders the virtual display slowly (and the page's
      // display refresh with it), so the test waits for the change.
      later = driver.until("player-1", kCanvas, [&first](const Json& canvas) {
        return canvas.is_object() && canvas["frames"].get<int>() > first["frames"].get<int>() &&
               canvas["sum"] != first["sum"];
      });
      Json picture = driver.until(
          "player-1",
          "return document.querySelector('canvas.player-core-canvas').toDataURL('image/png');",
          [](const Json& data) { return data.is_string(); });
      if (picture.is_string()) {
        const std::string text = picture.get<std::string>();
        auto bytes = support::base64_decode(text.substr(text.find(',') + 1));
        canvas_saved =
            bytes && bool(support::write_file_direct(artifacts / "desktop-player-canvas.png", *bytes));
      }
      auto done = std::make_shared<std::promise<bool>>();
      platform::post_to_main([desktop, &shot, done] {
        desktop->snapshot_png("player-1", shot,
                              [done](platform::ShellResult result) { done->set_value(bool(result)); });
      });
      auto future = done->get_future();
      saved = future.wait_for(std::chrono::seconds(20)) == std::future_status::ready && future.get();
      platform::post_to_main([desktop] { desktop->request_exit(0); });
    });
    return support::Ok{};
  };

  int code = shell->run(std::move(hooks));
  if (user.joinable()) user.join();
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(first.is_object()) << first.dump();
  ASSERT_TRUE(later.is_object()) << later.dump();
  EXPECT_EQ(first["width"], 320);
  EXPECT_EQ(first["height"], 240);
  EXPECT_GT(later["frames"].get<int>(), first["frames"].get<int>()) << later.dump();
  EXPECT_NE(later["sum"], first["sum"]) << "the picture changed between the two looks";
  EXPECT_TRUE(saved) << shot;
  EXPECT_TRUE(canvas_saved);
}

}  // namespace
}  // namespace zoz
