/*
 * Plays the application without any real window. Calls on windows change records in a map and add
 * a line to a log, while both emit methods feed one event list through record, which then tells
 * the observer. One mutex guards the records, logs and settings, so the code under test may call
 * from several threads while the test reads. The readers return copies, which stay valid as more
 * is recorded.
 */
#include "common/recording_app.h"

namespace zoz::testing {

platform::ShellResult RecordingApp::emit(std::string_view event, std::string payload_json) {
  record({std::nullopt, std::string(event), std::move(payload_json)});
  return support::Ok{};
}

platform::ShellResult RecordingApp::emit_to(std::string_view label, std::string_view event,
                                            std::string payload_json) {
  record({std::string(label), std::string(event), std::move(payload_json)});
  return support::Ok{};
}

void RecordingApp::record(RecordedEvent event) {
  {
    std::lock_guard lock(mutex_);
    // Stored as a copy, because the observer still needs the event below.
    events_.push_back(event);
  }
  // Called after the lock is released: the mutex is not recursive, so an observer that calls
  // events() or window() would otherwise deadlock.
  if (observer_) observer_(event);
}

void RecordingApp::on_event(std::function<void(const RecordedEvent&)> observer) {
  // Written without the lock, and record reads it without the lock too, so it must be in place
  // before other threads send.
  observer_ = std::move(observer);
}

void RecordingApp::request_exit(int code) {
  std::lock_guard lock(mutex_);
  // A later request replaces the code of an earlier one.
  exit_code_ = code;
}

platform::ShellResult RecordingApp::create_window(const platform::WindowOptions& options) {
  std::lock_guard lock(mutex_);
  // Logged before any check, so refused attempts show up in calls() as well.
  calls_.push_back("create " + options.label);
  // A prepared failure comes before the duplicate check and is used up by this one call; the next
  // create proceeds normally. Moving the text out leaves the optional engaged, hence the reset.
  if (create_failure_) {
    std::string error = std::move(*create_failure_);
    create_failure_.reset();
    return error;
  }
  if (windows_.count(options.label))
    return std::string("a window labelled ") + options.label + " exists";
  RecordedWindow window;
  window.options = options;
  // Visibility starts from the options but then lives in the record: show and hide change this
  // field and leave options.visible as it was requested.
  window.visible = options.visible;
  windows_[options.label] = window;
  return support::Ok{};
}

bool RecordingApp::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  // The map's std::less<> lets a string_view be looked up without building a string.
  return windows_.find(label) != windows_.end();
}

// Shared path of the simple window calls: log, look up, change. The change is a plain function
// pointer, so its lambda can capture nothing; set_min_size, which needs width and height, repeats
// the steps itself.
platform::ShellResult RecordingApp::on_window(std::string_view label, std::string_view call,
                                              void (*change)(RecordedWindow&)) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::string(call) + " " + std::string(label));
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::string("no window labelled ") + std::string(label);
  change(it->second);
  return support::Ok{};
}

platform::ShellResult RecordingApp::set_min_size(std::string_view label, double width,
                                                 double height) {
  std::lock_guard lock(mutex_);
  calls_.push_back("min_size " + std::string(label));
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::string("no window labelled ") + std::string(label);
  it->second.options.min_width = width;
  it->second.options.min_height = height;
  return support::Ok{};
}

platform::ShellResult RecordingApp::unminimize(std::string_view label) {
  return on_window(label, "unminimize", [](RecordedWindow& w) { w.minimized = false; });
}
platform::ShellResult RecordingApp::show(std::string_view label) {
  return on_window(label, "show", [](RecordedWindow& w) { w.visible = true; });
}
platform::ShellResult RecordingApp::hide(std::string_view label) {
  return on_window(label, "hide", [](RecordedWindow& w) { w.visible = false; });
}
platform::ShellResult RecordingApp::set_focus(std::string_view label) {
  return on_window(label, "focus", [](RecordedWindow& w) { w.focused = true; });
}

// Bypasses create_window: nothing is logged, a prepared failure stays prepared, and an existing
// record with this label is replaced by a fresh, visible one.
void RecordingApp::add_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  RecordedWindow window;
  window.options.label = label;
  windows_[label] = window;
}

void RecordingApp::destroy_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
}

void RecordingApp::set_minimized(const std::string& label, bool minimized) {
  std::lock_guard lock(mutex_);
  // An unknown label is ignored here, while the window calls answer it with an error.
  auto it = windows_.find(label);
  if (it != windows_.end()) it->second.minimized = minimized;
}

void RecordingApp::fail_next_create(std::string error) {
  std::lock_guard lock(mutex_);
  // Holds one failure; setting another before the next create replaces it.
  create_failure_ = std::move(error);
}

std::vector<RecordedEvent> RecordingApp::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<support::Json> RecordingApp::payloads() {
  std::vector<support::Json> out;
  // events() hands over a copy, so the parsing runs without the lock. After one emit and one
  // emit_to the result has one entry, since targeted events are skipped.
  for (const RecordedEvent& event : events()) {
    if (!event.target) out.push_back(support::Json::parse(event.payload_json));
  }
  return out;
}

std::vector<std::string> RecordingApp::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<RecordedWindow> RecordingApp::window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::optional<int> RecordingApp::exit_code() {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

std::optional<std::filesystem::path> RecordingApp::resource_dir() {
  std::lock_guard lock(mutex_);
  return resource_dir_;
}

void RecordingApp::set_resource_dir(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(mutex_);
  resource_dir_ = std::move(folder);
}

}  // namespace zoz::testing
