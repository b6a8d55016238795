// Frames shown on the player's canvas in the real desktop window (GTK 3 +
// WebKitGTK under a display, e.g. Xvfb) for a video played through the
// product's playback core; bench/desktop_player_bench.sh runs it beside the
// same measurement in Chromium through the bridge.
//
// Usage: desktop_player_bench FILE PROBE_JS [SECONDS]
// It opens a playback window for FILE from the main page, waits until the
// canvas has drawn 30 frames, runs the page probe (bench/player_frame_probe.js)
// for SECONDS (default 10) and prints its answer as one JSON line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "common/desktop_driver.h"
#include "common/temp_dir.h"
#include "platform/desktop_shell.h"
#include "platform/main_loop.h"
#include "process_tree.h"
#include "support/json.h"

namespace {

using zoz::support::Json;
using Outcome = zoz::platform::DesktopShell::ScriptOutcome;

// The script's answer, waiting at most `limit`.
Outcome run_script(zoz::platform::DesktopShell& shell, const std::string& label, std::string body,
                   std::chrono::seconds limit) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  zoz::platform::post_to_main([&shell, label, body = std::move(body), promise] {
    shell.call_javascript(label, body,
                          [promise](Outcome outcome) { promise->set_value(std::move(outcome)); });
  });
  if (future.wait_for(limit) != std::future_status::ready) return {false, "no answer"};
  return future.get();
}

// Repeats the script until it answers JSON that `accept` takes (at most
// `limit`); null when it never does.
template <class Accept>
Json wait_for(zoz::platform::DesktopShell& shell, const std::string& label, const std::string& body,
              Accept accept, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    Outcome outcome = run_script(shell, label, body, std::chrono::seconds(20));
    if (outcome.ok) {
      auto parsed = zoz::support::parse_json(outcome.text);
      if (parsed && accept(*parsed)) return *parsed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return Json();
}

// CPU seconds used so far by this process and by each of its children
// (the web view's processes), by process name.
std::map<std::string, double> cpu_seconds() {
  std::map<std::string, double> used;
  used["ui"] += zoz::bench::process_stat("/proc/self/stat").cpu_seconds;
  auto children = zoz::bench::children_by_parent();
  for (const std::string& pid : children[std::to_string(getpid())]) {
    zoz::bench::ProcessStat stat = zoz::bench::process_stat("/proc/" + pid + "/stat");
    if (stat.read) used[stat.name] += stat.cpu_seconds;
  }
  return used;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: desktop_player_bench FILE PROBE_JS [SECONDS]\n");
    return 2;
  }
  const std::filesystem::path file = std::filesystem::absolute(argv[1]);
  std::ifstream probe_file(argv[2]);
  std::stringstream probe;
  probe << probe_file.rdbuf();
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
  if (probe.str().empty() || seconds <= 0) {
    std::fprintf(stderr, "no probe script at %s\n", argv[2]);
    return 2;
  }

  zoz::testing::TempDir home;
  zoz::testing::use_home_folders(home.path());
  setenv("NO_AT_BRIDGE", "1", 1);
  zoz::testing::DesktopApp app;
  if (!app.shell) return 1;
  zoz::platform::DesktopShell* desktop = app.shell.get();
  std::thread user;
  std::string result;
  std::string failure;

  zoz::platform::ShellHooks hooks = app.hooks();
  hooks.setup = [&]() -> zoz::support::Result<void, std::string> {
    (void)desktop->show("main");
    user = std::thread([&] {
      auto finish = [&] { zoz::platform::post_to_main([desktop] { desktop->request_exit(0); }); };
      Json ready = wait_for(
          *desktop, "main", "return typeof window.__ZOZ_SHELL__ === 'object';",
          [](const Json& value) { return value == true; }, std::chrono::seconds(60));
      if (ready != true) {
        failure = "the main page never loaded";
        return finish();
      }
      Json media = {{"title", file.filename().string()},
                    {"src", "file://" + file.string()},
                    {"kind", "视频"},
                    {"poster", ""},
                    {"source", "本地文件"},
                    {"path", file.string()}};
      Outcome opened =
          run_script(*desktop, "main",
                     "const a = await window.__ZOZ_SHELL__.post('open_playback_window\\n' + "
                     "JSON.stringify({media: " +
                         zoz::support::write_json(media) +
                         "})); return typeof a === 'string' ? JSON.parse(a) : a;",
                     std::chrono::seconds(30));
      if (!opened.ok) {
        failure = "open_playback_window failed: " + opened.text;
        return finish();
      }
      // Past the start, so that the first pictures' decoding is not counted.
      Json drawn = wait_for(
          *desktop, "player-1",
          "const c = document.querySelector('canvas.player-core-canvas');"
          "return c ? Number(c.dataset.frames || 0) : 0;",
          [](const Json& value) { return value.is_number() && value.get<double>() >= 30; },
          std::chrono::seconds(180));
      if (!drawn.is_number()) {
        failure = "the canvas never drew 30 frames";
        return finish();
      }
      // CPU time over the probe's watch, beside it.
      std::map<std::string, double> cpu_before;
      std::map<std::string, double> cpu_after;
      std::thread cpu_watch([&] {
        cpu_before = cpu_seconds();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        cpu_after = cpu_seconds();
      });
      Outcome measured = run_script(
          *desktop, "player-1", "return (" + probe.str() + ")(" + std::to_string(seconds) + ");",
          std::chrono::seconds(seconds + 120));
      cpu_watch.join();
      auto parsed = zoz::support::parse_json(measured.text);
      if (measured.ok && parsed && parsed->is_object()) {
        Json cpu = Json::object();
        for (const auto& [name, after] : cpu_after)
          cpu[name] = (after - cpu_before[name]) / seconds;
        (*parsed)["cpuPerSecond"] = cpu;
        measured.text = zoz::support::write_json(*parsed);
      }
      if (measured.ok) {
        result = measured.text;
      } else {
        failure = "the probe failed: " + measured.text;
      }
      (void)run_script(*desktop, "player-1",
                       "await window.__ZOZ_SHELL__.post('close_playback_core\\n{}');"
                       " return true;",
                       std::chrono::seconds(10));
      finish();
    });
    return zoz::support::Ok{};
  };

  int code = app.shell->run(std::move(hooks));
  if (user.joinable()) user.join();
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
  }
  std::printf("%s\n", result.c_str());
  return code;
}
