// An application handle for tests: windows are records, events and window
// calls are logged, and a test can make window creation fail.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_handle.h"
#include "support/json.h"

namespace zoz::testing {

struct RecordedEvent {
  std::optional<std::string> target;  // a label, or nothing for every page
  std::string event;
  std::string payload_json;
};

struct RecordedWindow {
  platform::WindowOptions options;
  bool visible = true;
  bool minimized = false;
  bool focused = false;
};

class RecordingApp final : public platform::AppHandle {
 public:
  platform::ShellResult emit(std::string_view event, std::string payload_json) override;
  platform::ShellResult emit_to(std::string_view label, std::string_view event,
                                std::string payload_json) override;
  void request_exit(int code) override;
  platform::ShellResult create_window(const platform::WindowOptions& options) override;
  bool has_window(std::string_view label) override;
  platform::ShellResult set_min_size(std::string_view label, double width, double height) override;
  platform::ShellResult unminimize(std::string_view label) override;
  platform::ShellResult show(std::string_view label) override;
  platform::ShellResult hide(std::string_view label) override;
  platform::ShellResult set_focus(std::string_view label) override;
  std::optional<std::filesystem::path> resource_dir() override;

  // Test controls and readings.
  void add_window(const std::string& label);  // a window the test says exists
  void destroy_window(const std::string& label);
  void set_minimized(const std::string& label, bool minimized);
  void fail_next_create(std::string error);
  void set_resource_dir(std::optional<std::filesystem::path> folder);
  // Called with every event once it is recorded, on the sender's thread
  // (before the sender goes on); set it before anything is sent.
  void on_event(std::function<void(const RecordedEvent&)> observer);
  std::vector<RecordedEvent> events();
  // The parsed payloads of the events sent to every page, in order.
  std::vector<support::Json> payloads();
  std::vector<std::string> calls();  // "show player-1", "create player-2", ...
  std::optional<RecordedWindow> window(const std::string& label);
  std::optional<int> exit_code();

 private:
  void record(RecordedEvent event);
  platform::ShellResult on_window(std::string_view label, std::string_view call,
                                  void (*change)(RecordedWindow&));

  std::mutex mutex_;
  std::map<std::string, RecordedWindow, std::less<>> windows_;
  std::vector<RecordedEvent> events_;
  std::vector<std::string> calls_;
  std::optional<std::string> create_failure_;
  std::optional<int> exit_code_;
  std::optional<std::filesystem::path> resource_dir_;
  std::function<void(const RecordedEvent&)> observer_;
};

}  // namespace zoz::testing
