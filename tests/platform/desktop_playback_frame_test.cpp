// A playback window in the real desktop window under a virtual display
// with a window manager (tests/platform/run_with_window_manager.sh): the
// main page opens it for a video, and it has the desktop's frame as the
// main window has, placed by the window manager on the screen, while its
// page draws no title bar of its own (the Windows look's bar is the page's
// own test, web/src/player/PlaybackWindow.test.tsx). Full screen takes the
// frame away and gives it back; the frame's close button closes the window
// through its page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <string>

#include "app/app_context.h"
#include "common/desktop_driver.h"
#include "common/temp_dir.h"
#include "main_thread.h"
#include "platform/desktop_shell.h"
#include "support/json.h"
#include "x_windows.h"

namespace zoz {
namespace {
using support::Json;
using testing::on_main;
using testing::until_main;

// Where a window lies on the screen: its frame as the window manager drew
// it, and the window's own area inside it.
struct Placement {
  GdkRectangle frame{};
  GdkRectangle inner{};
  bool fullscreen = false;

  int top() const { return inner.y - frame.y; }
  bool framed() const {
    return frame.width > inner.width && frame.height > inner.height && inner.y > frame.y;
  }
  bool bare() const {
    return frame.x == inner.x && frame.y == inner.y && frame.width == inner.width &&
           frame.height == inner.height;
  }
  std::string text() const {
    return "frame " + std::to_string(frame.width) + "x" + std::to_string(frame.height) + " at " +
           std::to_string(frame.x) + "," + std::to_string(frame.y) + ", window " +
           std::to_string(inner.width) + "x" + std::to_string(inner.height) + " at " +
           std::to_string(inner.x) + "," + std::to_string(inner.y);
  }
};

Placement placement_of(GtkWindow* window) {
  Placement placement;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk == nullptr) return placement;
  gdk_window_get_frame_extents(gdk, &placement.frame);
  gdk_window_get_origin(gdk, &placement.inner.x, &placement.inner.y);
  placement.inner.width = gdk_window_get_width(gdk);
  placement.inner.height = gdk_window_get_height(gdk);
  placement.fullscreen = (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return placement;
}

// A framed, shown window: its placement once the window manager framed it.
Placement framed(const std::string& what, GtkWindow* window) {
  Placement placement;
  until_main(what + " framed by the window manager", [&] {
    placement = placement_of(window);
    return gtk_widget_get_mapped(GTK_WIDGET(window)) && !placement.fullscreen &&
           placement.framed();
  });
  return placement;
}

TEST(DesktopPlaybackFrame, APlaybackWindowHasTheDesktopsFrame) {
  testing::TempDir home;
  testing::use_home_folders(home.path());
  const std::filesystem::path video = home.path() / "片.mp4";
  ASSERT_TRUE(testing::make_test_video(video, 30));
  testing::DesktopApp app;
  ASSERT_TRUE(app.shell);
  platform::DesktopShell* desktop = app.shell.get();

  int code = testing::run_with_user(app, [&](testing::PageDriver& driver) {
    ASSERT_TRUE(until_main("the window manager running", [] {
      return testing::window_manager_running();
    }));
    GtkWindow* main = on_main([] { return testing::titled(app::kProductName); });
    ASSERT_NE(main, nullptr);
    const Placement main_frame = framed("the main window", main);

    const Json media = {{"title", "片.mp4"},    {"src", "file://" + video.string()},
                        {"kind", "视频"},       {"poster", ""},
                        {"source", "本地文件"}, {"path", video.string()}};
    Json opened = driver.until(
        "main", testing::command_script("open_playback_window", {{"media", media}}),
        [](const Json& answer) { return answer.is_object(); }, 5);
    ASSERT_EQ(opened, (Json{{"label", "player-1"}}));
    GtkWindow* player = nullptr;
    ASSERT_TRUE(until_main("the playback window", [&] {
      player = testing::titled("片.mp4");
      return player != nullptr;
    }));
    EXPECT_TRUE(on_main([&] { return bool(gtk_window_get_decorated(player)); }));
    const Placement shown = framed("the playback window", player);
    EXPECT_EQ(shown.top(), main_frame.top())
        << "the same title bar as the main window's: " << shown.text() << "; main "
        << main_frame.text();
    // Placed by the window manager, wholly on the screen.
    const GdkRectangle screen = on_main([] {
      GdkRectangle area{};
      gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
      return area;
    });
    EXPECT_TRUE(shown.frame.x >= screen.x && shown.frame.y >= screen.y &&
                shown.frame.x + shown.frame.width <= screen.x + screen.width &&
                shown.frame.y + shown.frame.height <= screen.y + screen.height)
        << shown.text();

    // The page draws no window buttons or edges of its own.
    Json page = driver.until(
        "player-1",
        "const shell = document.querySelector('.player-shell');"
        "return shell ? {windows: document.documentElement.classList.contains('is-windows') ||"
        " shell.classList.contains('is-windows'),"
        " controls: document.querySelectorAll('.windows-window-controls').length,"
        " edges: document.querySelectorAll('.windows-resize-handle').length,"
        " screen: !!document.querySelector('.player-screen')} : null;",
        [](const Json& seen) { return seen.is_object() && seen.value("screen", false); });
    EXPECT_EQ(page, (Json{{"windows", false}, {"controls", 0}, {"edges", 0}, {"screen", true}}));

    // Full screen hides the frame; leaving it brings the frame back.
    auto full = driver.script("player-1", testing::command_script("plugin:window|set_fullscreen",
                                                                  {{"value", true}}));
    EXPECT_TRUE(full.ok) << full.text;
    Placement whole;
    EXPECT_TRUE(until_main("full screen without a frame", [&] {
      whole = placement_of(player);
      return whole.fullscreen && whole.bare() && whole.inner.width == screen.width &&
             whole.inner.height == screen.height;
    })) << whole.text();
    auto back = driver.script("player-1", testing::command_script("plugin:window|set_fullscreen",
                                                                  {{"value", false}}));
    EXPECT_TRUE(back.ok) << back.text;
    const Placement again = framed("the playback window out of full screen", player);
    EXPECT_EQ(again.top(), shown.top());

    // Closing it as the frame's close button does asks the page, which
    // closes its window.
    on_main([&] { return gtk_window_close(player), 0; });
    EXPECT_TRUE(until_main("the playback window closed by its frame", [&] {
      return !testing::exists(player) && !desktop->has_window("player-1");
    }));
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace zoz
