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

#include "common/desktop_driver.h"
#include "common/temp_dir.h"
#include "platform/desktop_shell.h"
#include "platform/main_loop.h"
#include "support/base64.h"
#include "support/json.h"
#include "support/json_store.h"

namespace zoz {
namespace {
using support::Json;

// The canvas of the player: its size, the frames drawn, and a checksum of
// its pixels.
constexpr const char* kCanvas =
    "const c = document.querySelector('canvas.player-core-canvas');"
    "if (!c || !c.classList.contains('is-ready')) return null;"
    "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
    "let sum = 0; for (let i = 0; i < d.length; i += 7) sum = (sum * 31 + d[i]) % 1000000007;"
    "return {width: c.width, height: c.height, frames: Number(c.dataset.frames || 0), sum};";

TEST(DesktopPlayer, PlaysAVideoOnTheCanvas) {
  testing::TempDir home;
  testing::use_home_folders(home.path());
  const std::filesystem::path video = home.path() / "片.mp4";
  const std::string make =
      "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
      "testsrc=duration=20:size=320x240:rate=25 -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
      video.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::filesystem::path artifacts =
      std::getenv("ZOZ_TEST_ARTIFACTS") ? std::getenv("ZOZ_TEST_ARTIFACTS") : home.path().c_str();
  std::filesystem::create_directories(artifacts);
  const std::filesystem::path shot = artifacts / "desktop-player-window.png";
  std::filesystem::remove(shot);

  testing::DesktopApp app;
  ASSERT_TRUE(app.shell);
  platform::DesktopShell* desktop = app.shell.get();
  testing::PageDriver driver(*desktop);
  std::thread user;
  Json first;
  Json later;
  bool saved = false;
  bool canvas_saved = false;

  platform::ShellHooks hooks = app.hooks();
  hooks.setup = [&]() -> support::Result<void, std::string> {
    (void)desktop->show("main");
    user = std::thread([&] {
      driver.until("main", "return typeof window.__ZOZ_SHELL__ === 'object';",
                   [](const Json& ready) { return ready == true; });
      Json media = {{"title", "片.mp4"},    {"src", "file://" + video.string()},
                    {"kind", "视频"},       {"poster", ""},
                    {"source", "本地文件"}, {"path", video.string()}};
      Json opened = driver.until(
          "main",
          "try { const a = await window.__ZOZ_SHELL__.post('open_playback_window\\n' + "
          "JSON.stringify({media: " +
              support::write_json(media) +
              "})); return typeof a === 'string' ? JSON.parse(a) : a; }"
              " catch (e) { return {error: e.message}; }",
          [](const Json& answer) { return answer.is_object(); }, 5);
      EXPECT_EQ(opened, (Json{{"label", "player-1"}}));
      first =
          driver.until("player-1", kCanvas, [](const Json& canvas) { return canvas.is_object(); });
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
        canvas_saved = bytes && bool(support::write_file_direct(
                                    artifacts / "desktop-player-canvas.png", *bytes));
      }
      auto done = std::make_shared<std::promise<bool>>();
      platform::post_to_main([desktop, &shot, done] {
        desktop->snapshot_png("player-1", shot, [done](platform::ShellResult result) {
          done->set_value(bool(result));
        });
      });
      auto future = done->get_future();
      saved =
          future.wait_for(std::chrono::seconds(20)) == std::future_status::ready && future.get();
      platform::post_to_main([desktop] { desktop->request_exit(0); });
    });
    return support::Ok{};
  };

  int code = app.shell->run(std::move(hooks));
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
