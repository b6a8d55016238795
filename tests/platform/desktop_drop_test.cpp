// Files dropped on the real desktop window from another application: a
// drag source window of this process offers a URI list, the X server's
// test extension moves the pointer and releases it over the main window,
// and the page hears "zoz://drag-drop" with the local path only, then opens
// the file in a playback window as it does for any drop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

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
#include "support/json.h"
#include "test_pointer.h"

namespace zoz {
namespace {
using support::Json;

// The drag source: a small window at the screen's top left whose surface
// offers the URIs as "text/uri-list".
struct DragSource {
  std::vector<std::string> uris;
  GtkWidget* window = nullptr;
};

void show_drag_source(DragSource* source) {
  source->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(source->window), 120, 120);
  gtk_window_move(GTK_WINDOW(source->window), 0, 0);
  gtk_window_set_keep_above(GTK_WINDOW(source->window), TRUE);
  GtkWidget* box = gtk_event_box_new();
  gtk_widget_set_size_request(box, 120, 120);
  gtk_container_add(GTK_CONTAINER(source->window), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                                  gpointer user) {
                     auto* held = static_cast<DragSource*>(user);
                     std::vector<gchar*> list;
                     for (auto& uri : held->uris) list.push_back(uri.data());
                     list.push_back(nullptr);
                     gtk_selection_data_set_uris(data, list.data());
                   }),
                   source);
  gtk_widget_show_all(source->window);
}

TEST(DesktopDrop, AFileDroppedFromAnotherApplicationReachesThePageAsItsPath) {
  testing::TempDir home;
  testing::use_home_folders(home.path());
  const std::filesystem::path video = home.path() / "拖入 #1.mp4";
  const std::string make =
      "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
      "testsrc=duration=2:size=160x120:rate=10 -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
      video.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  gchar* video_uri = g_filename_to_uri(video.c_str(), nullptr, nullptr);
  ASSERT_NE(video_uri, nullptr);
  DragSource source;
  source.uris = {"file://nas.example/share/film.mkv", video_uri};
  g_free(video_uri);

  testing::DesktopApp app;
  ASSERT_TRUE(app.shell);
  platform::DesktopShell* desktop = app.shell.get();
  testing::PageDriver driver(*desktop);
  std::thread user;
  Json heard;
  Json alerts;
  bool dragged = false;
  bool player_opened = false;

  platform::ShellHooks hooks = app.hooks();
  hooks.setup = [&]() -> support::Result<void, std::string> {
    (void)desktop->show("main");
    user = std::thread([&] {
      // The views are up; the page's event delivery is watched.
      driver.until(
          "main",
          "if (!document.querySelector('.app-shell') || document.getElementById('startup-splash'))"
          " return false;"
          "if (!window.__drops) { window.__drops = []; window.__alerts = [];"
          " window.alert = (text) => window.__alerts.push(String(text));"
          " const deliver = window.__ZOZ_DELIVER__;"
          " window.__ZOZ_DELIVER__ = (event, payload) => {"
          " if (event === 'zoz://drag-drop') window.__drops.push(payload);"
          " return deliver(event, payload); }; }"
          "return true;",
          [](const Json& ready) { return ready == true; });
      auto shown = std::make_shared<std::promise<void>>();
      platform::post_to_main([&source, shown] {
        show_drag_source(&source);
        shown->set_value();
      });
      shown->get_future().wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      dragged = testing::drag_with_pointer(60, 60, 640, 420);
      heard = driver.until("main", "return window.__drops;",
                           [](const Json& drops) { return drops.is_array() && !drops.empty(); });
      for (int attempt = 0; attempt < 400 && !player_opened; ++attempt) {
        player_opened = desktop->has_window("player-1");
        if (!player_opened) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      alerts = driver.until("main", "return window.__alerts;",
                            [](const Json& list) { return list.is_array(); });
      platform::post_to_main([desktop, &source] {
        if (source.window != nullptr) gtk_widget_destroy(source.window);
        desktop->request_exit(0);
      });
    });
    return support::Ok{};
  };

  int code = app.shell->run(std::move(hooks));
  if (user.joinable()) user.join();
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(dragged) << "no connection to the display";
  // One drop, with the local file's path; the other host's file is left out.
  EXPECT_EQ(heard, (Json::array({{{"paths", Json::array({video.string()})}, {"type", "drop"}}})));
  EXPECT_TRUE(player_opened) << "the page opened the dropped file in a playback window";
  EXPECT_EQ(alerts, Json::array()) << "the page complained of nothing";
}

}  // namespace
}  // namespace zoz
