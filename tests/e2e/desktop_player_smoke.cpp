// The player page in the real desktop shell under a virtual display: the
// main page opens a playback window for a testsrc video made by the ffmpeg
// tool, the window's player screen plays it through the real playback core
// and its canvas shows pictures that change. A screenshot of the window and
// the canvas's own picture are kept as artifacts (the web view's snapshot
// leaves out a canvas drawn by the compositor). A driver thread plays the user; the shell's loop
// runs on the main thread.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/desktop_driver.h"
#include "common/temp_dir.h"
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
  ASSERT_TRUE(testing::make_test_video(video, 20, "320x240"));
  const std::filesystem::path artifacts = testing::artifacts_folder(home.path());

  testing::DesktopApp app;
  ASSERT_TRUE(app.shell);
  Json first;
  Json later;
  bool saved = false;
  bool canvas_saved = false;

  int code = testing::run_with_user(app, [&](testing::PageDriver& driver) {
    Json media = {{"title", "片.mp4"},    {"src", "file://" + video.string()},
                  {"kind", "视频"},       {"poster", ""},
                  {"source", "本地文件"}, {"path", video.string()}};
    Json opened = driver.until(
        "main", testing::command_script("open_playback_window", {{"media", media}}),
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
    saved = driver.snapshot("player-1", artifacts / "desktop-player-window.png");
  });

  EXPECT_EQ(code, 0);
  ASSERT_TRUE(first.is_object()) << first.dump();
  ASSERT_TRUE(later.is_object()) << later.dump();
  EXPECT_EQ(first["width"], 320);
  EXPECT_EQ(first["height"], 240);
  EXPECT_GT(later["frames"].get<int>(), first["frames"].get<int>()) << later.dump();
  EXPECT_NE(later["sum"], first["sum"]) << "the picture changed between the two looks";
  EXPECT_TRUE(saved) << "no screenshot of the player window";
  EXPECT_TRUE(canvas_saved);
}

}  // namespace
}  // namespace zoz
