// The real desktop windows under Xvfb open in their page's background
// colour: the first frame GTK paints of the main window, and of a playback
// window opened later, before their pages have drawn anything, is read
// back from the X server and holds no light pixel, only the dark blue of
// the page's background.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/desktop_driver.h"
#include "common/temp_dir.h"
#include "platform/app_handle.h"

namespace zoz {
namespace {

// The page's background (web/index.html): #071321.
constexpr int kPageRed = 0x07;
constexpr int kPageGreen = 0x13;
constexpr int kPageBlue = 0x21;

// What the first painted frame of one window held.
struct FirstFrame {
  GtkWidget* widget = nullptr;
  bool painted = false;
  std::size_t pixels = 0;
  std::size_t light = 0;    // pixels of a luma above one half
  std::size_t as_page = 0;  // pixels within a few steps of the page's colour
  std::string first_light;  // "r,g,b at x,y" of the first light pixel
};

struct Run {
  platform::DesktopShell* shell = nullptr;
  FirstFrame main;
  FirstFrame player;
  bool failed = false;
};
Run run;

void read_back(FirstFrame& frame) {
  GdkWindow* window = gtk_widget_get_window(frame.widget);
  const int width = gdk_window_get_width(window);
  const int height = gdk_window_get_height(window);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(window, 0, 0, width, height);
  frame.painted = true;
  if (pixbuf == nullptr) return;
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* bytes = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
      const guchar* p = bytes + y * stride + x * channels;
      ++frame.pixels;
      if (299 * p[0] + 587 * p[1] + 114 * p[2] > 128 * 1000) {
        if (frame.light++ == 0) {
          frame.first_light = std::to_string(p[0]) + "," + std::to_string(p[1]) + "," +
                              std::to_string(p[2]) + " at " + std::to_string(x) + "," +
                              std::to_string(y);
        }
      }
      if (std::abs(p[0] - kPageRed) <= 4 && std::abs(p[1] - kPageGreen) <= 4 &&
          std::abs(p[2] - kPageBlue) <= 4) {
        ++frame.as_page;
      }
    }
  }
  g_object_unref(pixbuf);
}

void open_player();

void on_after_paint(GdkFrameClock* clock, gpointer data) {
  auto* frame = static_cast<FirstFrame*>(data);
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(&on_after_paint), data);
  read_back(*frame);
  if (frame == &run.main) {
    open_player();
  } else {
    run.shell->request_exit(0);
  }
}

// Reads the window back after the first frame its clock paints.
void watch_first_frame(FirstFrame& frame) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(frame.widget);
  ASSERT_NE(clock, nullptr);
  g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), &frame);
}

// The top-level windows GTK has now.
std::vector<GtkWidget*> toplevels() {
  std::vector<GtkWidget*> out;
  GList* list = gtk_window_list_toplevels();
  for (GList* item = list; item != nullptr; item = item->next) {
    if (gtk_window_get_window_type(GTK_WINDOW(item->data)) == GTK_WINDOW_TOPLEVEL) {
      out.push_back(GTK_WIDGET(item->data));
    }
  }
  g_list_free(list);
  return out;
}

void open_player() {
  const std::vector<GtkWidget*> before = toplevels();
  platform::WindowOptions options;
  options.label = "player-1";
  options.page = "index.html?window=player&label=player-1";
  options.title = "播放窗口";
  options.width = 640;
  options.height = 360;
  if (!run.shell->create_window(options)) {
    ADD_FAILURE() << "no playback window";
    run.failed = true;
    run.shell->request_exit(1);
    return;
  }
  for (GtkWidget* widget : toplevels()) {
    if (std::find(before.begin(), before.end(), widget) == before.end()) run.player.widget = widget;
  }
  if (run.player.widget == nullptr) {
    ADD_FAILURE() << "the playback window is no GTK window";
    run.failed = true;
    run.shell->request_exit(1);
    return;
  }
  watch_first_frame(run.player);
}

TEST(DesktopWindowColourTest, WindowsOpenInThePagesBackgroundColour) {
  testing::TempDir home;
  testing::use_home_folders(home.path());
  testing::DesktopApp app;
  ASSERT_TRUE(app.shell);
  run.shell = app.shell.get();
  platform::ShellHooks hooks = app.hooks();
  hooks.setup = [&]() -> support::Result<void, std::string> {
    const std::vector<GtkWidget*> windows = toplevels();
    if (windows.size() != 1) return std::string("not one window before the main window shows");
    run.main.widget = windows.front();
    (void)run.shell->show("main");
    watch_first_frame(run.main);
    // A guard against a window that never paints.
    g_timeout_add_seconds(
        60,
        [](gpointer) {
          ADD_FAILURE() << "a window never painted";
          run.failed = true;
          run.shell->request_exit(1);
          return G_SOURCE_REMOVE;
        },
        nullptr);
    return support::Ok{};
  };
  EXPECT_EQ(app.shell->run(std::move(hooks)), 0);
  ASSERT_FALSE(run.failed);
  for (const FirstFrame* frame : {&run.main, &run.player}) {
    const char* which = frame == &run.main ? "the main window" : "the playback window";
    ASSERT_TRUE(frame->painted) << which;
    ASSERT_GT(frame->pixels, 0u) << which << ": nothing read back";
    EXPECT_EQ(frame->light, 0u) << which << ": " << frame->light << " of " << frame->pixels
                                << " pixels light, the first " << frame->first_light;
    EXPECT_GT(frame->as_page * 2, frame->pixels) << which << ": only " << frame->as_page << " of "
                                                 << frame->pixels << " pixels of the page's colour";
  }
}

}  // namespace
}  // namespace zoz
