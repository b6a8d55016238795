// The desktop shell's own costs, measured in the real window (run it under
// a display, e.g. xvfb-run -a): process start to the first rendered view,
// and the page-to-native round trip of 1,000 greet calls (p50, p99).
#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/command_table.h"
#include "app/runtime_state.h"
#include "command/dispatcher.h"
#include "command/payload.h"
#include "platform/desktop_shell.h"
#include "support/json.h"

namespace {

using namespace zoz;

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// When the kernel started this process, in milliseconds since the epoch.
double process_start_epoch_ms() {
  std::ifstream stat_file("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;  // field 22: start time in ticks
  double ticks = std::stod(field);
  std::ifstream boot("/proc/stat");
  std::string line;
  double boot_time = 0;
  while (std::getline(boot, line)) {
    if (line.rfind("btime ", 0) == 0) boot_time = std::stod(line.substr(6));
  }
  return (boot_time + ticks / static_cast<double>(sysconf(_SC_CLK_TCK))) * 1000.0;
}

class Forward final : public command::Responder {
 public:
  explicit Forward(std::unique_ptr<platform::PageResponder> to) : to_(std::move(to)) {}
  void resolve(std::string t) override { to_->resolve(std::move(t)); }
  void resolve_bytes(std::vector<std::uint8_t> b) override { to_->resolve_bytes(std::move(b)); }
  void reject(std::string t) override { to_->reject(std::move(t)); }

 private:
  std::unique_ptr<platform::PageResponder> to_;
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  std::size_t index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

}  // namespace

int main() {
  double started = process_start_epoch_ms();
  double entered = epoch_ms();
  char folder_template[] = "/tmp/zoz-shell-bench-XXXXXX";
  std::string home = mkdtemp(folder_template);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  setenv("APPDATA", (home + "/roaming").c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);

  auto config = app::generate_application_context(app::embedded_front_end());
  if (!config) return 1;
  auto shell = platform::make_desktop_shell(std::move(*config));
  app::RuntimeState state;
  command::CommandDispatcher dispatcher(
      app::command_table(), {state.area_states(), shell.get(), &support::TaskRuntime::shared()});
  platform::DesktopShell* desktop = shell.get();
  double first_view = 0;
  double navigation_start = 0;
  std::vector<double> round_trips;

  platform::ShellHooks hooks;
  // Arrival times of the measured calls: the page sends each call as soon
  // as the previous answer reached it, so the gap between two arrivals is
  // one whole round trip (native -> page -> native), timed at microsecond
  // precision (the page's own clock is coarsened to 1 ms).
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  hooks.page_call = [&](platform::PageCall call) {
    if (call.command == "greet" &&
        std::get<std::string>(call.body).find("\"bench\"") != std::string::npos)
      arrivals.push_back(std::chrono::steady_clock::now());
    command::Invocation invocation;
    invocation.command = call.command;
    invocation.payload = command::payload_from_json_text(std::get<std::string>(call.body));
    invocation.webview = {call.label, true};
    invocation.responder = std::make_unique<Forward>(std::move(call.responder));
    command::handle_invocation(dispatcher, std::move(invocation));
  };
  // Each call measured in the page as the transport makes it: post, then
  // parse the JSON answer.
  const std::string loop =
      "const post = (m) => window.__ZOZ_SHELL__.post(m).then((a) => JSON.parse(a));"
      "for (let i = 0; i < 100; i++) await post('greet\\n{\"name\":\"warm\"}');"
      "for (let i = 0; i <= 1000; i++) await post('greet\\n{\"name\":\"bench\"}');"
      "return true;";
  std::function<void()> wait_for_view = [&] {
    desktop->call_javascript(
        "main",
        "const m = performance.getEntriesByName('zoz-first-view')[0];"
        "return m ? [performance.timeOrigin, performance.timeOrigin + m.startTime] : null;",
        [&](platform::DesktopShell::ScriptOutcome outcome) {
          auto value = support::parse_json(outcome.text);
          if (outcome.ok && value && value->is_array()) {
            navigation_start = (*value)[0].get<double>();
            first_view = (*value)[1].get<double>();
            desktop->call_javascript("main", loop, [&](platform::DesktopShell::ScriptOutcome run) {
              if (!run.ok) std::fprintf(stderr, "round trips failed: %s\n", run.text.c_str());
              for (std::size_t i = 1; i < arrivals.size(); ++i)
                round_trips.push_back(
                    std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1])
                        .count());
              desktop->request_exit(0);
            });
            return;
          }
          g_timeout_add(
              2,
              [](gpointer data) {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
              },
              &wait_for_view);
        });
  };
  hooks.setup = [&]() -> support::Result<void, std::string> {
    (void)desktop->show("main");
    wait_for_view();
    return support::Ok{};
  };
  int code = shell->run(std::move(hooks));
  if (code != 0 || round_trips.empty()) return 1;
  double sum = 0;
  for (double t : round_trips) sum += t;
  std::printf(
      "process start -> first rendered view: %.0f ms (from main(): %.0f ms; the page's "
      "navigation began %.0f ms after process start)\n",
      first_view - started, first_view - entered, navigation_start - started);
  std::printf(
      "greet round trip over %zu calls: p50 %.3f ms, p99 %.3f ms, mean %.3f ms, max %.3f ms\n",
      round_trips.size(), percentile(round_trips, 0.5), percentile(round_trips, 0.99),
      sum / static_cast<double>(round_trips.size()),
      *std::max_element(round_trips.begin(), round_trips.end()));
  return 0;
}
