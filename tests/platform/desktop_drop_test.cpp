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
#include "test_pointer.h"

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

Outcome run_script(platform::DesktopShell& shell, const std::string& label, std::string body) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  platform::post_to_main([&shell, label, body = std::move(body), promise] {
    shell.call_javascript(label, body,
                          [promise](Outcome outcome) { promise->set_value(std::move(outcome)); });
  });
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    return Outcome{false, "no answer from the page"};
  }
  return future.get();
}

// Polls a script of the page until its JSON answer is accepted.
template <typename Accept>
Json until(platform::DesktopShell& shell, const std::string& body, Accept accept) {
  std::string last;
  for (int attempt = 0; attempt < 600; ++attempt) {
    Outcome outcome = run_script(shell, "main", body);
    last = outcome.text;
    if (outcome.ok) {
      auto parsed = support::parse_json(outcome.text);
      if (parsed && accept(*parsed)) return *parsed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the page never answered as expected; last: " << last;
  return Json();
}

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
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  setenv("APPDATA", (home.path() / "roaming").c_str(), 1);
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

  auto config = app::generate_application_context(app::embedded_front_end());
  ASSERT_TRUE(config);
  auto shell = platform::make_desktop_shell(std::move(*config));
  app::RuntimeState state;
  app::CommandDispatcher dispatcher(app::command_table(),
                                    {&state, shell.get(), &support::TaskRuntime::shared()});
  platform::DesktopShell* desktop = shell.get();
  std::thread user;
  Json heard;
  Json alerts;
  bool dragged = false;
  bool player_opened = false;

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
      // The views are up; the page's event delivery is watched.
      until(
          *desktop,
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
      heard = until(*desktop, "return window.__drops;",
                    [](const Json& drops) { return drops.is_array() && !drops.empty(); });
      for (int attempt = 0; attempt < 400 && !player_opened; ++attempt) {
        player_opened = desktop->has_window("player-1");
        if (!player_opened) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      alerts = until(*desktop, "return window.__alerts;",
                     [](const Json& list) { return list.is_array(); });
      platform::post_to_main([desktop, &source] {
        if (source.window != nullptr) gtk_widget_destroy(source.window);
        desktop->request_exit(0);
      });
    });
    return support::Ok{};
  };

  int code = shell->run(std::move(hooks));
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
