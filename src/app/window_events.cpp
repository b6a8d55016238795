#include "app/window_events.h"

#include "app/app_context.h"
#include "app/playback_window_registry.h"
#include "coreqel/playback_core.h"

namespace zoz::app {
namespace {

// Everything a destroyed window held is released here, one owner after the
// other: each step takes the window's entry out of its own registry.
void release_destroyed_window(RuntimeState& state, const std::string& label) {
  remove_playback_window(state.playback_windows, label);
  coreqel::close_core_session_in_background(
      support::TaskRuntime::shared(),
      coreqel::remove_core_session(*state.playback_core_registry, label));
}

}  // namespace

void handle_window_event(RuntimeState* state, const std::string& label,
                         platform::WindowEvent event) {
  if (event != platform::WindowEvent::destroyed) return;
  if (label == kMainWindowLabel) return;
  if (state == nullptr) return;
  release_destroyed_window(*state, label);
}

}  // namespace zoz::app
